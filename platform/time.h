#pragma once
// Wall-clock time and sleeping. On the simulated machine both run on its clock.
#include <cstddef>
#include <cstdint>

namespace platform {

struct CalendarTime {
  int year = 0;
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 = Sunday
};

// The current time converted to local time (time() and localtime_s on Windows).
// False when the conversion fails.
bool GetLocalTimeNow(CalendarTime& out);

void Sleep(std::uint32_t milliseconds);

// Milliseconds since an arbitrary start, for measuring durations (GetTickCount64).
std::uint64_t GetTickCount64();

}  // namespace platform

namespace platform {
// asctime_s: "Www Mmm dd hh:mm:ss yyyy\n" into `buffer`; false when the fields are out of range
// or the buffer is too small.
bool FormatAscTime(const CalendarTime& time, char* buffer, std::size_t size);
}  // namespace platform
