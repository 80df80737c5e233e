#pragma once
// How long the service lets a program it starts, or an answer it waits for, take before it
// gives up on it. A tool started in session 0 that shows a message box waits for a user who
// is never there: without a limit it would hold its printer's pass, and so the stop, for
// ever. The limits are generous (minutes): a slow machine installing a large driver must
// still finish.
#include <cstdint>

inline constexpr std::uint32_t kMinuteMs = 60 * 1000;

// The print UI adding a driver or installing a queue (rundll32 printui.dll,PrintUIEntry).
inline constexpr std::uint32_t kPrintUiLimitMs = 10 * kMinuteMs;
// pnputil adding the driver package to the driver store.
inline constexpr std::uint32_t kDriverStoreLimitMs = 10 * kMinuteMs;
// The driver's sample-card print through rundll32.
inline constexpr std::uint32_t kSampleCardLimitMs = 5 * kMinuteMs;
// A program on the console user's desktop becoming ready for input.
inline constexpr std::uint32_t kInputIdleLimitMs = 2 * kMinuteMs;
// A program that was ended (its whole job): until its handle is signalled.
inline constexpr std::uint32_t kTerminationLimitMs = 1 * kMinuteMs;
// The next row of a WMI query.
inline constexpr std::uint32_t kWmiAnswerLimitMs = 2 * kMinuteMs;

// A program the service started without saying which tool it is: the longest tool's limit.
inline constexpr std::uint32_t kDefaultToolLimitMs = kPrintUiLimitMs;

// The exit code a program ended for running too long is given (ERROR_TIMEOUT).
inline constexpr std::uint32_t kToolTimedOutExitCode = 1460;
// The exit code a program ended by the service's stop is given, and the error of a start
// refused once the stop has begun (ERROR_CANCELLED).
inline constexpr std::uint32_t kToolStoppedExitCode = 1223;
