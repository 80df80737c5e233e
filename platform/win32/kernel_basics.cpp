/*
 * Supplies basic system services: last error, handles, time and text conversion. GetLocalTimeNow
 * fills a CalendarTime with full years and months from 1, and FormatAscTime takes those offsets
 * off again before printing. Each text converter calls the system twice, once for the length and
 * once to fill the string.
 */
#include "platform/win32/windows_clean.h"
#include <shlwapi.h>

#include <ctime>

#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/process_info.h"
#include "platform/time.h"
#include "platform/unique_handle.h"

namespace platform {

std::uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(std::uint32_t error) { ::SetLastError(error); }
std::uint32_t GetCurrentThreadId() { return ::GetCurrentThreadId(); }
bool CloseHandle(Handle h) { return ::CloseHandle(h) != FALSE; }

std::wstring GetModuleFileName() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

bool GetLocalTimeNow(CalendarTime& out) {
  __time64_t now = _time64(nullptr);
  struct tm local {};
  if (_localtime64_s(&local, &now) != 0) return false;
  // tm counts years from 1900 and months from 0: tm_year 125 and tm_mon 0 become 2025 and 1.
  out = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
         local.tm_min,         local.tm_sec,     local.tm_wday};
  return true;
}

bool FormatAscTime(const CalendarTime& t, char* buffer, std::size_t size) {
  struct tm value {};
  value.tm_year = t.year - 1900;
  value.tm_mon = t.month - 1;
  value.tm_mday = t.day;
  value.tm_hour = t.hour;
  value.tm_min = t.minute;
  value.tm_sec = t.second;
  value.tm_wday = t.weekday;
  // Needs room for 26 characters; the text ends in a newline. The weekday is printed as given, not
  // worked out from the date.
  return asctime_s(buffer, size, &value) == 0;
}

void Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }
std::uint64_t GetTickCount64() { return ::GetTickCount64(); }

std::string WideToAnsi(std::wstring_view text, std::uint32_t codePage) {
  // The system rejects a length of 0, so empty text is answered here.
  if (text.empty()) return {};
  // The explicit length allows a view without a terminator and keeps the terminator out of n. If
  // this query fails, n is 0 and the result is empty.
  int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring AnsiToWide(std::string_view text, std::uint32_t codePage) {
  if (text.empty()) return {};
  // n counts wchar_t units, not bytes: a two-byte UTF-8 letter gives 1.
  int n = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace platform
