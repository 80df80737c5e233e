/*
 * Turns SDDL text into a security descriptor and opens files with it. The conversion allocates
 * with LocalAlloc, which is why FreeSecurityDescriptor uses LocalFree.
 */
#include "platform/win32/windows_clean.h"

#include <sddl.h>

#include "platform/win32/undef_sdk_names.h"

#include "platform/security.h"

namespace platform {

static_assert(kSddlRevision1 == SDDL_REVISION_1);

void FreeSecurityDescriptor(SecurityDescriptor sd) { ::LocalFree(sd); }

bool ConvertStringSecurityDescriptorToSecurityDescriptor(const std::wstring& sddl, std::uint32_t revision,
                                                         UniqueSecurityDescriptor& out) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), revision, &sd, nullptr)) return false;
  // Reached only on success, so a failed conversion leaves the previous descriptor in place.
  out.reset(sd);
  return true;
}

Handle CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                  const SecurityAttributes* attributes, std::uint32_t disposition, std::uint32_t flagsAndAttributes) {
  // Only borrows the descriptor, which has to outlive the call. Without attributes the system gets
  // null, meaning default security and a handle that is not inherited.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (attributes) {
    sa.lpSecurityDescriptor = attributes->descriptor;
    sa.bInheritHandle = attributes->inheritHandle ? TRUE : FALSE;
  }
  return ::CreateFileW(path.c_str(), access, share, attributes ? &sa : nullptr, disposition, flagsAndAttributes,
                       nullptr);
}

}  // namespace platform
