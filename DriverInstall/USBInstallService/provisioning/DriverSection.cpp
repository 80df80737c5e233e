#include "DriverInstall/USBInstallService/provisioning/DriverSection.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/process_state.h"
#include "platform/synch.h"

// Every wait here is on an SRW lock of the platform, which the simulated machine's clock can
// see (a thread blocked on a std::mutex would look busy to it). A lock is released only by
// the thread that took it, as an SRW lock must be: each queue install holds a lock of its
// own, and the upgrade, once it holds the gate, takes and drops each of those in turn, which
// returns only after every install that started before it has ended.
struct DriverInUse::Slot {
  platform::SrwLock lock;
};

namespace {
struct Section {
  // Held by an upgrade for its whole length; a queue install holds it only to start.
  platform::SrwLock gate;
  // The installs in progress. Its lock is held only to change or copy the list, never across
  // a wait.
  platform::SrwLock installsLock;
  std::vector<std::shared_ptr<DriverInUse::Slot>> installs;
};
Section& Process() { return platform::PerProcess<Section>(); }
}  // namespace

DriverInUse::DriverInUse() : slot_(std::make_shared<Slot>()) {
  auto& section = Process();
  std::lock_guard gate(section.gate);
  {
    std::lock_guard list(section.installsLock);
    section.installs.push_back(slot_);
  }
  // No upgrade can look at the list before the gate is let go, so the slot is taken in time.
  slot_->lock.lock();
}

DriverInUse::~DriverInUse() {
  slot_->lock.unlock();
  auto& section = Process();
  std::lock_guard list(section.installsLock);
  section.installs.erase(std::find(section.installs.begin(), section.installs.end(), slot_));
}

DriverUpgradeSection::DriverUpgradeSection() {
  auto& section = Process();
  std::unique_lock gate(section.gate);
  std::vector<std::shared_ptr<DriverInUse::Slot>> running;
  {
    std::lock_guard list(section.installsLock);
    running = section.installs;
  }
  for (const auto& slot : running) {
    slot->lock.lock();
    slot->lock.unlock();
  }
  gate.release();
}

DriverUpgradeSection::~DriverUpgradeSection() { Process().gate.unlock(); }
