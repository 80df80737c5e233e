/*
 * Forwards waits on one or several handles to Win32 and returns its code unchanged, so timeouts
 * and failures reach the caller as plain numbers.
 */
#include "platform/win32/windows_clean.h"

#include "platform/waits.h"

namespace platform {

std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) {
  return ::WaitForSingleObject(object, milliseconds);
}

// Takes at most 64 handles (MAXIMUM_WAIT_OBJECTS). With waitAll false, the result minus
// WAIT_OBJECT_0 is the index of the signalled handle, the lowest if there are several.
std::uint32_t WaitForMultipleObjects(std::span<const Handle> objects, bool waitAll, std::uint32_t milliseconds) {
  return ::WaitForMultipleObjects(static_cast<DWORD>(objects.size()), objects.data(), waitAll ? TRUE : FALSE,
                                  milliseconds);
}

}  // namespace platform
