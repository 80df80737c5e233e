/*
 * Writes to the Windows event log and looks up system error texts. A source from
 * RegisterEventSource goes to each ReportEvent call and is given up with DeregisterEventSource.
 */
#include "platform/win32/windows_clean.h"

#include <vector>

#include "platform/win32/undef_sdk_names.h"

#include "platform/event_log.h"

namespace platform {

EventSource RegisterEventSource(const std::wstring& sourceName) {
  return reinterpret_cast<EventSource>(::RegisterEventSourceW(nullptr, sourceName.c_str()));
}

bool ReportEvent(EventSource source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                 std::span<const std::wstring> strings) {
  // The system wants an array of bare pointers. They borrow from strings, which has to stay
  // unchanged until the call returns.
  std::vector<LPCWSTR> pointers;
  for (const auto& s : strings) pointers.push_back(s.c_str());
  return ::ReportEventW(reinterpret_cast<HANDLE>(source), type, category, eventId, nullptr,
                        static_cast<WORD>(pointers.size()), 0, pointers.empty() ? nullptr : pointers.data(),
                        nullptr) != FALSE;
}

bool DeregisterEventSource(EventSource source) {
  return ::DeregisterEventSource(reinterpret_cast<HANDLE>(source)) != FALSE;
}

bool FormatSystemMessage(std::uint32_t code, std::wstring& text) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system writes a pointer to its own memory into buffer, hence the odd
  // cast and the LocalFree. IGNORE_INSERTS leaves sequences such as %1 as they are, since no
  // arguments are supplied.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length == 0) return false;
  text.assign(buffer, length);
  ::LocalFree(buffer);
  return true;
}

}  // namespace platform
