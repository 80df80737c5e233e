#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/sim/sessions.h"
#include "platform/sim/tokens.h"

namespace sim {

ProcessToken::ProcessToken(Machine&) {
  // What a LocalSystem service's token typically holds.
  Add(L"SeTcbPrivilege", platform::kSePrivilegeEnabled | platform::kSePrivilegeEnabledByDefault);
  Add(L"SeLoadDriverPrivilege");
  Add(L"SeBackupPrivilege");
  Add(L"SeRestorePrivilege");
  Add(L"SeShutdownPrivilege");
  Add(L"SeDebugPrivilege", platform::kSePrivilegeEnabled | platform::kSePrivilegeEnabledByDefault);
}

void ProcessToken::Add(std::wstring name, std::uint32_t attributes, bool assignable, bool lookupFails) {
  std::lock_guard lock(mutex);
  privileges.push_back({std::move(name), {nextLuid_++, 0}, attributes, assignable, lookupFails});
}

void ProcessToken::Clear() {
  std::lock_guard lock(mutex);
  privileges.clear();
}

std::vector<SimPrivilege> ProcessToken::Privileges() const {
  std::lock_guard lock(const_cast<std::mutex&>(mutex));
  return privileges;
}

}  // namespace sim

namespace platform {

namespace {
constexpr std::uintptr_t kCurrentProcessPseudoHandle = ~std::uintptr_t{0};
sim::ProcessToken& Token() { return sim::Current().Get<sim::ProcessToken>(); }
constexpr std::uint32_t kTokenQuery = 0x0008;
constexpr std::uint32_t kTokenAdjustPrivileges = 0x0020;

// The process token, opened with every right in `rights`; ERROR_ACCESS_DENIED when the handle
// lacks one.
bool IsProcessToken(Handle token, std::uint32_t rights) {
  auto t = sim::Current().handles().Get<sim::TokenObject>(token);
  if (!t || !t->processToken) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if ((t->access & rights) != rights) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}
}  // namespace

Handle GetCurrentProcess() { return reinterpret_cast<Handle>(kCurrentProcessPseudoHandle); }

bool OpenProcessToken(Handle process, std::uint32_t access, Handle* token) {
  if (sim::InjectedFault("OpenProcessToken")) return false;
  if (process != GetCurrentProcess() || !token) {
    SetLastError(token ? kErrorInvalidHandle : kErrorInvalidParameter);
    return false;
  }
  auto t = std::make_shared<sim::TokenObject>();
  t->primary = true;
  t->processToken = true;
  t->access = access;
  *token = sim::Current().handles().Insert(t);
  return true;
}

bool GetTokenInformation(Handle token, std::uint32_t infoClass, std::span<std::uint8_t> buffer,
                         std::uint32_t* returnLength) {
  // Subject "size" for the size query (no buffer), "list" for the read.
  if (sim::InjectedFault("GetTokenInformation", buffer.empty() ? L"size" : L"list")) return false;
  if (!IsProcessToken(token, kTokenQuery)) return false;
  if (infoClass != kTokenPrivilegesClass || !returnLength) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  auto& state = Token();
  std::lock_guard lock(state.mutex);
  const auto count = static_cast<std::uint32_t>(state.privileges.size());
  const auto needed = static_cast<std::uint32_t>(kTokenPrivilegesHeaderSize + count * kLuidAndAttributesSize);
  *returnLength = needed;
  if (buffer.size() < needed) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  WritePrivilegeCount(buffer, count + state.extraClaimedEntries);
  for (std::uint32_t i = 0; i < count; ++i)
    WritePrivilege(buffer, i, {state.privileges[i].luid, state.privileges[i].attributes});
  return true;
}

bool LookupPrivilegeName(const Luid& luid, std::wstring& name, std::uint32_t& length) {
  if (sim::InjectedFault("LookupPrivilegeNameW")) return false;
  auto& state = Token();
  std::lock_guard lock(state.mutex);
  for (auto& p : state.privileges) {
    if (!(p.luid == luid)) continue;
    if (p.lookupFails) break;
    if (length < p.name.size() + 1) {
      length = static_cast<std::uint32_t>(p.name.size() + 1);
      SetLastError(kErrorInsufficientBuffer);
      return false;
    }
    name = p.name;
    length = static_cast<std::uint32_t>(p.name.size());
    return true;
  }
  SetLastError(kErrorNoSuchPrivilege);
  return false;
}

bool AdjustTokenPrivileges(Handle token, bool disableAll, std::span<const std::uint8_t> newState) {
  if (sim::InjectedFault("AdjustTokenPrivileges")) return false;
  if (!IsProcessToken(token, kTokenAdjustPrivileges)) return false;
  const std::uint32_t count = PrivilegeCount(newState);
  if (newState.size() < kTokenPrivilegesHeaderSize + std::size_t{count} * kLuidAndAttributesSize) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  auto& state = Token();
  std::lock_guard lock(state.mutex);
  ++state.adjustments;
  state.lastAdjustmentCount = count;
  bool notAll = false;
  if (disableAll) {
    for (auto& p : state.privileges) p.attributes &= ~kSePrivilegeEnabled;
  } else {
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto entry = ReadPrivilege(newState, i);
      sim::SimPrivilege* held = nullptr;
      for (auto& p : state.privileges)
        if (p.luid == entry.luid) held = &p;
      if (!held || !held->assignable) {
        notAll = true;
        continue;
      }
      if (entry.attributes & kSePrivilegeEnabled)
        held->attributes |= kSePrivilegeEnabled;
      else
        held->attributes &= ~kSePrivilegeEnabled;
    }
  }
  SetLastError(notAll ? kErrorNotAllAssigned : kErrorSuccess);
  return true;
}

}  // namespace platform
