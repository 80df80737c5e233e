#pragma once
// WideCharToMultiByte / MultiByteToWideChar with the ANSI code pages.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {
inline constexpr std::uint32_t kCpAcp = 0;
inline constexpr std::uint32_t kCpThreadAcp = 3;

std::string WideToAnsi(std::wstring_view text, std::uint32_t codePage = kCpAcp);
std::wstring AnsiToWide(std::string_view text, std::uint32_t codePage = kCpAcp);
}  // namespace platform
