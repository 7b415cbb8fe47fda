/*
 * Runs the remote server board. The constructor declares the port, connection limit and reset
 * button. tick opens the listening socket on its first call, erases finished connection threads,
 * and accepts at most one connection per call, handing it to a new thread that shares the board's
 * login throttle. applySetting reopens the socket on reset or on a port change, but only after
 * tick has opened it once. statusText uses listener_, opened_ and listeningPort_ to tell apart
 * "not opened yet", "failed" and "listening".
 */
#include "net/remote/board_server.h"

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/network.h"
#include "net/remote/server_thread.h"
#include "pipeline/board_container.h"


dvrBoard_server::dvrBoard_server() {
  dvrSettingSet& s = settings();
  s.declare("port", dvrTr("Server port"), dvrType::SPIN, dvrFlag::INT, 1, 65535);
  s.setInt("port", kDefaultPort);
  // The connection limit spans 2 to 32 and starts at its maximum.
  s.declare("maxconns", dvrTr("Max. connections"), dvrType::SPIN, dvrFlag::INT, 2, 32);
  s.setInt("maxconns", 32);
  s.declare("reset", dvrTr("Apply settings"), dvrType::BUTTON, dvrFlag::NOSAVE);
}

dvrBoard_server::~dvrBoard_server() {
  // Every connection is asked first, so that they wind down together.
  for (auto& thread : threads_) thread->requestStop();
  // threads_ is cleared here because automatic member destruction would run in reverse order:
  // throttle_, declared after threads_, would be destroyed before the threads that point to it.
  threads_.clear();
  listener_.reset();
}

int dvrBoard_server::applySetting(const dvrCommand& command, int flag) {
  const int result = dvrBoard::applySetting(command, flag);
  const std::string_view key = command.param(3);
  // Before the first tick (opened_ false), changes are only stored, so the settings file can set
  // the port without a socket being opened. Afterwards, setting the port to the value already
  // listened on (e.g. 9191 while on 9191) does nothing.
  if (opened_ && (dvrEqualNoCase(key, "reset") || (dvrEqualNoCase(key, "port") &&
                                                   settings().getInt("port") != listeningPort_)))
    listen();
  return result;
}

void dvrBoard_server::listen() {
  opened_ = true;
  // The old socket is closed before the new one is made, so reopening on the same port can
  // succeed. A failed bind leaves no listener and listeningPort_ 0.
  listener_.reset();
  listeningPort_ = 0;
  const int port = settings().getInt("port");
  auto listener = std::make_unique<dvrNetworkServer>(dvrNetworkAddress("", port));
  // Only a return of exactly 1 counts as listening.
  if (listener->listen() != 1) {
    dvrLogError(dvrTr("[SERVER] Could not listen on port %d; set the board's reset when the port is free.").c_str(),
                port);
    return;
  }
  listener_ = std::move(listener);
  listeningPort_ = port;
  dvrLogMessage(dvrTr("[SERVER] Listening on port %d.").c_str(), port);
}

void dvrBoard_server::tick() {
  // listen sets opened_ even when binding fails, so a failed open is not retried each tick; only
  // reset or a port change retries it.
  if (!opened_) listen();
  // Finished connections are joined (quickly: their thread has cleaned up).
  std::erase_if(threads_, [](const std::unique_ptr<dvrServerThread>& t) { return t->finished(); });
  if (!listener_) return;
  std::unique_ptr<dvrNetwork> connection(listener_->accept());
  if (!connection) return;
  const int limit = settings().getInt("maxconns");
  // Finished threads were erased above, so only live ones count. With maxconns 2 and two live
  // connections, a third connection is accepted and closed at once.
  if (static_cast<int>(threads_.size()) >= limit) {
    dvrLogWarning(dvrTr("[SERVER] Refused a connection from %s: %d connections are served already.").c_str(),
                  connection->peerAddress().host().c_str(), limit);
    connection->close();
    return;
  }
  dvrServerThread::Context context;
  context.boardName = name();
  context.throttle = &throttle_;
  threads_.push_back(std::make_unique<dvrServerThread>(std::move(connection), std::move(context)));
  // The thread is started only after it is stored in threads_, so even one that finishes at once
  // is erased by a later tick.
  threads_.back()->start();
}

int dvrBoard_server::connections() const {
  int n = 0;
  // This counts without erasing, so threads that finished since the last tick are left out of the
  // count.
  for (const auto& t : threads_) n += t->finished() ? 0 : 1;
  return n;
}

std::string dvrBoard_server::statusText() {
  if (!listener_) {
    if (!opened_) return dvrTr("not listening yet");
    // A missing listener after opened_ means the last listen failed.
    return dvrFormat(dvrTr("not listening: port %d could not be taken").c_str(), settings().getInt("port"));
  }
  return dvrFormat(dvrTr("listening on port %d, %d connections").c_str(), listeningPort_, connections());
}

void dvrRegisterRemoteServerKind() {
  dvrBoardContainer::registerType("server", [] { return std::make_unique<dvrBoard_server>(); });
}
