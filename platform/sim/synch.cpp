#include "platform/synch.h"

#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/sim/waitable.h"

namespace sim {

void EventObject::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void EventObject::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool EventObject::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

Waitable::Outcome EventObject::Wait(std::uint32_t timeoutMs, const std::function<bool()>& stop) {
  std::unique_lock lock(mutex_);
  Current().clock().WaitFor(cv_, lock, timeoutMs, [&] { return signalled_ || (stop && stop()); });
  if (signalled_) {
    if (!manualReset_) signalled_ = false;
    return Outcome::Signalled;
  }
  return stop && stop() ? Outcome::Stopped : Outcome::TimedOut;
}

void EventObject::Wake() {
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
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

bool ResetEvent(Handle event) {
  if (sim::InjectedFault("ResetEvent")) return false;
  auto e = EventOf(event);
  if (!e) return false;
  e->Reset();
  return true;
}

std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) {
  if (sim::InjectedFault("WaitForSingleObject")) return kWaitFailed;
  auto waitable = sim::Current().handles().Get<sim::Waitable>(object);
  if (!waitable) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  return waitable->Wait(milliseconds, nullptr) == sim::Waitable::Outcome::Signalled ? kWaitObject0 : kWaitTimeout;
}

}  // namespace platform
