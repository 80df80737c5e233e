#pragma once
// The service host's process-wide state.
#include <atomic>
#include <cstdint>

#include "platform/service_control.h"
#include "platform/types.h"

struct ServiceState {
  // While null, StopService does nothing.
  platform::ServiceStatusHandle statusHandle = nullptr;
  // Next check point of a pending state: the stop-pending reports go on counting from the
  // start-pending ones. Reports come from the handler and from the start or stop thread.
  std::atomic<std::uint32_t> checkPoint{1};
  platform::Handle stopEvent = nullptr;
  platform::Handle stopWait = nullptr;
  platform::Handle pollDoneEvent = nullptr;
  // Auto-reset: ends the poll's wait at once (the stop); null when it could not be made, and
  // the poll then sleeps its interval out.
  platform::Handle pollWakeEvent = nullptr;
  // Bit 0: the keep-alive poll runs and must go on. See the bits below.
  std::atomic<std::uint32_t> pollState{0};
  // The stop's exit code, for the stop-pending reports made as it advances.
  std::atomic<std::uint32_t> stopExitCode{0};
  // Set by whoever begins the stop (the handler's stop control or a failed start): the stop
  // sequence runs once, as its handles are closed once.
  std::atomic<bool> stopBegun{false};
  // The error the start ended with, 0 if none: the exit code of the stop, whoever begins it.
  std::atomic<std::uint32_t> startError{0};
  // No report follows the stopped state: the process may end at any moment after it.
  std::atomic<bool> stoppedReported{false};
};

inline constexpr std::uint32_t kPollRunning = 0x1;
// The poll has ended but could not set its event: the stop's wait learns it from this.
inline constexpr std::uint32_t kPollEnded = 0x2;
// The stop has begun: no poll is started again from here on.
inline constexpr std::uint32_t kPollStopping = 0x4;
inline constexpr std::uint32_t kKeepAliveIntervalMs = 2000;
inline constexpr std::uint32_t kPendingWaitHintMs = 30000;
// How long the stop waits for running passes, which end at their next step once the stop is
// asked for. A pass still inside a call that does not return by then (WMI, the spooler) is
// left to end with the process: Windows Installer waits 30 s for a stop, whatever the check
// points say, and a stop that outlasts that leaves an upgrade needing a restart.
inline constexpr std::uint32_t kStopPassesGraceMs = 10000;

ServiceState& Service();
