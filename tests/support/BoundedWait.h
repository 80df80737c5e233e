#pragma once
// A test's wait for threads of the simulated machine (the service's stop, a release work
// item, a notification callback), with a deadline on the simulated clock and one in real
// time. A fault that keeps such a thread waiting for good then fails the test within seconds,
// saying what it waited for, instead of running into the test runner's timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/sim/clock.h"

namespace testsupport {

struct WaitLimits {
  // A thread that waits in a loop of timed waits (the stop waiting for the keep-alive poll,
  // the poll's two-second beat) moves the simulated clock on every round, at least a real
  // millisecond per simulated second, and runs past a simulated hour within a few seconds of
  // real time; no wait of a sound run needs a tenth of it. A thread blocked for good on an
  // untimed wait moves no clock at all: only real time tells. The sanitizers slow the threads
  // that do the work many times over on a loaded machine, and not the timed waits (the poll's
  // sleeps, the stop's twenty-second progress reports): there the real limit decides, and the
  // simulated one only catches a clock that runs away.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::uint64_t simulatedMs = 48ull * 60 * 60 * 1000;
  std::chrono::milliseconds real{60000};
#else
  std::uint64_t simulatedMs = 60 * 60 * 1000;
  std::chrono::milliseconds real{15000};
#endif
};

// For a wait on the test's own threads while the service runs (its poll moving the clock all
// along): real time only.
inline WaitLimits RealTimeOnly() {
  WaitLimits limits;
  limits.simulatedMs = UINT64_MAX;
  return limits;
}

// Spins (yielding, never sleeping) until `done` holds. When a limit passes first, the test
// fails with `what` and the test program ends at once: the threads it waited for are stuck,
// and the machine's teardown, which stops the service and joins them, would wait for them
// until the test runner's timeout.
inline void WaitFor(sim::Clock& clock, const std::string& what, const std::function<bool()>& done,
                    WaitLimits limits = {}) {
  const std::uint64_t simulatedStart = clock.NowMs();
  const auto realStart = std::chrono::steady_clock::now();
  while (!done()) {
    const std::uint64_t simulated = clock.NowMs() - simulatedStart;  // the clock only moves forward
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart);
    if (simulated > limits.simulatedMs || real > limits.real) {
      if (done()) return;
      ADD_FAILURE() << "gave up waiting for " << what << " after " << simulated << " ms of simulated time and "
                    << real.count() << " ms of real time; the threads of the simulated machine that were to "
                    << "bring it about are stuck, so the test program ends here";
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::this_thread::yield();
  }
}

}  // namespace testsupport
