#include "platform/sim/event_log.h"

#include <algorithm>
#include <cstdio>

#include "platform/event_log.h"
#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/sim/seam_text.h"
#include "platform/text.h"
#include "platform/types.h"

namespace sim {

namespace {

// The system's texts for the codes the service meets most; any other has none here, as a
// code from another module's message table has none on Windows either.
const wchar_t* SystemText(std::uint32_t code) {
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFF;
  switch (code) {
    case 0: return L"The operation completed successfully.";
    case 2: return L"The system cannot find the file specified.";
    case 3: return L"The system cannot find the path specified.";
    case 5: return L"Access is denied.";
    case 6: return L"The handle is invalid.";
    case 8: return L"Not enough memory resources are available to process this command.";
    case 14: return L"Not enough memory resources are available to complete this operation.";
    case 31: return L"A device attached to the system is not functioning.";
    case 32: return L"The process cannot access the file because it is being used by another process.";
    case 87: return L"The parameter is incorrect.";
    case 112: return L"There is not enough space on the disk.";
    case 121: return L"The semaphore timeout period has expired.";
    case 1168: return L"Element not found.";
    case 1460: return L"This operation returned because the timeout period expired.";
    case 1167: return L"The device is not connected.";
    case 1450: return L"Insufficient system resources exist to complete the requested service.";
    case 1722: return L"The RPC server is unavailable.";
    case 1801: return L"The printer name is invalid.";
    case 193: return L"%1 is not a valid Win32 application.";
    case 1797: return L"The printer driver is unknown.";
    case 0x80004005u: return L"Unspecified error";
    default: return nullptr;
  }
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The end of the one or two digits at `from` (FormatMessage numbers inserts 1 to 99), or
// `from` when there are none; `number` receives their value.
std::size_t Digits(std::wstring_view text, std::size_t from, int& number) {
  number = 0;
  std::size_t end = from;
  while (end < text.size() && end < from + 2 && IsDigit(text[end])) number = number * 10 + (text[end++] - L'0');
  return end;
}

}  // namespace

std::wstring EventLog::Render(std::wstring_view messageText, const std::vector<std::wstring>& strings) {
  // FormatMessage puts each insert in once and reads "%%" as "%".
  std::wstring out;
  for (std::size_t i = 0; i < messageText.size(); ++i) {
    int n = 0;
    const std::size_t end = messageText[i] == L'%' ? Digits(messageText, i + 1, n) : i;
    if (end > i + 1 && n >= 1 && static_cast<std::size_t>(n) <= strings.size()) {
      out += strings[n - 1];
      i = end - 1;
    } else if (messageText[i] == L'%' && i + 1 < messageText.size() && messageText[i + 1] == L'%') {
      out += L'%';
      ++i;
    } else {
      out += messageText[i];
    }
  }
  // Event Viewer then expands what looks like an insertion code anywhere in the result, the
  // inserted text included, and what that expansion inserted in turn.
  int expansions = 0;
  for (std::size_t i = 0; i < out.size() && expansions < kMaxExpansions;) {
    if (out[i] != L'%') {
      ++i;
      continue;
    }
    int n = 0;
    std::size_t end = 0;
    std::wstring replacement;
    if (i + 1 < out.size() && out[i + 1] == L'%' && (end = Digits(out, i + 2, n)) > i + 2) {
      const wchar_t* text = SystemText(static_cast<std::uint32_t>(n));
      replacement = text ? text : L"";
    } else if ((end = Digits(out, i + 1, n)) > i + 1 && n >= 1 && static_cast<std::size_t>(n) <= strings.size()) {
      replacement = strings[n - 1];
    } else if (i + 1 < out.size() && out[i + 1] == L'{' && out.find(L'}', i + 2) != std::wstring::npos) {
      end = out.find(L'}', i + 2) + 1;
      replacement = out.substr(i + 2, end - i - 3);
    } else {
      i = std::max(end, i + 1);
      continue;
    }
    out.replace(i, end - i, replacement);
    ++expansions;
  }
  while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
  return out;
}

std::vector<EventLogEntry> EventLog::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t EventLog::OpenSources() const {
  std::lock_guard lock(mutex_);
  return sources_.size();
}

std::uintptr_t EventLog::Register(const std::wstring& source) {
  std::lock_guard lock(mutex_);
  next_ += 4;
  sources_[next_] = source;
  return next_;
}

std::uint32_t EventLog::Report(std::uintptr_t handle, EventLogEntry entry) {
  std::unique_lock lock(mutex_);
  const auto it = sources_.find(handle);
  if (it == sources_.end()) {
    lock.unlock();
    ViolateContract("ReportEventW takes a handle RegisterEventSource returned and DeregisterEventSource has not closed",
                    "handle " + std::to_string(handle));
    return platform::kErrorInvalidHandle;
  }
  const bool knownType = entry.type == 0 || entry.type == platform::kEventlogErrorType ||
                         entry.type == platform::kEventlogWarningType ||
                         entry.type == platform::kEventlogInformationType || entry.type == 0x0008 ||
                         entry.type == 0x0010;
  if (!knownType || entry.strings.size() > 0xFFFF) return platform::kErrorInvalidParameter;
  for (const auto& s : entry.strings)
    if (s.size() > platform::kMaxEventStringLength) return platform::kErrorInvalidParameter;
  entry.source = it->second;
  entry.timeMs = machine_.clock().NowMs();
  entries_.push_back(std::move(entry));
  return 0;
}

bool EventLog::Deregister(std::uintptr_t handle) {
  std::unique_lock lock(mutex_);
  if (sources_.erase(handle) == 1) return true;
  lock.unlock();
  ViolateContract("DeregisterEventSource closes a handle RegisterEventSource returned, once",
                  "handle " + std::to_string(handle));
  return false;
}

}  // namespace sim

namespace platform {

namespace {
sim::EventLog& Log() { return sim::Current().Get<sim::EventLog>(); }

}  // namespace

EventSource RegisterEventSource(const std::wstring& sourceName) {
  const std::wstring name = sim::AsPassed(sourceName);
  if (sim::InjectedFault("RegisterEventSourceW", name)) return nullptr;
  return reinterpret_cast<EventSource>(Log().Register(name));
}

bool ReportEvent(EventSource source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                 std::span<const std::wstring> strings) {
  // The subject names the entry, so a fault can strike one entry and leave the others.
  wchar_t id[16];
  std::swprintf(id, 16, L"%u", eventId & 0xFFFFu);
  if (sim::InjectedFault("ReportEventW", id)) return false;
  sim::EventLogEntry entry;
  entry.type = type;
  entry.category = category;
  entry.eventId = eventId;
  for (const auto& s : strings) entry.strings.push_back(sim::AsPassed(s));
  if (const std::uint32_t error = Log().Report(reinterpret_cast<std::uintptr_t>(source), std::move(entry))) {
    SetLastError(error);
    return false;
  }
  return true;
}

bool DeregisterEventSource(EventSource source) {
  if (sim::InjectedFault("DeregisterEventSource")) return false;
  if (!Log().Deregister(reinterpret_cast<std::uintptr_t>(source))) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

bool FormatSystemMessage(std::uint32_t code, std::wstring& text) {
  if (sim::InjectedFault("FormatMessageW")) return false;
  const wchar_t* known = sim::SystemText(code);
  if (!known) {
    SetLastError(kErrorMrMidNotFound);
    return false;
  }
  // The system's texts end with a line break.
  text = std::wstring(known) + L"\r\n";
  return true;
}

}  // namespace platform
