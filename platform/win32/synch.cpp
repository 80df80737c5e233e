/*
 * Implements events, a reader-writer lock and a condition variable on the Win32 primitives. Each
 * lock or condition keeps its native state in the pointer-sized state_, which the Native helpers
 * reinterpret in place. A wait passes both states to the system, which releases the lock while
 * sleeping, so the caller must hold it on entry and holds it again on return.
 */
#include "platform/win32/windows_clean.h"

#include "platform/synch.h"

namespace platform {

static_assert(kInfinite == INFINITE && kWaitObject0 == WAIT_OBJECT_0 && kWaitTimeout == WAIT_TIMEOUT);
static_assert(kWaitFailed == WAIT_FAILED);

// Creates an unnamed event with default security; the result is null on failure.
Handle CreateEvent(bool manualReset, bool initialState) {
  return ::CreateEventW(nullptr, manualReset, initialState, nullptr);
}
bool SetEvent(Handle event) { return ::SetEvent(event) != FALSE; }
bool ResetEvent(Handle event) { return ::ResetEvent(event) != FALSE; }

// Both live inside their objects: all-zero is their initial state, so even the service's
// static locks need no initialisation call.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
// Takes the pointer by reference because the member itself is the lock; the address of a copy
// would name a different one.
PSRWLOCK Native(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }
PCONDITION_VARIABLE NativeCondition(void*& state) { return reinterpret_cast<PCONDITION_VARIABLE>(&state); }
}  // namespace

void SrwLock::lock() { ::AcquireSRWLockExclusive(Native(state_)); }
void SrwLock::unlock() { ::ReleaseSRWLockExclusive(Native(state_)); }
bool SrwLock::try_lock() { return ::TryAcquireSRWLockExclusive(Native(state_)) != 0; }
void SrwLock::lock_shared() { ::AcquireSRWLockShared(Native(state_)); }
void SrwLock::unlock_shared() { ::ReleaseSRWLockShared(Native(state_)); }
bool SrwLock::try_lock_shared() { return ::TryAcquireSRWLockShared(Native(state_)) != 0; }

// A wait can end without a notification, so callers test their condition again in a loop. The flag
// 0 means exclusive mode and must match how the lock is held.
bool ConditionVariable::Wait(std::unique_lock<SrwLock>& lock) {
  return ::SleepConditionVariableSRW(NativeCondition(state_), Native(lock.mutex()->state_), INFINITE, 0) != FALSE;
}
bool ConditionVariable::Wait(std::shared_lock<SrwLock>& lock) {
  return ::SleepConditionVariableSRW(NativeCondition(state_), Native(lock.mutex()->state_), INFINITE,
                                     CONDITION_VARIABLE_LOCKMODE_SHARED) != FALSE;
}
void ConditionVariable::NotifyOne() { ::WakeConditionVariable(NativeCondition(state_)); }
void ConditionVariable::NotifyAll() { ::WakeAllConditionVariable(NativeCondition(state_)); }

}  // namespace platform
