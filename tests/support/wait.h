// Waiting in tests for a condition that no event announces (a thread's
// progress seen only through a getter, a file another process writes):
// polled a few milliseconds apart until it holds or a generous limit passes,
// so a slow machine waits longer and a fault fails instead of hanging.
// Where an event exists (a condition variable, a semaphore), wait on it.
#pragma once

#include <chrono>
#include <thread>

template <class Condition>
bool dvrWaitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
