#pragma once
// Control devices of drivers: CreateFileA on a device name, synchronous DeviceIoControl, and
// the address-to-text conversion that goes with network answers (InetNtopW).
#include <cstdint>
#include <span>
#include <string>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kAfInet = 2;
inline constexpr std::uint32_t kErrorInvalidFunction = 1;

// CreateFileA: no security attributes, no template. INVALID_HANDLE_VALUE on failure.
Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                   std::uint32_t flagsAndAttributes);
// DeviceIoControl without an overlapped structure. An empty span is passed as null.
bool DeviceIoControl(Handle device, std::uint32_t controlCode, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> output, std::uint32_t* bytesReturned);
// InetNtopW into a buffer of `capacity` wide characters; false with the last error set.
bool InetNtopW(std::uint32_t family, std::span<const std::uint8_t> address, std::size_t capacity, std::wstring& text);

}  // namespace platform
