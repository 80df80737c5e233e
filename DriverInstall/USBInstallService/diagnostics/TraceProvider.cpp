#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/trace.h"

namespace diag {

TraceControlRecord g_traceControl;

namespace {
constexpr std::uint32_t kMessageFlags = platform::kTraceMessageSequence | platform::kTraceMessageGuid |
                                        platform::kTraceMessageTimestamp | platform::kTraceMessageSystemInfo;
static_assert(kMessageFlags == 0x2B);
}  // namespace

void RegisterTraceProvider() {
  g_traceControl.initialised.store(&g_traceControl);
  g_traceControl.logger.store(0);
  g_traceControl.level.store(0);
  g_traceControl.flags.store(0);
  std::uint64_t registration = 0;
  platform::RegisterTraceGuids(&TraceControlCallback, &g_traceControl, ControlGuid(), &registration);
  g_traceControl.registration.store(registration);
}

std::uint32_t TraceControlCallback(std::uint32_t requestCode, void* context, std::uint32_t* bufferSize,
                                   void* buffer) {
  auto* control = static_cast<TraceControlRecord*>(context);
  if (bufferSize) *bufferSize = 0;
  std::uint64_t logger = 0;
  std::uint8_t level = 0;
  std::uint32_t flags = 0;
  switch (requestCode) {
    case platform::kWmiEnableEvents:
      logger = platform::GetTraceLoggerHandle(buffer);
      level = platform::GetTraceEnableLevel(logger);
      flags = platform::GetTraceEnableFlags(logger);
      break;
    case platform::kWmiDisableEvents:
      break;
    default:
      return platform::kErrorInvalidParameter;
  }
  control->level.store(level);
  control->flags.store(flags);
  control->logger.store(logger);
  return 0;
}

void SendTraceMessage(TraceGroup group, std::uint16_t number, std::span<const platform::TraceArgument> args) {
  platform::TraceMessage(g_traceControl.logger.load(std::memory_order_relaxed), kMessageFlags, MessageGuid(group),
                         number, args);
}

}  // namespace diag
