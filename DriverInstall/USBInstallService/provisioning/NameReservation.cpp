#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"

#include <iterator>
#include <mutex>

#include "platform/synch.h"
#include "platform/text.h"

namespace {
platform::SrwLock g_lock;
std::list<NameReservation::Names> g_held;

template <typename Key>
std::set<std::wstring> AllHeld(Key key) {
  std::set<std::wstring> names;
  std::lock_guard lock(g_lock);
  for (const auto& n : g_held) names.insert(n.*key);
  return names;
}
}  // namespace

void NameReservation::Hold(const std::wstring& portName, const std::wstring& queueName) {
  Names names{platform::ToUpperAscii(portName), platform::ToUpperAscii(queueName)};
  std::lock_guard lock(g_lock);
  g_held.push_back(std::move(names));
  held_ = std::prev(g_held.end());
  holding_ = true;
}

NameReservation::~NameReservation() {
  if (!holding_) return;
  std::lock_guard lock(g_lock);
  g_held.erase(held_);
}

std::set<std::wstring> NameReservation::HeldPortNames() { return AllHeld(&Names::portKey); }
std::set<std::wstring> NameReservation::HeldQueueNames() { return AllHeld(&Names::queueKey); }
