#pragma once
// Facts about the running process and thread.
#include <cstdint>
#include <string>

namespace platform {
// GetModuleFileNameW(nullptr, ...) into 260 wide characters; empty on failure.
std::wstring GetModuleFileName();
std::uint32_t GetCurrentThreadId();
}  // namespace platform
