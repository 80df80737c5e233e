#pragma once
// Explicit UTF-16LE at every byte boundary: std::wstring is UTF-16 on Windows and
// UTF-32 on Linux, so bytes that leave or enter the process go through here.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);

// Little-endian bytes of the UTF-16 form, without a terminator.
std::vector<std::uint8_t> ToUtf16LeBytes(std::wstring_view text);
// Reads code units up to the first zero unit or the end of the bytes (an odd last byte is dropped).
std::wstring FromUtf16LeBytes(std::span<const std::uint8_t> bytes);

// UTF-8 for tools and tests only (JSON, terminal output); the service itself never uses it.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
std::wstring ToUpperAscii(std::wstring_view text);

}  // namespace platform
