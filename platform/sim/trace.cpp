#include "platform/trace.h"

#include "platform/sim/etw.h"
#include "platform/sim/machine.h"

namespace platform {

namespace {
sim::Etw& Etw() { return sim::Current().Get<sim::Etw>(); }
}

std::uint32_t RegisterTraceGuids(TraceControlCallback callback, void* context, const Guid& controlGuid,
                                 std::uint64_t* registrationHandle) {
  return Etw().Register(callback, context, controlGuid, registrationHandle);
}

std::uint64_t GetTraceLoggerHandle(void* buffer) {
  return buffer ? static_cast<sim::Etw::EnableBuffer*>(buffer)->logger : 0;
}

std::uint8_t GetTraceEnableLevel(std::uint64_t logger) { return Etw().Level(logger); }
std::uint32_t GetTraceEnableFlags(std::uint64_t logger) { return Etw().Flags(logger); }

std::uint32_t TraceMessage(std::uint64_t logger, std::uint32_t messageFlags, const Guid& messageGuid,
                           std::uint16_t messageNumber, std::span<const TraceArgument> arguments) {
  return Etw().Emit(logger, messageFlags, messageGuid, messageNumber, arguments);
}

}  // namespace platform
