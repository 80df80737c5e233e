#pragma once
// Entries in the Windows Application log, for the people who run the service on many PCs and
// look in Event Viewer first: one entry per outcome an administrator acts on, never one per
// trace event. The texts live in the message file linked into the executable
// (diagnostics/EventMessages.mc); an entry carries only its identifier and its inserts.
// None of the functions below throws or fails the caller: an entry that cannot be made or
// written is lost (traced as Utility 90 or 91), and only that entry.
#include <array>
#include <cstdint>
#include <string>

namespace eventlog {

inline constexpr wchar_t kSourceName[] = L"ArdenCardPrinterUSBInstall";

// What an insert holds in place of a "%" Event Viewer would read as an insertion code: the
// fullwidth percent sign.
inline constexpr wchar_t kPercentInInsert = L'\uFF05';

// The identifiers as the message compiler makes them: the severity in the top two bits, the
// number Event Viewer shows in the low sixteen.
enum class Message : std::uint32_t {
  PrinterProvisioned = 0x40000000u | 1001,
  BindingCompleted = 0x40000000u | 1002,
  DriverUpgraded = 0x40000000u | 1003,
  PassWillBeRetried = 0x80000000u | 2001,
  PrinterGivenUp = 0xC0000000u | 3001,
  WriteRefusedThroughLink = 0xC0000000u | 3002,
  CannotWatchForPrinters = 0xC0000000u | 3003,
  PrinterCannotBeSetUp = 0xC0000000u | 3004,
};

struct MessageInfo {
  Message id;
  const char* symbolicName;  // as in the message file
  std::uint16_t type;        // EVENTLOG_*_TYPE
  int inserts;               // %1 .. %n
};
extern const std::array<MessageInfo, 8> kMessages;

// Information: a printer has a port and a queue of its own; `msToReady` runs from its arrival
// to the moment its queue opened. An empty `address` or "0.0.0.0" (the USB-LAN driver did not
// know it) is said to be unknown.
void PrinterProvisioned(const std::wstring& serial, const std::wstring& address, const std::wstring& port,
                        const std::wstring& queue, std::uint64_t msToReady);
// Information: a printer found with its port only got the rest of its binding.
void BindingCompleted(const std::wstring& serial, const std::wstring& port, const std::wstring& queue);
// Information: the driver package below the service's folder replaced an older driver.
void DriverUpgraded(const std::wstring& serial, const std::wstring& oldVersion, const std::wstring& newVersion);
// Warning: a pass failed at `step` with `error` (Win32 or HRESULT); the next attempt runs
// `secondsToNextAttempt` from now.
void PassWillBeRetried(const std::wstring& serial, const std::wstring& step, std::uint32_t error,
                       std::uint32_t secondsToNextAttempt);
// Error: the quick attempts for a printer (its pass and the later attempts after 15 s, 1 min
// and 5 min; `attempts` in all) failed, the last at `step` with `error`. The service goes on
// trying every 30 minutes while the printer stays attached.
void PrinterGivenUp(const std::wstring& serial, std::uint32_t attempts, const std::wstring& step,
                    std::uint32_t error);
// Error: a failure no attempt can cure (`reason`): the service does not try again.
void PrinterCannotBeSetUp(const std::wstring& serial, const std::wstring& reason, const std::wstring& step,
                          std::uint32_t error);
// Error: a write was refused because a link was found on its path. Each path (without regard
// to case) is reported once until ForgetReportedLinks, which the service calls as it starts.
void WriteRefusedThroughLink(const std::wstring& path);
void ForgetReportedLinks();
// Error: the subscription to printer arrivals failed; no printer is provisioned until restart.
void CannotWatchForPrinters(std::uint32_t error);

// The text of a Win32 error or HRESULT with its code, "Access is denied. (0x00000005)": the
// service's own for the WMI codes it can meet, else the system's; the code alone ("error
// 0x...", "WMI error 0x...") when neither has one, and "no Windows error" for 0.
std::wstring ErrorText(std::uint32_t code);

}  // namespace eventlog
