#pragma once
// Shell folders and path helpers. The service opens no program through the shell: a page
// for the user starts in the console user's session (system/ProcessLauncher.h).
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// CSIDL values the system uses.
inline constexpr int kCsidlDesktop = 0x0000;
inline constexpr int kCsidlDesktopDirectory = 0x0010;
inline constexpr int kCsidlFonts = 0x0014;
inline constexpr int kCsidlCommonStartMenu = 0x0016;
inline constexpr int kCsidlCommonDesktopDirectory = 0x0019;
inline constexpr int kCsidlCommonAppData = 0x0023;
inline constexpr int kCsidlSystem = 0x0025;

inline constexpr std::uint32_t kShgfpTypeCurrent = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr std::size_t kMaxPath = 260;

// SHGetFolderPathW(no window, csidl, no token, SHGFP_TYPE_CURRENT). `path` is set only on success.
std::int32_t SHGetFolderPath(int csidl, std::wstring& path);

// PathAppendW on a buffer of kMaxPath characters: joins with exactly one backslash. False
// (and `path` unchanged) when the result would not fit.
bool PathAppend(std::wstring& path, const std::wstring& more);
// PathStripPathW on a buffer of kMaxPath characters: keeps only the file name.
void PathStripPath(std::wstring& path);
// PathRemoveExtensionW on a buffer of kMaxPath characters: drops the extension, the last "."
// of the file name and what follows it; an extension never holds a blank, so "a.b c" has none.
void PathRemoveExtension(std::wstring& path);
// PathFileExistsW: a file or folder of that name exists.
bool PathFileExists(const std::wstring& path);

// Item-id lists and the shell's allocator (SHGetMalloc, SHGetSpecialFolderLocation,
// SHGetPathFromIDListW). An item list is freed through the allocator.
using ItemIdList = void*;
class ShellMalloc {
 public:
  virtual ~ShellMalloc() = default;  // releases the allocator
  virtual void Free(ItemIdList list) = 0;
};
std::int32_t SHGetMalloc(std::unique_ptr<ShellMalloc>& out);
// With the desktop window as owner.
std::int32_t SHGetSpecialFolderLocation(int csidl, ItemIdList& out);
bool SHGetPathFromIDList(ItemIdList list, std::wstring& path);

}  // namespace platform
