#include "DriverInstall/USBInstallService/provisioning/SerialHold.h"

#include <map>
#include <mutex>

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
platform::SrwLock g_tableLock;
std::map<std::wstring, std::shared_ptr<SerialHold::Slot>> g_table;
}  // namespace

SerialHold::SerialHold(const std::wstring& serial) : key_(platform::ToUpperAscii(serial)) {
  {
    std::lock_guard table(g_tableLock);
    auto& slot = g_table[key_];
    if (!slot) slot = std::make_shared<Slot>();
    ++slot->users;
    slot_ = slot;
  }
  slot_->lock.lock();
}

SerialHold::~SerialHold() {
  slot_->lock.unlock();
  std::lock_guard table(g_tableLock);
  if (--slot_->users == 0) g_table.erase(key_);
}
