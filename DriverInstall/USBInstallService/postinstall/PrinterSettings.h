#pragma once
// The printer settings file: two one-shot requests ("PrintSampleCard", "DisplayDashboard")
// that other programs set and the service clears after carrying them out. The service only
// ever writes 0.
#include <cstdint>
#include <string>

namespace postinstall {

// The common application-data folder joined with "Kestrel", "Arden Card Printer" and
// "PrinterSettings.ini"; empty when the folder lookup fails.
std::wstring GetPrinterSettingsPath();

// `value` holds the default on entry; it is replaced only when the file exists.
void ReadSettingInt(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                    std::int32_t& value);

// Creates the file (UTF-16, administrators' and authenticated users' access) when it is absent,
// then sets the key. Failures end in trace events only.
void WriteSettingString(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                        const std::wstring& text);
// The value formatted with "%d".
void WriteSettingInt(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                     std::uint32_t value);

// The security of a settings file the service creates.
inline constexpr wchar_t kSettingsFileSddl[] = L"D:(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)";

}  // namespace postinstall
