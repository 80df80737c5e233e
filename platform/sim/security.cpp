#include "platform/security.h"

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/text.h"

namespace platform {

namespace {
constexpr std::uint32_t kErrorInvalidAcl = 1336;
constexpr std::uint32_t kErrorUnknownRevision = 1305;

// The simulated descriptor keeps its SDDL text.
struct SimSecurityDescriptor {
  std::string sddl;
};

// Components O:, G:, D:, S:; a DACL or SACL is optional flags then (ACE) groups.
bool LooksLikeSddl(const std::wstring& s) {
  if (s.size() < 2 || s[1] != L':') return false;
  int depth = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const wchar_t c = s[i];
    if (c == L'(') {
      if (depth++) return false;
    } else if (c == L')') {
      if (--depth) return false;
    } else if (c > 0x7E || c < 0x20) {
      return false;
    }
  }
  return depth == 0;
}
}  // namespace

void FreeSecurityDescriptor(SecurityDescriptor sd) { delete static_cast<SimSecurityDescriptor*>(sd); }

bool ConvertStringSecurityDescriptorToSecurityDescriptor(const std::wstring& sddl, std::uint32_t revision,
                                                         UniqueSecurityDescriptor& out) {
  if (sim::InjectedFault("ConvertStringSecurityDescriptorToSecurityDescriptorW", sddl)) return false;
  if (revision != kSddlRevision1) {
    SetLastError(kErrorUnknownRevision);
    return false;
  }
  if (!LooksLikeSddl(sddl)) {
    SetLastError(kErrorInvalidAcl);
    return false;
  }
  out.reset(new SimSecurityDescriptor{WideToAnsi(sddl)});
  return true;
}

Handle CreateFile(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                  const SecurityAttributes* attributes, std::uint32_t disposition, std::uint32_t flagsAndAttributes) {
  if (sim::InjectedFault("CreateFileW", path)) return InvalidHandleValue();
  std::string sddl;
  if (attributes && attributes->descriptor) sddl = static_cast<SimSecurityDescriptor*>(attributes->descriptor)->sddl;
  return sim::Current().Get<sim::FileSystem>().Open(path, access, share, disposition, flagsAndAttributes, sddl);
}

}  // namespace platform
