#pragma once
// The process token's privileges: OpenProcessToken, GetTokenInformation(TokenPrivileges),
// LookupPrivilegeNameW and AdjustTokenPrivileges. The privilege list travels as the bytes of
// a TOKEN_PRIVILEGES record, as the calls exchange it: a 32-bit count, then per privilege
// its LUID (low 32 bits, high 32 bits) and its 32-bit attributes, 12 bytes each, little-endian.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kTokenAllAccess = 0x000F01FFu;
inline constexpr std::uint32_t kTokenPrivilegesClass = 3;  // TOKEN_INFORMATION_CLASS TokenPrivileges
inline constexpr std::uint32_t kSePrivilegeEnabledByDefault = 0x1;
inline constexpr std::uint32_t kSePrivilegeEnabled = 0x2;
inline constexpr std::uint32_t kErrorNoSuchPrivilege = 1313;
inline constexpr std::size_t kTokenPrivilegesHeaderSize = 4;
inline constexpr std::size_t kLuidAndAttributesSize = 12;

struct Luid {
  std::uint32_t lowPart = 0;
  std::int32_t highPart = 0;
  friend bool operator==(const Luid&, const Luid&) = default;
};

struct LuidAndAttributes {
  Luid luid;
  std::uint32_t attributes = 0;
};

// The pseudo handle of the current process.
Handle GetCurrentProcess();
bool OpenProcessToken(Handle process, std::uint32_t access, Handle* token);
// With an empty buffer: fails with ERROR_INSUFFICIENT_BUFFER and the size needed in returnLength.
bool GetTokenInformation(Handle token, std::uint32_t infoClass, std::span<std::uint8_t> buffer,
                         std::uint32_t* returnLength);
// LookupPrivilegeNameW on the local system. `length` is the buffer's size in wide characters
// on entry; on success the name's length, on ERROR_INSUFFICIENT_BUFFER the size needed.
bool LookupPrivilegeName(const Luid& luid, std::wstring& name, std::uint32_t& length);
// No previous state is returned. Success with the last error ERROR_NOT_ALL_ASSIGNED when some
// privilege is not held by the token.
bool AdjustTokenPrivileges(Handle token, bool disableAll, std::span<const std::uint8_t> newState);

// Reading and writing a TOKEN_PRIVILEGES record.
std::uint32_t PrivilegeCount(std::span<const std::uint8_t> record);
LuidAndAttributes ReadPrivilege(std::span<const std::uint8_t> record, std::uint32_t index);
void WritePrivilege(std::span<std::uint8_t> record, std::uint32_t index, const LuidAndAttributes& entry);
void WritePrivilegeCount(std::span<std::uint8_t> record, std::uint32_t count);

}  // namespace platform
