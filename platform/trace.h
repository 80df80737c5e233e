#pragma once
// Event Tracing for Windows, classic provider: registration, enable information, TraceMessage.
#include <cstdint>
#include <span>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kWmiEnableEvents = 4;
inline constexpr std::uint32_t kWmiDisableEvents = 5;

inline constexpr std::uint32_t kTraceMessageSequence = 0x01;
inline constexpr std::uint32_t kTraceMessageGuid = 0x02;
inline constexpr std::uint32_t kTraceMessageTimestamp = 0x08;
inline constexpr std::uint32_t kTraceMessageSystemInfo = 0x20;

// (requestCode, context, inOutBufferSize, buffer) -> Win32 code. Runs on a platform thread.
using TraceControlCallback = std::uint32_t (*)(std::uint32_t, void*, std::uint32_t*, void*);

// One argument of TraceMessage: a pointer and a byte length.
struct TraceArgument {
  const void* data;
  std::uint32_t size;
};

// At most this many arguments per event (the call is variadic on Windows).
inline constexpr std::size_t kMaxTraceArguments = 8;

std::uint32_t RegisterTraceGuids(TraceControlCallback callback, void* context, const Guid& controlGuid,
                                 std::uint64_t* registrationHandle);
std::uint64_t GetTraceLoggerHandle(void* buffer);
std::uint8_t GetTraceEnableLevel(std::uint64_t logger);
std::uint32_t GetTraceEnableFlags(std::uint64_t logger);
std::uint32_t TraceMessage(std::uint64_t logger, std::uint32_t messageFlags, const Guid& messageGuid,
                           std::uint16_t messageNumber, std::span<const TraceArgument> arguments);

}  // namespace platform
