#include "DriverInstall/USBInstallService/provisioning/SerialHold.h"

#include <map>
#include <mutex>

#include "platform/process_state.h"
#include "platform/synch.h"
#include "platform/text.h"

// The pass may wait a long time while it holds its serial (the print UI, the queue wait), so
// the hold is an SRW lock of the platform, whose waits the simulated machine sees; the
// table's own lock is held only to find or drop a slot.
struct SerialHold::Slot {
  platform::SrwLock lock;
  int users = 0;
};

namespace {
// The serials the process's passes hold or wait for.
struct HoldTable {
  platform::SrwLock lock;
  std::map<std::wstring, std::shared_ptr<SerialHold::Slot>> slots;
};
HoldTable& Table() { return platform::PerProcess<HoldTable>(); }
}  // namespace

SerialHold::SerialHold(const std::wstring& serial) : key_(platform::ToUpperAscii(serial)) {
  {
    auto& holds = Table();
    std::lock_guard table(holds.lock);
    auto& slot = holds.slots[key_];
    if (!slot) slot = std::make_shared<Slot>();
    ++slot->users;
    slot_ = slot;
  }
  slot_->lock.lock();
}

SerialHold::~SerialHold() {
  slot_->lock.unlock();
  auto& holds = Table();
  std::lock_guard table(holds.lock);
  if (--slot_->users == 0) holds.slots.erase(key_);
}
