#pragma once
// Events and waits on kernel objects.
#include <cstdint>

#include "platform/types.h"
#include "platform/waits.h"

namespace platform {

// CreateEventW with no security attributes and no name; null with the last error set on failure.
Handle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// An exclusive lock for sections that wait while they hold it (sleep, wait for a program).
// A thread blocked on it waits like one blocked on a kernel object, which the simulated
// machine's stepped clock can see, where a std::mutex would hide it. Not recursive; meets
// BasicLockable, so std::unique_lock works with it.
class SectionLock {
 public:
  SectionLock() = default;
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;
  void lock();
  void unlock();

 private:
  // An SRWLOCK on Windows (SRWLOCK_INIT is all zero); non-null while held in the simulation.
  void* state_ = nullptr;
};


}  // namespace platform
