#pragma once
// The printer driver is shared by every queue install and replaced by a driver upgrade. A
// queue the print UI installs while the upgrade tools replace the driver's files can end up
// on a half-installed driver, and two passes upgrading at once run every tool twice. So queue
// installs run side by side, and an upgrade runs alone: after the queue installs in progress
// have ended, and with no new one starting until it has ended.
#include <memory>

// Held for one queue install. Waits while an upgrade runs or waits for its turn.
class DriverInUse {
 public:
  DriverInUse();
  ~DriverInUse();
  DriverInUse(const DriverInUse&) = delete;
  DriverInUse& operator=(const DriverInUse&) = delete;

  struct Slot;

 private:
  std::shared_ptr<Slot> slot_;
};

// Held for the whole driver upgrade, the re-read of the installed version included: one pass
// at a time, and no queue install meanwhile.
class DriverUpgradeSection {
 public:
  DriverUpgradeSection();
  ~DriverUpgradeSection();
  DriverUpgradeSection(const DriverUpgradeSection&) = delete;
  DriverUpgradeSection& operator=(const DriverUpgradeSection&) = delete;
};
