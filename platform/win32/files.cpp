/*
 * Carries file operations to the wide Win32 calls. Reading, writing and querying information work
 * on a handle from CreateFile, the last three functions on a path.
 */
#include "platform/win32/windows_clean.h"

#include "platform/files.h"

namespace platform {

Handle CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                  std::uint32_t flagsAndAttributes) {
  // Failure gives INVALID_HANDLE_VALUE, not null.
  return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flagsAndAttributes, nullptr);
}

bool WriteFile(Handle file, std::span<const std::uint8_t> bytes, std::uint32_t* written) {
  DWORD n = 0;
  BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  if (written) *written = n;
  return ok != FALSE;
}

bool ReadFile(Handle file, std::span<std::uint8_t> buffer, std::uint32_t* read) {
  DWORD n = 0;
  BOOL ok = ::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);
  // For a file read synchronously, success with 0 bytes means the end of the file.
  if (read) *read = n;
  return ok != FALSE;
}

bool GetFileInformationByHandle(Handle file, FileInformation& info) {
  BY_HANDLE_FILE_INFORMATION raw{};
  if (!::GetFileInformationByHandle(file, &raw)) return false;
  info.attributes = raw.dwFileAttributes;
  info.numberOfLinks = raw.nNumberOfLinks;
  // The size comes in two halves: high 1 and low 5 give 4294967301. The high half is widened first
  // because shifting a 32-bit value by 32 is undefined.
  info.size = (std::uint64_t{raw.nFileSizeHigh} << 32) | raw.nFileSizeLow;
  return true;
}

// Failure gives INVALID_FILE_ATTRIBUTES, which has all bits set, so check for it before testing
// single bits.
std::uint32_t GetFileAttributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }
bool CreateDirectory(const std::wstring& path) { return ::CreateDirectoryW(path.c_str(), nullptr) != FALSE; }
bool DeleteFile(const std::wstring& path) { return ::DeleteFileW(path.c_str()) != FALSE; }

}  // namespace platform
