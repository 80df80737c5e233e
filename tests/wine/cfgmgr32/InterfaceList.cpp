/*
 * Keeps one process-wide list of interface paths, each with its class, and builds the
 * double-terminated string that listing calls hand out. Add, Remove and MultiString each hold the
 * mutex throughout, so exported calls and the control thread can use it together.
 */
#include "tests/wine/cfgmgr32/InterfaceList.h"

#include <algorithm>

namespace cmtest {

InterfaceList& Interfaces() {
  // Never deleted, so it remains usable while the process shuts down.
  static auto* list = new InterfaceList;
  return *list;
}

// The caller must hold mutex_. Paths compare without regard to case.
bool InterfaceList::ContainsLocked(const std::wstring& path) const {
  return std::any_of(present_.begin(), present_.end(),
                     [&](const auto& p) { return ::lstrcmpiW(p.second.c_str(), path.c_str()) == 0; });
}

void InterfaceList::Add(const GUID& interfaceClass, const std::wstring& path) {
  std::lock_guard lock(mutex_);
  if (!ContainsLocked(path)) present_.emplace_back(interfaceClass, path);
}

void InterfaceList::Remove(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  std::erase_if(present_, [&](const auto& p) { return ::lstrcmpiW(p.second.c_str(), path.c_str()) == 0; });
}

std::wstring InterfaceList::MultiString(const GUID& interfaceClass) const {
  std::lock_guard lock(mutex_);
  std::wstring multi;
  for (auto& [c, p] : present_)
    if (IsEqualGUID(c, interfaceClass)) {
      multi += p;
      multi.push_back(L'\0');
    }
  // Paths "a" and "bc" give 6 characters, terminators included; no match gives just this one.
  multi.push_back(L'\0');
  return multi;
}

}  // namespace cmtest
