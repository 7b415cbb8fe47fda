// Sets the process's time zone (TZ) for a scope and puts the previous one
// back, for tests of local-time conversions. Main thread, with no other
// thread converting times meanwhile.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class dvrTimeZoneScope {
 public:
  explicit dvrTimeZoneScope(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~dvrTimeZoneScope() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  dvrTimeZoneScope(const dvrTimeZoneScope&) = delete;
  dvrTimeZoneScope& operator=(const dvrTimeZoneScope&) = delete;

 private:
  std::optional<std::string> saved_;
};
