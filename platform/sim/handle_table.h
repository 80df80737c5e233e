#pragma once
// Kernel handles of the simulated machine: opaque values that name shared objects.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace sim {

// Base of every object a simulated handle can name (files, events, mutexes, tokens, ...).
struct KernelObject {
  virtual ~KernelObject() = default;
  // Called when a handle to the object is closed.
  virtual void OnHandleClosed() {}
};

class HandleTable {
 public:
  // The handle belongs to the process of the inserting thread: the run of the service's
  // process it runs for (see process_run.h), or none.
  platform::Handle Insert(std::shared_ptr<KernelObject> object);
  // The handles a run of the service's process holds, in handle order.
  std::vector<platform::Handle> HandlesOf(const void* run) const;
  template <typename T>
  std::shared_ptr<T> Get(platform::Handle h) const {
    return std::dynamic_pointer_cast<T>(GetObject(h));
  }
  std::shared_ptr<KernelObject> GetObject(platform::Handle h) const;
  bool Close(platform::Handle h);
  // Registered waits (RegisterWaitForSingleObject) still pending on a handle: closing the
  // handle under one is a broken contract.
  void AddPendingWait(platform::Handle h);
  void RemovePendingWait(platform::Handle h);
  bool HasPendingWait(platform::Handle h) const;
  // Handles still open, optionally only those naming objects of type T.
  std::size_t OpenCount() const;
  template <typename T>
  std::size_t OpenCountOf() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& [h, o] : handles_)
      if (dynamic_cast<T*>(o.get())) ++n;
    return n;
  }
  // The objects of type T that open handles name, one entry per handle, in handle order.
  template <typename T>
  std::vector<std::shared_ptr<T>> OpenObjectsOf() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<T>> out;
    for (auto& [h, o] : handles_)
      if (auto object = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(object));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::uintptr_t next_ = 0x1000;
  std::map<std::uintptr_t, std::shared_ptr<KernelObject>> handles_;
  std::map<std::uintptr_t, const void*> owners_;  // the run holding each handle, if any
  std::map<std::uintptr_t, int> pendingWaits_;
};

}  // namespace sim
