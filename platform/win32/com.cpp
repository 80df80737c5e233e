#include "platform/win32/windows_clean.h"

#include <objbase.h>

#include "platform/com.h"
#include "platform/win32/com_ptr.h"

namespace platform {
std::int32_t CoInitializeEx(std::uint32_t coinit) { return ::CoInitializeEx(nullptr, coinit); }
std::int32_t CoInitialize() { return ::CoInitialize(nullptr); }
void CoUninitialize() { ::CoUninitialize(); }
}  // namespace platform
