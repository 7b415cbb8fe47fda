// The login throttle on a clock of the test's: the delays of a run of
// failures, the limit of failures waiting for their answer, and what ends a
// run.
#include "net/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = dvrLoginThrottle::Clock;

// The throttle reads the time from the lambda, which returns the fixture's now, so each test moves
// time forward by adding to now.
class LoginThrottleTest : public ::testing::Test {
 protected:
  Clock::time_point now{};
  dvrLoginThrottle throttle{[this] { return now; }};
};

TEST_F(LoginThrottleTest, DelaysGrowTwoFourEightThenStay) {
  const std::chrono::milliseconds expected[] = {2s, 4s, 8s, 8s, 8s};
  // Each failure gets its answer and comes one second after the last, well inside the 540 s gap
  // that the next test shows still keeps a run going.
  for (std::chrono::milliseconds delay : expected) {
    EXPECT_EQ(throttle.failed("10.0.0.5"), delay);
    throttle.answered("10.0.0.5");
    now += 1s;
  }
  EXPECT_EQ(throttle.failed("10.0.0.6"), 2s) << "another address has a run of its own";
}

TEST_F(LoginThrottleTest, ARunEndsWithASuccessOrTenQuietMinutes) {
  struct Case {
    const char* label;
    bool succeed;
    std::chrono::seconds quiet;
    std::chrono::milliseconds next;
  } cases[] = {
      {"a success", true, 0s, 2s},
      {"ten quiet minutes", false, 600s, 2s},
      {"nine quiet minutes are not enough", false, 540s, 8s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case appends its label to the address so that it starts a run of its own.
    const std::string address = std::string("192.168.1.") + c.label;
    // Three answered failures would put the next delay at 8 s; only a success or 600 s of quiet
    // brings it back to 2 s.
    for (int i = 0; i < 3; ++i) {
      throttle.failed(address);
      throttle.answered(address);
    }
    if (c.succeed) throttle.succeeded(address);
    now += c.quiet;
    EXPECT_EQ(throttle.failed(address), c.next);
    throttle.answered(address);
  }
}

TEST_F(LoginThrottleTest, AnAddressWithFourAnswersWaitingIsTurnedAway) {
  const std::string a = "10.1.1.1";
  // Each failure without an answer leaves one answer waiting, so after kMaxWaiting of them mayTry
  // refuses.
  for (int i = 0; i < dvrLoginThrottle::kMaxWaiting; ++i) {
    EXPECT_TRUE(throttle.mayTry(a)) << i;
    throttle.failed(a);
  }
  EXPECT_FALSE(throttle.mayTry(a));
  EXPECT_TRUE(throttle.mayTry("10.1.1.2"));
  EXPECT_EQ(throttle.waiting(a), dvrLoginThrottle::kMaxWaiting);
  throttle.answered(a);
  EXPECT_TRUE(throttle.mayTry(a)) << "one answer sent: one more try";
  throttle.succeeded(a);
  EXPECT_EQ(throttle.failures(a), 0);
  EXPECT_EQ(throttle.waiting(a), dvrLoginThrottle::kMaxWaiting - 1) << "answers still waiting stay counted";
  throttle.answered("never seen");  // harmless
  EXPECT_EQ(throttle.waiting("never seen"), 0);
}

TEST_F(LoginThrottleTest, TheAddressesRememberedAreBounded) {
  // 100 more addresses than kMaxAddresses, each 1 ms after the one before, so the last one is the
  // newest.
  for (std::size_t i = 0; i < dvrLoginThrottle::kMaxAddresses + 100; ++i) {
    const std::string address = "a" + std::to_string(i);
    throttle.failed(address);
    throttle.answered(address);
    now += 1ms;
  }
  int remembered = 0;
  for (std::size_t i = 0; i < dvrLoginThrottle::kMaxAddresses + 100; ++i)
    remembered += throttle.failures("a" + std::to_string(i)) > 0;
  EXPECT_LE(remembered, static_cast<int>(dvrLoginThrottle::kMaxAddresses));
  EXPECT_EQ(throttle.failures("a" + std::to_string(dvrLoginThrottle::kMaxAddresses + 99)), 1)
      << "the newest is kept";
}

}  // namespace
