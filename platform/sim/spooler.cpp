/*
 * Holds the simulated spooler's look-ups, its locking helpers and the file copy of a driver
 * installation. The helpers take the spooler's mutex themselves, then search or extend the
 * vectors, while the Locked look-ups rely on a caller that already holds it. Queue and Port hand
 * out copies.
 */
#include "platform/sim/spooler.h"

#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/sim/version_resources.h"
#include "platform/text.h"

namespace sim {

// The result points into the vector, so it holds only while the mutex is held and no element is
// added or removed. Of several equal names the first wins.
template <typename T>
static T* FindByName(std::vector<T>& items, const std::wstring& name) {
  for (auto& item : items)
    if (platform::EqualsIgnoreCase(item.name, name)) return &item;
  return nullptr;
}

SimQueue* Spooler::FindQueueLocked(const std::wstring& name) { return FindByName(queues, name); }
SimPort* Spooler::FindPortLocked(const std::wstring& name) { return FindByName(ports, name); }
SimDriver* Spooler::FindDriverLocked(const std::wstring& name) { return FindByName(drivers, name); }

void Spooler::InstallDriverFiles(const std::wstring& infPath) {
  const std::size_t slash = infPath.rfind(L'\\');
  // A path without a backslash names no package folder, so nothing is copied.
  if (slash == std::wstring::npos) return;
  auto& fs = Current().Get<FileSystem>();
  auto& versions = Current().Get<VersionResources>();
  std::wstring versionFolder;
  {
    // The mutex covers only this copy of the path; the file work below runs without it.
    std::lock_guard lock(mutex);
    versionFolder = driverDirectory + L"\\3\\";
  }
  for (const std::wstring& source : fs.List(infPath.substr(0, slash) + L"\\AMD64")) {
    auto bytes = fs.ReadFile(source);
    if (!bytes) continue;  // a folder
    // With the default directory, "C:\pkg\AMD64\a.dll" becomes
    // "C:\Windows\System32\spool\drivers\x64\3\a.dll".
    const std::wstring target = versionFolder + source.substr(source.rfind(L'\\') + 1);
    versions.AddFile(target, versions.ResourceOf(source));
    fs.WriteFile(target, std::move(*bytes));
  }
}

void Spooler::AddQueue(SimQueue queue) {
  std::lock_guard lock(mutex);
  queues.push_back(std::move(queue));
}
void Spooler::AddPort(SimPort port) {
  std::lock_guard lock(mutex);
  ports.push_back(std::move(port));
}
void Spooler::AddDriver(SimDriver driver) {
  std::lock_guard lock(mutex);
  drivers.push_back(std::move(driver));
}

std::optional<SimQueue> Spooler::Queue(const std::wstring& name) const {
  std::lock_guard lock(mutex);
  auto* q = const_cast<Spooler*>(this)->FindQueueLocked(name);
  return q ? std::optional<SimQueue>(*q) : std::nullopt;
}

std::optional<SimPort> Spooler::Port(const std::wstring& name) const {
  std::lock_guard lock(mutex);
  auto* p = const_cast<Spooler*>(this)->FindPortLocked(name);
  return p ? std::optional<SimPort>(*p) : std::nullopt;
}

}  // namespace sim
