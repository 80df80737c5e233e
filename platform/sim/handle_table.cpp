#include "platform/sim/handle_table.h"

#include "platform/sim/process_run.h"

namespace sim {

platform::Handle HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  std::lock_guard lock(mutex_);
  next_ += 4;
  handles_[next_] = std::move(object);
  if (const void* run = RunOfCallingThread()) owners_[next_] = run;
  return reinterpret_cast<platform::Handle>(next_);
}

std::vector<platform::Handle> HandleTable::HandlesOf(const void* run) const {
  std::lock_guard lock(mutex_);
  std::vector<platform::Handle> out;
  for (const auto& [h, owner] : owners_)
    if (owner == run) out.push_back(reinterpret_cast<platform::Handle>(h));
  return out;
}

std::shared_ptr<KernelObject> HandleTable::GetObject(platform::Handle h) const {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(reinterpret_cast<std::uintptr_t>(h));
  return it == handles_.end() ? nullptr : it->second;
}

bool HandleTable::Close(platform::Handle h) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == handles_.end()) return false;
    object = std::move(it->second);
    handles_.erase(it);
    owners_.erase(reinterpret_cast<std::uintptr_t>(h));
  }
  object->OnHandleClosed();
  return true;
}

void HandleTable::AddPendingWait(platform::Handle h) {
  std::lock_guard lock(mutex_);
  ++pendingWaits_[reinterpret_cast<std::uintptr_t>(h)];
}

void HandleTable::RemovePendingWait(platform::Handle h) {
  std::lock_guard lock(mutex_);
  auto it = pendingWaits_.find(reinterpret_cast<std::uintptr_t>(h));
  if (it != pendingWaits_.end() && --it->second <= 0) pendingWaits_.erase(it);
}

bool HandleTable::HasPendingWait(platform::Handle h) const {
  std::lock_guard lock(mutex_);
  return pendingWaits_.count(reinterpret_cast<std::uintptr_t>(h)) != 0;
}

std::size_t HandleTable::OpenCount() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

}  // namespace sim
