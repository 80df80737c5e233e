#pragma once
// GetCurrentDirectoryW.
#include <string>

namespace platform {
// The process's current directory without a trailing backslash (a drive root keeps its own);
// empty with the last error on failure.
std::wstring GetCurrentDirectory();
}  // namespace platform
