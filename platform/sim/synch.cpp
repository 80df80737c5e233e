#include "platform/synch.h"

#include "platform/last_error.h"
#include "platform/process_info.h"
#include "platform/sim/machine.h"
#include "platform/sim/waitable.h"

namespace sim {

void EventObject::Set() {
  std::lock_guard lock(Hub().mutex);
  signalled = true;
  Hub().Changed();
}

void EventObject::Reset() {
  std::lock_guard lock(Hub().mutex);
  signalled = false;
}

bool EventObject::IsSet() const {
  std::lock_guard lock(Hub().mutex);
  return signalled;
}

WaitOutcome WaitForObject(Waitable& object, std::uint32_t timeoutMs, const std::function<bool()>& stop) {
  const std::uint32_t self = platform::GetCurrentThreadId();
  auto& hub = Hub();
  std::unique_lock lock(hub.mutex);
  hub.changed.WaitFor(lock, timeoutMs, [&] { return object.IsSignalledFor(self) || (stop && stop()); });
  if (object.IsSignalledFor(self)) {
    object.Acquire(self);
    hub.Changed();
    return WaitOutcome::Signalled;
  }
  return stop && stop() ? WaitOutcome::Stopped : WaitOutcome::TimedOut;
}

void WakeWaiters() {
  std::lock_guard lock(Hub().mutex);
  Hub().Changed();
}

}  // namespace sim

namespace platform {

namespace {
std::shared_ptr<sim::EventObject> EventOf(Handle h) {
  auto event = sim::Current().handles().Get<sim::EventObject>(h);
  if (!event) SetLastError(kErrorInvalidHandle);
  return event;
}
}  // namespace

Handle CreateEvent(bool manualReset, bool initialState) {
  if (sim::InjectedFault("CreateEventW")) return nullptr;
  return sim::Current().handles().Insert(std::make_shared<sim::EventObject>(manualReset, initialState));
}

bool SetEvent(Handle event) {
  if (sim::InjectedFault("SetEvent")) return false;
  auto e = EventOf(event);
  if (!e) return false;
  e->Set();
  return true;
}

void SectionLock::lock() {
  auto& hub = sim::Hub();
  std::unique_lock lock(hub.mutex);
  hub.changed.Wait(lock, [&] { return state_ == nullptr; });
  state_ = this;
}

void SectionLock::unlock() {
  auto& hub = sim::Hub();
  std::lock_guard lock(hub.mutex);
  state_ = nullptr;
  hub.Changed();
}

bool ResetEvent(Handle event) {
  if (sim::InjectedFault("ResetEvent")) return false;
  auto e = EventOf(event);
  if (!e) return false;
  e->Reset();
  return true;
}

}  // namespace platform
