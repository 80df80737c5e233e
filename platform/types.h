#pragma once
// Portable stand-ins for the Windows types and constants the seam passes through.
// The Windows build checks every value here against the SDK (win32/SdkChecks.cpp).
#include <array>
#include <cstdint>
#include <string>

namespace platform {

using Handle = void*;

inline Handle InvalidHandleValue() { return reinterpret_cast<Handle>(~std::uintptr_t{0}); }
inline bool IsValidHandle(Handle h) { return h != nullptr && h != InvalidHandleValue(); }

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
};

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, no braces.
std::string GuidToString(const Guid& g);

// Win32 error codes the system names.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNotAllAssigned = 1300;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kErrorCantAccessFile = 1920;

// HRESULTs.
inline constexpr std::int32_t kSOk = 0;
inline constexpr std::int32_t kSFalse = 1;
inline constexpr std::int32_t kEFail = static_cast<std::int32_t>(0x80004005);
inline constexpr std::int32_t kEOutOfMemory = static_cast<std::int32_t>(0x8007000E);
inline constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057);
inline constexpr std::int32_t kEPointer = static_cast<std::int32_t>(0x80004003);
inline constexpr std::int32_t kENoInterface = static_cast<std::int32_t>(0x80004002);
inline constexpr std::int32_t kRpcEChangedMode = static_cast<std::int32_t>(0x80010106);

constexpr std::int32_t HResultFromWin32(std::uint32_t e) {
  return e == 0 ? 0 : static_cast<std::int32_t>((e & 0x0000FFFFu) | 0x80070000u);
}

}  // namespace platform
