#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/synch.h"
#include "platform/text.h"

namespace {
platform::SrwLock g_lock;
std::list<NameReservation::Names> g_held;

template <typename Key>
bool Held(const std::wstring& name, Key key) {
  const std::wstring upper = platform::ToUpperAscii(name);
  std::lock_guard lock(g_lock);
  return std::any_of(g_held.begin(), g_held.end(), [&](const NameReservation::Names& n) { return n.*key == upper; });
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

bool NameReservation::PortNameHeld(const std::wstring& portName) { return Held(portName, &Names::portKey); }
bool NameReservation::QueueNameHeld(const std::wstring& queueName) { return Held(queueName, &Names::queueKey); }
