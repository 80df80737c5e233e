/*
 * Queries drives, the current directory and file status. WStat and ErrnoText belong together: the
 * first returns 0 or an errno value, which the second turns into text.
 */
#include "platform/win32/windows_clean.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/drives.h"
#include "platform/win32/undef_sdk_names.h"

namespace platform {

static_assert(kDriveUnknown == DRIVE_UNKNOWN);
static_assert(kDriveNoRootDir == DRIVE_NO_ROOT_DIR);
static_assert(kDriveRemovable == DRIVE_REMOVABLE);
static_assert(kDriveFixed == DRIVE_FIXED);
static_assert(kDriveRemote == DRIVE_REMOTE);
static_assert(kDriveCdrom == DRIVE_CDROM);
static_assert(kDriveRamdisk == DRIVE_RAMDISK);

std::uint32_t GetLogicalDriveStrings(std::vector<wchar_t>& buffer) {
  // Returns the characters copied, or the size needed if the buffer is too small, so an empty
  // buffer serves as a size query.
  return ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.empty() ? nullptr : buffer.data());
}

std::uint32_t GetDriveType(const std::wstring& root) { return ::GetDriveTypeW(root.c_str()); }

bool GetCurrentDirectory(std::wstring& directory) {
  directory.clear();
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  // On success n excludes the terminator; a value above MAX_PATH is the size required, and the
  // buffer holds no usable path.
  if (n == 0 || n > MAX_PATH) return false;
  directory.assign(buffer, n);
  return true;
}

int WStat(const std::wstring& path) {
  struct _stat64 status;
  if (::_wstat64(path.c_str(), &status) == 0) return 0;
  return errno;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace platform
