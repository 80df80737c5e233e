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
  // Bit 0: the keep-alive poll runs and must go on.
  std::atomic<std::uint32_t> pollState{0};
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
inline constexpr std::uint32_t kKeepAliveIntervalMs = 2000;
inline constexpr std::uint32_t kPendingWaitHintMs = 30000;
// While the stop waits (for a pass to end, for releases), a new stop-pending check point goes
// to the SCM this often: well inside each wait hint, so an uninstall or upgrade that stops the
// service during a long pass keeps waiting for it.
inline constexpr std::uint32_t kStopCheckPointIntervalMs = kPendingWaitHintMs * 2 / 3;

ServiceState& Service();
