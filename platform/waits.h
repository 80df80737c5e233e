#pragma once
// Waiting on kernel objects (processes, threads, mutexes, ...): WaitForSingleObject and
// WaitForMultipleObjects with the calls' own results.
#include <cstdint>
#include <span>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitAbandoned0 = 0x80;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds);
std::uint32_t WaitForMultipleObjects(std::span<const Handle> objects, bool waitAll, std::uint32_t milliseconds);

}  // namespace platform
