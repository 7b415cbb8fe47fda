// The remote protocol server: a board without cameras ("server", single
// instance) that lets other recorders log in over TCP, list the cameras,
// watch them live and play their recordings. Each accepted connection gets
// its own thread (server_thread.h).
//
// The listening socket opens on the board's first periodic operation (after
// the settings file has set the port) and stays open while the board exists,
// whether the recorder records or not; changing "port" or pressing "reset"
// opens it again. At most "maxconns" connections are served at once: a
// further one is closed as soon as it is accepted.
//
// Threads: everything here runs on the command thread: settings, the
// periodic operation (accepting at most one connection per call and joining
// finished connection threads) and the deletion, which stops every
// connection and joins its thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "net/login_throttle.h"
#include "pipeline/board.h"

class dvrNetworkServer;
class dvrServerThread;

class dvrBoard_server : public dvrBoard {
 public:
  static constexpr int kDefaultPort = 9191;
  static constexpr int kCameraType = 0;  // no cameras

  dvrBoard_server();
  ~dvrBoard_server() override;

  bool isSingleInstance() override { return true; }
  int inputCount() override { return 0; }
  int cameraType(int) override { return kCameraType; }
  const char* typeName() override { return "Remote server"; }
  int applySetting(const dvrCommand& command, int flag) override;
  void tick() override;
  std::string statusText() override;

  // Connections being served (threads not yet finished).
  int connections() const;

 private:
  void listen();

  std::unique_ptr<dvrNetworkServer> listener_;
  bool opened_ = false;        // the first periodic operation has opened the socket
  int listeningPort_ = 0;      // the port listened on, 0 when not listening
  std::vector<std::unique_ptr<dvrServerThread>> threads_;
  dvrLoginThrottle throttle_;  // failed logins per address, across connections
};

// Registers the board kind "server" with the board container.
void dvrRegisterRemoteServerKind();
