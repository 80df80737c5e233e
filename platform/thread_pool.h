#pragma once
// The process thread pool: work items and registered waits.
#include <cstdint>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kWtExecuteDefault = 0x00;
inline constexpr std::uint32_t kWtExecuteInWaitThread = 0x04;
inline constexpr std::uint32_t kWtExecuteOnlyOnce = 0x08;
inline constexpr std::uint32_t kWtExecuteLongFunction = 0x10;
inline constexpr std::uint32_t kWtExecuteInPersistentThread = 0x80;

inline constexpr std::uint32_t kErrorIoPending = 997;

// LPTHREAD_START_ROUTINE.
using WorkItemFunction = std::uint32_t (*)(void* context);
// WAITORTIMERCALLBACK: (context, timed out).
using WaitCallbackFunction = void (*)(void* context, std::uint8_t timedOut);

// QueueUserWorkItem: runs `function(context)` on a pool thread. False with the last error set
// when the item could not be queued (it then never runs).
bool QueueUserWorkItem(WorkItemFunction function, void* context, std::uint32_t flags);

// RegisterWaitForSingleObject: calls `callback` when `object` is signalled or `milliseconds`
// pass. False with the last error set on failure; *waitHandle is then left alone.
bool RegisterWaitForSingleObject(Handle* waitHandle, Handle object, WaitCallbackFunction callback, void* context,
                                 std::uint32_t milliseconds, std::uint32_t flags);

// UnregisterWait, the non-blocking form: false with kErrorIoPending when the callback is
// running (the registration is still cancelled).
bool UnregisterWait(Handle waitHandle);

}  // namespace platform
