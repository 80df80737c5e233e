#pragma once
// The Windows event log: RegisterEventSourceW, ReportEventW, DeregisterEventSource, and
// FormatMessageW for the system's text of an error code.
#include <cstdint>
#include <span>
#include <string>

namespace platform {

inline constexpr std::uint16_t kEventlogErrorType = 0x0001;
inline constexpr std::uint16_t kEventlogWarningType = 0x0002;
inline constexpr std::uint16_t kEventlogInformationType = 0x0004;

// The longest insert string ReportEventW takes, in characters.
inline constexpr std::size_t kMaxEventStringLength = 31839;

inline constexpr std::uint32_t kErrorMrMidNotFound = 317;

// An event source handle (HANDLE from RegisterEventSourceW; not a kernel handle: only
// DeregisterEventSource closes it).
struct EventSourceTag;
using EventSource = EventSourceTag*;

// On the local machine. Null on failure, last error set.
EventSource RegisterEventSource(const std::wstring& sourceName);
// One entry: no user SID, no raw data. False on failure, last error set.
bool ReportEvent(EventSource source, std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                 std::span<const std::wstring> strings);
bool DeregisterEventSource(EventSource source);

// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, language neutral. False with
// the last error set (ERROR_MR_MID_NOT_FOUND for a code the system has no text for).
bool FormatSystemMessage(std::uint32_t code, std::wstring& text);

}  // namespace platform
