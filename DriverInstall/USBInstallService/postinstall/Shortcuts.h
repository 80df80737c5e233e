#pragma once
// The dashboard shortcuts: shell folders, the driver's files and shell links.
#include <string>

namespace postinstall {

// The folder of `csidl`, else of `fallbackCsidl`; false when neither is found.
bool GetSpecialFolderPath(std::wstring& path, int csidl, int fallbackCsidl);
// The common Start menu (else the desktop) with a trailing backslash; the folder is created if needed.
bool GetStartMenuFolder(std::wstring& path);
// The spooler's printer-driver directory joined with "3" and `fileName`; empty when the
// directory cannot be read.
std::wstring GetDriverFilePath(const std::wstring& fileName);
// A shell link at `linkPath` to `target`, arguments " ", shown normally. Failures are traced.
void CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& description);

// Shortcut paths are limited to this many characters (terminator not counted).
inline constexpr std::size_t kShortcutPathLimit = 129;

}  // namespace postinstall
