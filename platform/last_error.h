#pragma once
#include <cstdint>

namespace platform {
// The calling thread's last error: the real GetLastError/SetLastError on Windows,
// a thread-local value on the simulated machine. Every seam call that can fail sets it.
std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
}  // namespace platform
