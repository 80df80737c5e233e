/*
 * Wraps the Win32 calls that read and change token privileges and those that create, open and
 * release mutexes. To change a privilege, a caller opens the token, reads its records with
 * GetTokenInformation, matches them by LookupPrivilegeName and hands a record to
 * AdjustTokenPrivileges. The records travel as raw bytes.
 */
#include "platform/win32/windows_clean.h"

#include <cstddef>

#include "platform/mutexes.h"
#include "platform/tokens.h"

namespace platform {

static_assert(kTokenAllAccess == TOKEN_ALL_ACCESS && kTokenPrivilegesClass == TokenPrivileges);
static_assert(kSePrivilegeEnabled == SE_PRIVILEGE_ENABLED);
static_assert(kSePrivilegeEnabledByDefault == SE_PRIVILEGE_ENABLED_BY_DEFAULT);
static_assert(kErrorNoSuchPrivilege == ERROR_NO_SUCH_PRIVILEGE);
// Fixes the byte layout callers rely on: a 4-byte count, then 12 bytes per privilege, so the
// record with index 2 starts at 4 + 2 * 12 = 28.
static_assert(offsetof(TOKEN_PRIVILEGES, Privileges) == kTokenPrivilegesHeaderSize);
static_assert(sizeof(LUID_AND_ATTRIBUTES) == kLuidAndAttributesSize);
static_assert(kMutexAllAccess == MUTEX_ALL_ACCESS && kErrorNotOwner == ERROR_NOT_OWNER);

// Returns a pseudo handle, which needs no closing.
Handle GetCurrentProcess() { return ::GetCurrentProcess(); }

bool OpenProcessToken(Handle process, std::uint32_t access, Handle* token) {
  return ::OpenProcessToken(process, access, token) != FALSE;
}

bool GetTokenInformation(Handle token, std::uint32_t infoClass, std::span<std::uint8_t> buffer,
                         std::uint32_t* returnLength) {
  DWORD length = 0;
  // An empty buffer asks for the size only: the call fails, but returnLength receives the bytes
  // needed for a second call.
  const BOOL ok = ::GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(infoClass),
                                        buffer.empty() ? nullptr : buffer.data(),
                                        static_cast<DWORD>(buffer.size()), &length);
  if (returnLength) *returnLength = length;
  return ok != FALSE;
}

// On entry length counts the terminator, on success it does not: SeDebugPrivilege needs 17 and
// returns 16. If the buffer is too small, length receives the size needed and name is unchanged.
bool LookupPrivilegeName(const Luid& luid, std::wstring& name, std::uint32_t& length) {
  LUID value{luid.lowPart, luid.highPart};
  std::wstring buffer(length, L'\0');
  DWORD n = length;
  if (!::LookupPrivilegeNameW(nullptr, &value, buffer.data(), &n)) {
    length = n;
    return false;
  }
  length = n;
  name.assign(buffer.data(), n);
  return true;
}

// True does not prove that the privileges were granted: if the token lacks one, the call still
// succeeds and the last error is ERROR_NOT_ALL_ASSIGNED.
bool AdjustTokenPrivileges(Handle token, bool disableAll, std::span<const std::uint8_t> newState) {
  // The call takes a writable TOKEN_PRIVILEGES; it reads the record only.
  return ::AdjustTokenPrivileges(token, disableAll ? TRUE : FALSE,
                                 reinterpret_cast<PTOKEN_PRIVILEGES>(const_cast<std::uint8_t*>(newState.data())),
                                 0, nullptr, nullptr) != FALSE;
}

// If the name already exists, this opens that mutex and initialOwner has no effect; the last error
// is then ERROR_ALREADY_EXISTS.
Handle CreateMutexA(bool initialOwner, const std::string& name) {
  return ::CreateMutexA(nullptr, initialOwner ? TRUE : FALSE, name.c_str());
}

Handle OpenMutexA(std::uint32_t access, bool inheritHandle, const std::string& name) {
  return ::OpenMutexA(access, inheritHandle ? TRUE : FALSE, name.c_str());
}

Handle CreateUnnamedMutex(bool initialOwner) { return ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, nullptr); }

// Only the owning thread may release; another gets false with ERROR_NOT_OWNER.
bool ReleaseMutex(Handle mutex) { return ::ReleaseMutex(mutex) != FALSE; }

}  // namespace platform
