#pragma once
// Events, waits on kernel objects, and the locks and condition variables of the service's own.
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "platform/types.h"
#include "platform/waits.h"

namespace platform {

// CreateEventW with no security attributes and no name; null with the last error set on failure.
Handle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// A slim reader/writer lock: every lock of the service's own is one. A thread blocked on it
// waits through the platform, which the simulated machine's stepped clock sees, where a
// std::mutex would hide it. Neither mode is recursive and a shared owner cannot upgrade; the
// thread that acquired it releases it. Meets Lockable and SharedLockable, so std::lock_guard,
// std::unique_lock and std::shared_lock work with it.
class SrwLock {
 public:
  constexpr SrwLock() = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;
  void lock();
  void unlock();
  bool try_lock();
  void lock_shared();
  void unlock_shared();
  bool try_lock_shared();

 private:
  friend class ConditionVariable;
  // An SRWLOCK on Windows (SRWLOCK_INIT is all zero); the simulation keeps its state on the
  // machine instead.
  void* state_ = nullptr;
};

// A condition variable waited on with an SrwLock held in the mode the wait names. Waits may
// end without a notification (Windows allows spurious wake-ups): the predicate forms check
// again. A wait returns false only when it could not wait at all.
class ConditionVariable {
 public:
  constexpr ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  bool Wait(std::unique_lock<SrwLock>& lock);
  bool Wait(std::shared_lock<SrwLock>& lock);
  template <typename Lock, typename Predicate>
  void Wait(Lock& lock, Predicate ready) {
    while (!ready())
      if (!Wait(lock)) return;
  }
  void NotifyOne();
  void NotifyAll();

 private:
  // A CONDITION_VARIABLE on Windows (CONDITION_VARIABLE_INIT is all zero); unused by the
  // simulation.
  void* state_ = nullptr;
};

}  // namespace platform
