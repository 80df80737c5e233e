#include "DriverInstall/USBInstallService/system/StopRequest.h"

#include <atomic>

#include "platform/process_state.h"
#include "platform/synch.h"
#include "platform/unique_handle.h"

namespace {

struct StopRequestState {
  std::atomic<bool> requested{false};
  std::atomic<platform::Handle> event{nullptr};
};

StopRequestState& State() { return platform::PerProcess<StopRequestState>(); }

}  // namespace

void ResetStopRequest() {
  auto& s = State();
  s.requested = false;
  // The last run's event was closed by its stop, or is kept by a pass that stop left running.
  s.event = nullptr;
}

bool OpenStopRequest() {
  auto& s = State();
  // One per run of the process: it ends with the process, and a pass left running at the
  // stop may wait on it until then.
  platform::Handle event = platform::CreateEvent(true, false);
  s.event = event;
  return event != nullptr;
}

void CloseStopRequest() {
  auto& s = State();
  s.requested = false;
  if (platform::Handle event = s.event.exchange(nullptr)) platform::CloseHandle(event);
}

void RequestStop() {
  auto& s = State();
  s.requested = true;
  if (platform::Handle event = s.event.load()) platform::SetEvent(event);
}

bool StopRequested() { return State().requested.load(); }

platform::Handle StopRequestEvent() { return State().event.load(); }
