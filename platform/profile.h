#pragma once
// Private profile (INI) files: GetPrivateProfileIntW and WritePrivateProfileStringW. Both
// keep the encoding the file already has (a UTF-16LE file starts with FF FE); a file the
// write creates is ANSI.
#include <cstdint>
#include <string>

namespace platform {

// The key's value read as an integer (leading blanks, a sign, 0x / 0o / 0b prefixes, then digits);
// a value that is not a number reads 0; a missing file, section or key (or an empty value)
// gives `defaultValue`.
std::uint32_t GetPrivateProfileInt(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue,
                                   const std::wstring& path);
// Sets key=value in the section, creating the file and the section when needed. False with the
// last error set on failure.
bool WritePrivateProfileString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                               const std::wstring& path);

}  // namespace platform
