/*
 * Implements single and multiple waits on simulated kernel objects. Both entry points let fault
 * injection answer first, then go through WaitOn, which checks the handles, resolves them to
 * Waitables and sleeps on the machine-wide hub until its readiness test holds or the time-out
 * passes. The final test and the acquiring happen under one hold of the hub's mutex, so no other
 * waiter can take an auto-reset event in between.
 */
#include "platform/waits.h"

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/process_info.h"
#include "platform/sim/machine.h"
#include "platform/sim/waitable.h"

namespace sim {
WaitHub::WaitHub(Machine& machine) : changed(machine.clock()) {}
WaitHub& Hub() { return Current().Get<WaitHub>(); }
}  // namespace sim

namespace platform {

namespace {
std::uint32_t WaitOn(std::span<const Handle> objects, bool waitAll, std::uint32_t milliseconds) {
  if (objects.empty() || objects.size() > 64) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  for (std::size_t i = 0; i < objects.size(); ++i)
    for (std::size_t j = i + 1; j < objects.size(); ++j)
      if (objects[i] == objects[j]) {
        sim::ViolateContract("WaitForMultipleObjects: the array may not contain multiple copies of the same handle",
                             "the handle at " + std::to_string(i) + " is also at " + std::to_string(j));
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
      }
  // Shared ownership for the whole wait: an object stays alive even if its handle is closed
  // meanwhile.
  std::vector<std::shared_ptr<sim::Waitable>> waitables;
  for (Handle h : objects) {
    auto w = sim::Current().handles().Get<sim::Waitable>(h);
    if (!w) {
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
    waitables.push_back(std::move(w));
  }
  const std::uint32_t self = GetCurrentThreadId();
  auto& hub = sim::Hub();
  std::unique_lock lock(hub.mutex);
  if (milliseconds == kInfinite && !waitAll) {
    bool anyCanEnd = false;
    for (auto& w : waitables) {
      auto* p = dynamic_cast<sim::ProcessObject*>(w.get());
      // One object that may still become signalled is enough to let an infinite wait-any go ahead.
      if (!p || !p->neverEnds || p->ended) anyCanEnd = true;
    }
    if (!anyCanEnd) {
      // On Windows the caller would hang here for ever: say so instead of hanging the test.
      lock.unlock();
      sim::ViolateContract("A wait without a time-out on a program that never ends never returns",
                           "INFINITE wait on a process showing a message box nobody can dismiss");
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
  }
  std::size_t first = 0;
  auto ready = [&] {
    if (waitAll) {
      for (auto& w : waitables)
        if (!w->IsSignalledFor(self)) return false;
      return true;
    }
    // The lowest signalled index wins: with objects 1 and 2 signalled, first becomes 1, the result
    // is kWaitObject0 + 1, and object 2 is not acquired.
    for (std::size_t i = 0; i < waitables.size(); ++i)
      if (waitables[i]->IsSignalledFor(self)) {
        first = i;
        return true;
      }
    return false;
  };
  if (!hub.changed.WaitFor(lock, milliseconds, ready)) return kWaitTimeout;
  if (waitAll) {
    // Acquired only once all are signalled together, so a wait-all that times out changes none of
    // them.
    for (auto& w : waitables) w->Acquire(self);
    hub.Changed();
    return kWaitObject0;
  }
  waitables[first]->Acquire(self);
  hub.Changed();
  return kWaitObject0 + static_cast<std::uint32_t>(first);
}
}  // namespace

std::uint32_t WaitForMultipleObjects(std::span<const Handle> objects, bool waitAll, std::uint32_t milliseconds) {
  if (sim::InjectedFault("WaitForMultipleObjects")) return kWaitFailed;
  return WaitOn(objects, waitAll, milliseconds);
}

std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) {
  if (sim::InjectedFault("WaitForSingleObject")) return kWaitFailed;
  const Handle one[] = {object};
  return WaitOn(one, false, milliseconds);
}

}  // namespace platform
