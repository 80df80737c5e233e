/*
 * Keeps one process-wide list of the port and queue names that passes have reserved. Hold adds a
 * record, the destructor removes that same record, and the two static readers copy one column of
 * the list. Each access takes the same lock.
 */
#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"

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
std::set<std::wstring> AllHeld(Key key) {
  std::set<std::wstring> names;
  auto& process = Names();
  std::lock_guard lock(process.lock);
  for (const auto& n : process.held) names.insert(n.*key);
  return names;
}
}  // namespace

void NameReservation::Hold(const std::wstring& portName, const std::wstring& queueName) {
  NameReservation::Names names{platform::ToUpperAscii(portName), platform::ToUpperAscii(queueName)};
  // The leading colons are needed: inside the class, Names means the record type.
  auto& process = ::Names();
  std::lock_guard lock(process.lock);
  process.held.push_back(std::move(names));
  // A list iterator stays valid while other passes add or erase their records. It remembers one
  // record, so call Hold once per object.
  held_ = std::prev(process.held.end());
  holding_ = true;
}

NameReservation::~NameReservation() {
  if (!holding_) return;
  auto& process = ::Names();
  std::lock_guard lock(process.lock);
  process.held.erase(held_);
}

std::set<std::wstring> NameReservation::HeldPortNames() { return AllHeld(&Names::portKey); }
std::set<std::wstring> NameReservation::HeldQueueNames() { return AllHeld(&Names::queueKey); }
