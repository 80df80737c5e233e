/*
 * Passes work items and wait registrations to the Win32 thread pool, with the caller's function,
 * context and flags unchanged. A registration yields a wait handle, which the caller later gives
 * to UnregisterWait. Callbacks run on pool threads, so whatever context points to must stay alive
 * until they have finished.
 */
#include "platform/win32/windows_clean.h"

#include <type_traits>

#include "platform/thread_pool.h"

namespace platform {

static_assert(kWtExecuteDefault == WT_EXECUTEDEFAULT && kWtExecuteInWaitThread == WT_EXECUTEINWAITTHREAD);
static_assert(kWtExecuteOnlyOnce == WT_EXECUTEONLYONCE && kWtExecuteLongFunction == WT_EXECUTELONGFUNCTION);
static_assert(kWtExecuteInPersistentThread == WT_EXECUTEINPERSISTENTTHREAD);
static_assert(kErrorIoPending == ERROR_IO_PENDING);

// x64 has one calling convention, so the portable callback types are the SDK's types; the
// casts below change the spelling of the type only.
static_assert(sizeof(void*) == 8, "the callback casts hold for x64 only");
static_assert(std::is_same_v<DWORD, std::uint32_t> || sizeof(DWORD) == sizeof(std::uint32_t));
static_assert(sizeof(BOOLEAN) == sizeof(std::uint8_t));

bool QueueUserWorkItem(WorkItemFunction function, void* context, std::uint32_t flags) {
  return ::QueueUserWorkItem(reinterpret_cast<LPTHREAD_START_ROUTINE>(function), context, flags) != FALSE;
}

bool RegisterWaitForSingleObject(Handle* waitHandle, Handle object, WaitCallbackFunction callback, void* context,
                                 std::uint32_t milliseconds, std::uint32_t flags) {
  return ::RegisterWaitForSingleObject(waitHandle, object, reinterpret_cast<WAITORTIMERCALLBACK>(callback), context,
                                       milliseconds, flags) != FALSE;
}

// Does not wait for a callback in progress: the result is then false with last error
// ERROR_IO_PENDING, and the context must not be freed yet.
bool UnregisterWait(Handle waitHandle) { return ::UnregisterWait(waitHandle) != FALSE; }

}  // namespace platform
