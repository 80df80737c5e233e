/*
 * Registers an event trace provider, reads a session's enable settings and writes trace messages.
 * RegisterTraceGuids stores the caller's callback and registers a thunk, which the system calls
 * when a session enables or disables the provider. From the buffer passed along,
 * GetTraceLoggerHandle gets the logger handle that the level, flags and message calls take.
 */
#include "platform/win32/windows_clean.h"
#include "platform/win32/guid.h"
#include <evntrace.h>

#include "platform/win32/undef_sdk_names.h"

#include "platform/trace.h"

namespace platform {

namespace {
using win32::ToGuid;

// One slot for the whole process: a later registration replaces the callback for earlier ones too.
TraceControlCallback g_callback = nullptr;

ULONG WINAPI ControlCallbackThunk(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize, PVOID buffer) {
  // ULONG and uint32_t are distinct types of equal size, so the size goes through a local and is
  // copied back after the call.
  std::uint32_t size = bufferSize ? *bufferSize : 0;
  ULONG result = g_callback(static_cast<std::uint32_t>(requestCode), context, &size, buffer);
  if (bufferSize) *bufferSize = size;
  return result;
}
}  // namespace

std::uint32_t RegisterTraceGuids(TraceControlCallback callback, void* context, const Guid& controlGuid,
                                 std::uint64_t* registrationHandle) {
  // Must be set before registering, because the system can call the thunk before
  // RegisterTraceGuidsW returns.
  g_callback = callback;
  GUID control = ToGuid(controlGuid);
  TRACE_GUID_REGISTRATION registration{&control, nullptr};
  TRACEHANDLE handle = 0;
  ULONG result = ::RegisterTraceGuidsW(&ControlCallbackThunk, context, &control, 1, &registration, nullptr,
                                       nullptr, &handle);
  *registrationHandle = handle;
  return result;
}

std::uint64_t GetTraceLoggerHandle(void* buffer) { return ::GetTraceLoggerHandle(buffer); }
std::uint8_t GetTraceEnableLevel(std::uint64_t logger) { return ::GetTraceEnableLevel(logger); }
std::uint32_t GetTraceEnableFlags(std::uint64_t logger) { return ::GetTraceEnableFlags(logger); }

std::uint32_t TraceMessage(std::uint64_t logger, std::uint32_t messageFlags, const Guid& messageGuid,
                           std::uint16_t messageNumber, std::span<const TraceArgument> a) {
  const GUID guid = ToGuid(messageGuid);
  // TraceMessage is variadic: (pointer, length) pairs ended by a null pointer and 0.
  auto p = [&](std::size_t i) { return i < a.size() ? a[i].data : nullptr; };
  // Variadic arguments are not converted to a parameter type, so the length must already be a
  // size_t. With two arguments, p(2) and n(2) give null and 0 and end the list there; arguments
  // past the eighth are not sent.
  auto n = [&](std::size_t i) { return static_cast<std::size_t>(i < a.size() ? a[i].size : 0); };
  return ::TraceMessage(logger, messageFlags, &guid, messageNumber, p(0), n(0), p(1), n(1), p(2), n(2), p(3), n(3),
                        p(4), n(4), p(5), n(5), p(6), n(6), p(7), n(7), nullptr, std::size_t{0});
}

}  // namespace platform
