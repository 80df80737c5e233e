#pragma once
// Files and folders: CreateFileW and the handle calls around it, with the calls' own flags.
#include <cstdint>
#include <span>
#include <string>

#include "platform/types.h"
#include "platform/unique_handle.h"

namespace platform {

// Access rights.
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kFileReadData = 0x0001;
inline constexpr std::uint32_t kFileListDirectory = 0x0001;  // the same right, on a folder
inline constexpr std::uint32_t kFileWriteData = 0x0002;
inline constexpr std::uint32_t kFileAppendData = 0x0004;
inline constexpr std::uint32_t kFileReadAttributes = 0x0080;
inline constexpr std::uint32_t kSynchronize = 0x00100000u;
// Sharing.
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kFileShareDelete = 0x4;
// Dispositions.
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;
// Flags and attributes.
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFileFlagBackupSemantics = 0x02000000u;
inline constexpr std::uint32_t kFileFlagOpenReparsePoint = 0x00200000u;
inline constexpr std::uint32_t kFileFlagOverlapped = 0x40000000u;

struct FileInformation {
  std::uint32_t attributes = 0;
  std::uint32_t numberOfLinks = 0;
  std::uint64_t size = 0;
};

// Returns INVALID_HANDLE_VALUE and sets the last error on failure. A folder opens only
// with kFileFlagBackupSemantics. With kFileFlagOpenReparsePoint the last component is
// opened itself when it is a link, not followed.
Handle CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                  std::uint32_t disposition, std::uint32_t flagsAndAttributes);
bool WriteFile(Handle file, std::span<const std::uint8_t> bytes, std::uint32_t* written);
bool ReadFile(Handle file, std::span<std::uint8_t> buffer, std::uint32_t* read);
bool GetFileInformationByHandle(Handle file, FileInformation& info);
// Attributes of the path itself (a link is not followed); kInvalidFileAttributes on failure.
std::uint32_t GetFileAttributes(const std::wstring& path);
bool CreateDirectory(const std::wstring& path);
bool DeleteFile(const std::wstring& path);

}  // namespace platform
