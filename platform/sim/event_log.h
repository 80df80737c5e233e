#pragma once
// The Windows event log on the simulated machine: event sources opened and closed by handle,
// and the entries written, in order, with the simulated time each was written at.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Machine;

struct EventLogEntry {
  std::wstring source;
  std::uint16_t type = 0;
  std::uint16_t category = 0;
  std::uint32_t eventId = 0;
  std::vector<std::wstring> strings;
  std::uint64_t timeMs = 0;
};

class EventLog {
 public:
  explicit EventLog(Machine& machine) : machine_(machine) {}

  std::vector<EventLogEntry> Entries() const;
  // Event Viewer's view of an entry: `messageText`, the text of its identifier in the source's
  // message file, with the entry's inserts. Event Viewer expands insertion codes again inside
  // what it inserted, with no way to escape them ([MS-EVEN] 3.2.4.1.5): "%n" (insert n),
  // "%%n" (parameter string n), "%{S...}" (a SID) and "%{...}" (a GUID). So does this, up to
  // kMaxExpansions replacements; the source has no parameter file, and a parameter string is
  // taken from the system's message table (the less forgiving reading: it is replaced either
  // way), a SID or GUID as the text between its braces. An insert number without a string
  // stays as it is. The text's own "%%" reads "%"; the trailing line break is dropped.
  static std::wstring Render(std::wstring_view messageText, const std::vector<std::wstring>& strings);
  static constexpr int kMaxExpansions = 100;
  // Event sources registered and not yet deregistered.
  std::size_t OpenSources() const;

  // Seam side. A handle value is never handed out twice, so a stale one is always told apart.
  std::uintptr_t Register(const std::wstring& source);
  // 0 or the Win32 error of the refusal.
  std::uint32_t Report(std::uintptr_t handle, EventLogEntry entry);
  bool Deregister(std::uintptr_t handle);

 private:
  Machine& machine_;
  mutable std::mutex mutex_;
  std::uintptr_t next_ = 0x4C00;
  std::map<std::uintptr_t, std::wstring> sources_;
  std::vector<EventLogEntry> entries_;
};

}  // namespace sim
