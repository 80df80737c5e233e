#pragma once
// Security descriptors from SDDL text, and file creation with one.
#include <cstdint>
#include <string>

#include "platform/types.h"
#include "platform/unique_handle.h"

namespace platform {

inline constexpr std::uint32_t kSddlRevision1 = 1;

// A self-relative security descriptor, freed with LocalFree.
using SecurityDescriptor = void*;
void FreeSecurityDescriptor(SecurityDescriptor sd);
inline bool IsSecurityDescriptor(SecurityDescriptor sd) { return sd != nullptr; }
using UniqueSecurityDescriptor = UniqueAny<SecurityDescriptor, &FreeSecurityDescriptor, &IsSecurityDescriptor>;

// ConvertStringSecurityDescriptorToSecurityDescriptorW. False with the last error on failure.
bool ConvertStringSecurityDescriptorToSecurityDescriptor(const std::wstring& sddl, std::uint32_t revision,
                                                         UniqueSecurityDescriptor& out);

// SECURITY_ATTRIBUTES: the descriptor (null: the default security) and handle inheritance.
struct SecurityAttributes {
  SecurityDescriptor descriptor = nullptr;
  bool inheritHandle = false;
};

// CreateFileW with security attributes; the descriptor applies only to a file the call creates.
Handle CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                  const SecurityAttributes* attributes, std::uint32_t disposition, std::uint32_t flagsAndAttributes);

}  // namespace platform
