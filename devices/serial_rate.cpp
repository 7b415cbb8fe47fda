// The kernel's arbitrary-rate terminal interface (termios2 with BOTHER). Kept
// in a file of its own: <asm/termbits.h> and <termios.h> define the same
// names and cannot meet in one translation unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "devices/serial_port.h"

bool dvrSetArbitrarySerialSpeed(int fd, int bps) {
  if (bps <= 0) return false;
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = static_cast<speed_t>(bps);
  tio.c_ospeed = static_cast<speed_t>(bps);
  if (::ioctl(fd, TCSETS2, &tio) != 0) return false;
  // A driver answers the rate its clock gives; a UART takes up to a few
  // percent of error, so anything further off is a rate the port cannot run.
  struct termios2 check {};
  if (::ioctl(fd, TCGETS2, &check) != 0) return false;
  const long long got = static_cast<long long>(check.c_ospeed);
  const long long off = got > bps ? got - bps : bps - got;
  return off * 100 <= static_cast<long long>(bps) * 3;
}
