#pragma once
// Mutexes: CreateMutexA / CreateMutexW / OpenMutexA and ReleaseMutex; waits are in waits.h.
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kMutexAllAccess = 0x001F0001u;
inline constexpr std::uint32_t kErrorNotOwner = 288;

// Named mutexes, ANSI names. CreateMutexA on an existing name opens it (last error
// ERROR_ALREADY_EXISTS); OpenMutexA on an absent name fails with ERROR_FILE_NOT_FOUND.
Handle CreateMutexA(bool initialOwner, const std::string& name);
Handle OpenMutexA(std::uint32_t access, bool inheritHandle, const std::string& name);
// An unnamed mutex (CreateMutexW with no name).
Handle CreateUnnamedMutex(bool initialOwner);
bool ReleaseMutex(Handle mutex);

}  // namespace platform
