#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/process_state.h"
#include "platform/synch.h"
#include "platform/text.h"

namespace {
// The names the process's passes hold.
struct HeldNames {
  platform::SrwLock lock;
  std::list<NameReservation::Names> held;
};
HeldNames& Names() { return platform::PerProcess<HeldNames>(); }

template <typename Key>
bool Held(const std::wstring& name, Key key) {
  const std::wstring upper = platform::ToUpperAscii(name);
  auto& names = Names();
  std::lock_guard lock(names.lock);
  return std::any_of(names.held.begin(), names.held.end(),
                     [&](const NameReservation::Names& n) { return n.*key == upper; });
}
}  // namespace

void NameReservation::Hold(const std::wstring& portName, const std::wstring& queueName) {
  NameReservation::Names names{platform::ToUpperAscii(portName), platform::ToUpperAscii(queueName)};
  auto& process = ::Names();
  std::lock_guard lock(process.lock);
  process.held.push_back(std::move(names));
  held_ = std::prev(process.held.end());
  holding_ = true;
}

NameReservation::~NameReservation() {
  if (!holding_) return;
  auto& process = ::Names();
  std::lock_guard lock(process.lock);
  process.held.erase(held_);
}

bool NameReservation::PortNameHeld(const std::wstring& portName) { return Held(portName, &Names::portKey); }
bool NameReservation::QueueNameHeld(const std::wstring& queueName) { return Held(queueName, &Names::queueKey); }
