/*
 * Opens a serial device for exclusive raw use and writes to it with a time limit.
 * dvrSerialPortPath picks the device of a COM number, open sets it to 8 data bits, no parity, one
 * stop bit and no flow control at the asked speed, and write pushes bytes through the non-blocking
 * descriptor, waiting in poll between partial writes.
 */
#include "devices/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace {

// The termios constant of a speed, or B0 when there is none.
speed_t speedConstant(int bps) {
  switch (bps) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    // Speeds outside the list come back as B0, which open treats as a request for an arbitrary
    // speed.
    default: return B0;
  }
}

}  // namespace

std::string dvrSerialPortPath(int number) {
  // A link named COMn under the base directory wins; otherwise COM1 is /dev/ttyS0, COM2 /dev/ttyS1
  // and so on.
  const std::string link = dvrBaseDirectory() + "/ports/COM" + std::to_string(number);
  struct stat st;
  if (::stat(link.c_str(), &st) == 0) return link;
  return "/dev/ttyS" + std::to_string(number - 1);
}

bool dvrSerialPort::open(const std::string& path, int bps) {
  close();
  // Existing ports only (no O_CREAT), never our controlling terminal; writes
  // wait in poll, not in write, so that a stuck line cannot hold us forever.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  auto refuse = [fd] {
    ::close(fd);
    return false;
  };
  // isatty refuses regular files and any other non-terminal at the path.
  if (!::isatty(fd)) return refuse();
  // Not shared: other programs that lock the port (and, for them, the
  // kernel's exclusive mode) keep off it while we hold it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse();
  ::ioctl(fd, TIOCEXCL);

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return refuse();
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t constant = speedConstant(bps);
  if (constant != B0) {
    ::cfsetispeed(&tio, constant);
    ::cfsetospeed(&tio, constant);
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return refuse();
  // The attributes are set first and the custom speed is applied on top of them; a port that
  // cannot run at that speed is closed and reported.
  if (constant == B0 && !dvrSetArbitrarySerialSpeed(fd, bps)) {
    dvrLogWarning(dvrTr("[COMPORT] %s cannot run at %d bps: the port is not used.").c_str(), path.c_str(), bps);
    return refuse();
  }
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  return true;
}

void dvrSerialPort::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

int dvrSerialPort::write(const std::uint8_t* bytes, std::size_t length) {
  if (fd_ < 0 || !bytes) return 0;
  ::tcflush(fd_, TCIFLUSH);
  using Clock = std::chrono::steady_clock;
  // One second plus 5 ms a byte covers the whole write, so 200 bytes allow 2000 ms; when time runs
  // out the count written so far is returned.
  const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + 5 * static_cast<long long>(length));
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 or EAGAIN falls through to wait for room; any other error ends the call with
    // what was written.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready == 0 || (ready < 0 && errno != EINTR)) break;
  }
  return static_cast<int>(done);
}
