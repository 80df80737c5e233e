#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"

#include <cstdio>
#include <cwctype>
#include <mutex>
#include <set>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/event_log.h"
#include "platform/last_error.h"
#include "platform/process_state.h"
#include "platform/synch.h"
#include "platform/unique_handle.h"

namespace eventlog {

const std::array<MessageInfo, 8> kMessages = {{
    {Message::PrinterProvisioned, "MSG_PRINTER_PROVISIONED", platform::kEventlogInformationType, 5},
    {Message::BindingCompleted, "MSG_BINDING_COMPLETED", platform::kEventlogInformationType, 3},
    {Message::DriverUpgraded, "MSG_DRIVER_UPGRADED", platform::kEventlogInformationType, 3},
    {Message::PassWillBeRetried, "MSG_PASS_WILL_BE_RETRIED", platform::kEventlogWarningType, 4},
    {Message::PrinterGivenUp, "MSG_PRINTER_GIVEN_UP", platform::kEventlogErrorType, 4},
    {Message::WriteRefusedThroughLink, "MSG_WRITE_REFUSED_THROUGH_LINK", platform::kEventlogErrorType, 1},
    {Message::CannotWatchForPrinters, "MSG_CANNOT_WATCH_FOR_PRINTERS", platform::kEventlogErrorType, 1},
    {Message::PrinterCannotBeSetUp, "MSG_PRINTER_CANNOT_BE_SET_UP", platform::kEventlogErrorType, 4},
}};

namespace {

bool IsValidSource(platform::EventSource source) { return source != nullptr; }
void Deregister(platform::EventSource source) { platform::DeregisterEventSource(source); }
using UniqueEventSource = platform::UniqueAny<platform::EventSource, &Deregister, &IsValidSource>;

const MessageInfo& InfoOf(Message id) {
  for (const auto& m : kMessages)
    if (m.id == id) return m;
  return kMessages.front();
}

// Event Viewer expands insertion codes inside an insert too ("%1" in Windows' own text for
// error 193, a "%" in a serial number or a path), and nothing escapes them: a "%" that could
// begin one (before a digit, "%" or "{", or last, where the message's next character follows)
// is written as the fullwidth percent sign, which reads the same and expands to nothing.
// Outside text could also exceed what one insert holds, and the whole entry would be refused.
std::wstring Insert(std::wstring text) {
  if (text.size() > platform::kMaxEventStringLength) text.resize(platform::kMaxEventStringLength);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') continue;
    const wchar_t next = i + 1 < text.size() ? text[i + 1] : L'0';
    if ((next >= L'0' && next <= L'9') || next == L'%' || next == L'{') text[i] = kPercentInInsert;
  }
  return text;
}

std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }

std::wstring Serial(const std::wstring& serial) { return serial.empty() ? L"(no serial number)" : serial; }

// A link planted on the log's path refuses every line written there, many per arrival: one
// entry per path until the service starts again keeps the log readable.
constexpr std::size_t kMaxReportedLinks = 16;
struct ReportedLinks {
  platform::SrwLock lock;
  std::set<std::wstring> paths;
};
ReportedLinks& Links() { return platform::PerProcess<ReportedLinks>(); }

bool FirstReportOf(const std::wstring& path) {
  std::wstring key = path;
  for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
  auto& links = Links();
  std::lock_guard lock(links.lock);
  if (links.paths.size() >= kMaxReportedLinks) return false;
  return links.paths.insert(key).second;
}

// The source is registered for the one entry: a handful of entries a day need no handle kept
// for the life of the process, and nothing is left to close at the stop.
void Write(Message id, std::vector<std::wstring> strings) {
  const MessageInfo& info = InfoOf(id);
  const auto number = static_cast<std::uint32_t>(id) & 0xFFFFu;
  for (auto& s : strings) s = Insert(std::move(s));
  const UniqueEventSource source(platform::RegisterEventSource(kSourceName));
  if (!source) {
    const std::uint32_t error = platform::GetLastError();
    TRACE_EVENT(Utility, 90, number, error);
    return;
  }
  if (!platform::ReportEvent(source.get(), info.type, 0, static_cast<std::uint32_t>(id), strings)) {
    const std::uint32_t error = platform::GetLastError();
    TRACE_EVENT(Utility, 91, number, error);
  }
}

