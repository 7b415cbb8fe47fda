/*
 * Runs the test camera server script as a child process and talks to it over loopback HTTP. The
 * constructor spawns python3 with a port file and a request log inside the object's own temporary
 * directory, then polls until the script has written its port with a newline or the child has
 * exited; in the second case port_ stays 0 and ok() is false. requests() and
 * waitForRequestsBeyond() reread the log on every call, while control() and connections() each
 * open a fresh connection through httpGet. The destructor sends SIGTERM and reaps the child.
 */
#include "tests/support/test_camera_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/wait.h"

extern char** environ;

namespace {

// A plain HTTP/1.0 GET on loopback; answers the whole reply.
std::string httpGet(int port, const std::string& target) {
  // Socket failure, a refused connection and a short write all give an empty reply. Callers read
  // that as no answer: control() returns false and connections() returns -1.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // Reading until read() returns 0 relies on HTTP/1.0, where the server closes the connection
    // after its reply; that close marks the reply's end.
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return reply;
}

}  // namespace

dvrTestCameraServer::dvrTestCameraServer(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"python3", std::string(TAVEL_SOURCE_DIR) + "/tools/test_camera.py",
                                   "--port-file", dir_.file("port"), "--log", dir_.file("requests.log")};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay alive and unchanged until
  // posix_spawnp has copied them.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // On a failed spawn pid_ becomes -1, so the destructor sends no signal, and port_ stays 0, so
  // ok() reports the failure.
  if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    return;
  }
  dvrWaitUntil([&] {
    const std::string text = dir_.read("port");
    // The port is taken only once its line ends in a newline. A partly written file therefore
    // cannot be read as a shorter number.
    if (!text.empty() && text.back() == '\n') port_ = std::atoi(text.c_str());
    int status = 0;
    // The wait also ends when the child has already exited; waitpid with WNOHANG reaps it and
    // port_ keeps its 0.
    return port_ > 0 || waitpid(pid_, &status, WNOHANG) == pid_;
  });
}

dvrTestCameraServer::~dvrTestCameraServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::vector<std::string> dvrTestCameraServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(dir_.read("requests.log"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool dvrTestCameraServer::waitForRequestsBeyond(std::size_t count) const {
  return dvrWaitUntil([&] { return requests().size() > count; });
}

bool dvrTestCameraServer::control(const std::string& query) const {
  const std::string reply = httpGet(port_, "/__control?" + query);
  // rfind with position 0 is a prefix test. A 200 status line of either protocol version counts as
  // success.
  return reply.rfind("HTTP/1.0 200", 0) == 0 || reply.rfind("HTTP/1.1 200", 0) == 0;
}

int dvrTestCameraServer::connections() const {
  const std::string reply = httpGet(port_, "/__stats");
  const std::size_t at = reply.find("connections ");
  // 12 is the length of "connections ", so atoi starts reading at the number that follows it.
  return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 12);
}

int dvrClosedLoopbackPort() {
  // Bind a port, then close it: nothing listens there afterwards.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Binding to port 0 lets the kernel choose a free port, and getsockname reads the chosen one
  // back. If either call fails the function returns 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}
