#pragma once
// Events and waits on kernel objects.
#include <cstdint>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 0x102;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

// CreateEventW with no security attributes and no name; null with the last error set on failure.
Handle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// kWaitObject0, kWaitTimeout, or kWaitFailed with the last error set.
std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds);

}  // namespace platform