// The WMI codes the service's calls can meet. The system's message table has no text for
// them (WMI keeps its own, which FormatMessage does not read from the system).
const wchar_t* WmiErrorText(std::uint32_t code) {
  switch (code) {
    case 0x80041001u: return L"The WMI call failed.";
    case 0x80041002u: return L"WMI found no such object.";
    case 0x80041003u: return L"WMI denied access.";
    case 0x80041004u: return L"A WMI provider failed.";
    case 0x80041005u: return L"WMI met a type mismatch.";
    case 0x80041006u: return L"WMI ran out of memory.";
    case 0x80041008u: return L"A parameter of the WMI call is not valid.";
    case 0x80041009u: return L"A WMI resource is not available.";
    case 0x8004100Au: return L"WMI met an internal, critical error.";
    case 0x8004100Cu: return L"The WMI operation is not supported.";
    case 0x8004100Eu: return L"The WMI namespace is not valid.";
    case 0x80041010u: return L"The WMI class is not valid.";
    case 0x80041011u: return L"The WMI provider is not registered.";
    case 0x80041013u: return L"A WMI provider could not be loaded.";
    case 0x80041014u: return L"A WMI component could not be initialised.";
    case 0x80041015u: return L"The connection to the WMI service failed.";
    case 0x80041016u: return L"The WMI operation is not valid.";
    case 0x80041017u: return L"The WMI query is not valid.";
    case 0x80041019u: return L"The WMI object already exists.";
    case 0x8004102Eu: return L"The WMI method is not valid.";
    case 0x80041032u: return L"The WMI call was cancelled.";
    case 0x80041033u: return L"The WMI service is shutting down.";
    case 0x80041045u: return L"The WMI service is too busy.";
    case 0x8004106Cu: return L"A WMI quota was exceeded.";
    default: return nullptr;
  }
}

// An entry that cannot even be put together (no memory) is lost like one that cannot be
// written: the callers are notification callbacks and the service's main function.
template <typename Make>
void Lossy(Make&& make) noexcept {
  try {
    make();
  } catch (...) {
  }
}

}  // namespace

std::wstring ErrorText(std::uint32_t code) {
  // A step that failed on its own check (a queue that never opened) has no Windows error.
  if (code == 0) return L"no Windows error";
  wchar_t hex[16];
  std::swprintf(hex, 16, L"0x%08X", code);
  if (const wchar_t* wmi = WmiErrorText(code)) return std::wstring(wmi) + L" (" + hex + L")";
  if ((code & 0xFFFFF000u) == 0x80041000u) return L"WMI error " + std::wstring(hex);
  std::wstring text;
  if (!platform::FormatSystemMessage(code, text)) return L"error " + std::wstring(hex);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return text + L" (" + hex + L")";
}

void PrinterProvisioned(const std::wstring& serial, const std::wstring& address, const std::wstring& port,
                        const std::wstring& queue, std::uint64_t msToReady) {
  // One decimal: "4.3".
  wchar_t seconds[32];
  std::swprintf(seconds, 32, L"%llu.%llu", static_cast<unsigned long long>(msToReady / 1000),
                static_cast<unsigned long long>(msToReady % 1000 / 100));
  // The port is made and the queue opens without the address; only the entry must not read
  // as if the address were empty.
  const std::wstring shown =
      address.empty() || address == L"0.0.0.0" ? L"not known (the USB-LAN driver reported none for this printer)" : address;
  Lossy([&] { Write(Message::PrinterProvisioned, {Serial(serial), shown, port, queue, seconds}); });
}

void BindingCompleted(const std::wstring& serial, const std::wstring& port, const std::wstring& queue) {
  Lossy([&] { Write(Message::BindingCompleted, {Serial(serial), port, queue}); });
}

void DriverUpgraded(const std::wstring& serial, const std::wstring& oldVersion, const std::wstring& newVersion) {
  Lossy([&] { Write(Message::DriverUpgraded, {Serial(serial), oldVersion, newVersion}); });
}

void PassWillBeRetried(const std::wstring& serial, const std::wstring& step, std::uint32_t error,
                       std::uint32_t secondsToNextAttempt) {
  Lossy([&] { Write(Message::PassWillBeRetried, {Serial(serial), step, ErrorText(error), Number(secondsToNextAttempt)}); });
}

void PrinterGivenUp(const std::wstring& serial, std::uint32_t attempts, const std::wstring& step,
                    std::uint32_t error) {
  Lossy([&] { Write(Message::PrinterGivenUp, {Serial(serial), Number(attempts), step, ErrorText(error)}); });
}

void PrinterCannotBeSetUp(const std::wstring& serial, const std::wstring& reason, const std::wstring& step,
                          std::uint32_t error) {
  Lossy([&] { Write(Message::PrinterCannotBeSetUp, {Serial(serial), reason, step, ErrorText(error)}); });
}

void WriteRefusedThroughLink(const std::wstring& path) {
  Lossy([&] {
    if (FirstReportOf(path)) Write(Message::WriteRefusedThroughLink, {path});
  });
}

void ForgetReportedLinks() {
  auto& links = Links();
  std::lock_guard lock(links.lock);
  links.paths.clear();
}

void CannotWatchForPrinters(std::uint32_t error) {
  Lossy([&] { Write(Message::CannotWatchForPrinters, {ErrorText(error)}); });
}

}  // namespace eventlog
