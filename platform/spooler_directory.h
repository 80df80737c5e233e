#pragma once
// GetPrinterDriverDirectoryW(local machine, default environment, level 1).
#include <string>

namespace platform {
// False with the last error on failure; `path` is set only on success.
bool GetPrinterDriverDirectory(std::wstring& path);
}  // namespace platform
