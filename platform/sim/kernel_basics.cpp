// The simulated machine's answers to the small kernel calls: last error, thread ids,
// handles, module name, time and code-page conversion.
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/process_info.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry.h"
#include "platform/time.h"
#include "platform/unique_handle.h"

namespace platform {

namespace {
thread_local std::uint32_t t_lastError = 0;
thread_local std::uint32_t t_threadId = 0;
thread_local std::uint64_t t_threadIdGeneration = 0;  // of the machine that gave t_threadId
}  // namespace

std::uint32_t GetLastError() { return t_lastError; }
void SetLastError(std::uint32_t error) { t_lastError = error; }

std::uint32_t GetCurrentThreadId() {
  if (!sim::HasCurrent()) {
    // Outside any machine (a test of plain code): any stable number does.
    static std::atomic<std::uint32_t> next{0x8000};
    if (t_threadIdGeneration != ~0ull) {
      t_threadId = next.fetch_add(4);
      t_threadIdGeneration = ~0ull;
    }
    return t_threadId;
  }
  auto& machine = sim::Current();
  if (t_threadIdGeneration != machine.Generation()) {
    t_threadId = machine.NextThreadId();
    t_threadIdGeneration = machine.Generation();
  }
  return t_threadId;
}

bool CloseHandle(Handle h) {
  if (sim::InjectedFault("CloseHandle")) return false;
  // The pseudo handles of the current process and thread: closing them has no effect.
  const auto value = reinterpret_cast<std::uintptr_t>(h);
  if (value == ~std::uintptr_t{0} || value == ~std::uintptr_t{1}) return true;
  auto& handles = sim::Current().handles();
  const auto object = handles.GetObject(h);
  if (!object) {
    sim::ViolateContract("CloseHandle: hObject must be a valid handle to an open object (a handle closed twice is not)",
                         "CloseHandle(" + std::to_string(value) + ") on a handle that is not open");
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (std::dynamic_pointer_cast<sim::RegistryKeyObject>(object)) {
    // CloseHandle leaves a registry key open and reports no error.
    sim::ViolateContract("Do not use the CloseHandle function to close a handle to an open registry key; use RegCloseKey",
                         "CloseHandle on an open registry key");
    return true;
  }
  if (handles.HasPendingWait(h))
    sim::ViolateContract(
        "RegisterWaitForSingleObject: if this handle is closed while the wait is still pending, the function's "
        "behavior is undefined",
        "CloseHandle on a handle a registered wait still waits on; unregister the wait first");
  handles.Close(h);
  return true;
}

std::wstring GetModuleFileName() {
  if (sim::InjectedFault("GetModuleFileNameW")) return {};
  std::wstring path = sim::Current().modulePath;
  if (path.size() >= 260) {
    SetLastError(kErrorInsufficientBuffer);
    return path.substr(0, 259);
  }
  return path;
}

bool GetLocalTimeNow(CalendarTime& out) {
  if (sim::InjectedFault("localtime_s")) return false;
  auto& clock = sim::Current().clock();
  const std::int64_t seconds =
      static_cast<std::int64_t>(clock.NowMs() / 1000) + std::int64_t{clock.timeZoneOffsetMinutes} * 60;
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  out.hour = static_cast<int>(rem / 3600);
  out.minute = static_cast<int>(rem % 3600 / 60);
  out.second = static_cast<int>(rem % 60);
  out.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from days since the epoch (Howard Hinnant's algorithm).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.year = static_cast<int>(yoe + era * 400 + (out.month <= 2 ? 1 : 0));
  return true;
}

bool FormatAscTime(const CalendarTime& t, char* buffer, std::size_t size) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (sim::InjectedFault("asctime_s")) return false;
  if (!buffer || size < 26 || t.weekday < 0 || t.weekday > 6 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > 31 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60 ||
      t.year < 1900 || t.year > 9999)
    return false;
  std::snprintf(buffer, size, "%s %s %02d %02d:%02d:%02d %04d\n", kDays[t.weekday], kMonths[t.month - 1], t.day,
                t.hour, t.minute, t.second, t.year);
  return true;
}

void Sleep(std::uint32_t milliseconds) { sim::Current().clock().Sleep(milliseconds); }

std::uint64_t GetTickCount64() { return sim::Current().clock().NowMs(); }

// The simulated machine's ANSI code page is Windows-1252's ASCII and Latin-1 range;
// characters outside it become '?', as WideCharToMultiByte's default character.
std::string WideToAnsi(std::wstring_view text, std::uint32_t) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<std::uint32_t>(c) < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

std::wstring AnsiToWide(std::string_view text, std::uint32_t) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace platform
