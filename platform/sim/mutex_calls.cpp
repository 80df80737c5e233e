/*
 * Creates, opens and releases the simulated machine's mutexes. The registry maps each name to a
 * weak pointer, so a name alone keeps no mutex alive and has to be locked into a strong pointer
 * before use. A release changes ownership under the wait hub's lock and then tells the hub.
 */
#include "platform/last_error.h"
#include "platform/mutexes.h"
#include "platform/process_info.h"
#include "platform/sim/machine.h"
#include "platform/sim/mutexes.h"
#include "platform/codepage.h"

namespace platform {

namespace {
sim::Mutexes& Registry() { return sim::Current().Get<sim::Mutexes>(); }

std::shared_ptr<sim::MutexObject> NewMutex(bool initialOwner, const std::string& name) {
  auto m = std::make_shared<sim::MutexObject>();
  m->name = name;
  // No other thread can reach the new object yet, so ownership is taken without the hub's lock.
  if (initialOwner) m->Acquire(GetCurrentThreadId());
  ++Registry().created;
  return m;
}
}  // namespace

Handle CreateMutexA(bool initialOwner, const std::string& name) {
  if (sim::InjectedFault("CreateMutexA", AnsiToWide(name))) return nullptr;
  std::shared_ptr<sim::MutexObject> m;
  bool existed = false;
  {
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    // Lookup and insertion share one hold of the registry lock, so two threads creating the same
    // name get one mutex. For an existing mutex initialOwner is ignored: the caller has a handle
    // but not ownership.
    m = registry.named[name].lock();
    existed = m != nullptr;
    if (!m) {
      m = NewMutex(initialOwner, name);
      registry.named[name] = m;
    }
  }
  SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return sim::Current().handles().Insert(m);
}

Handle OpenMutexA(std::uint32_t, bool, const std::string& name) {
  if (sim::InjectedFault("OpenMutexA", AnsiToWide(name))) return nullptr;
  auto& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.named.find(name);
  auto m = it == registry.named.end() ? nullptr : it->second.lock();
  if (!m) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  return sim::Current().handles().Insert(m);
}

Handle CreateUnnamedMutex(bool initialOwner) {
  if (sim::InjectedFault("CreateMutexW")) return nullptr;
  return sim::Current().handles().Insert(NewMutex(initialOwner, {}));
}

bool ReleaseMutex(Handle mutex) {
  if (sim::InjectedFault("ReleaseMutex")) return false;
  auto m = sim::Current().handles().Get<sim::MutexObject>(mutex);
  if (!m) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  auto& hub = sim::Hub();
  std::lock_guard lock(hub.mutex);
  if (m->owner != GetCurrentThreadId()) {
    SetLastError(kErrorNotOwner);
    return false;
  }
  // A mutex acquired twice goes from 2 to 1 here and keeps its owner; the second release frees it.
  if (--m->recursion == 0) m->owner = 0;
  hub.Changed();
  return true;
}

}  // namespace platform
