#pragma once
#include <cstdint>

namespace diag {
// Registers the trace provider; called once by the process entry before the dispatcher
// starts. Never unregistered. Failure is silent: the flags stay 0 and nothing is emitted.
void RegisterTraceProvider();

// The provider's control callback: enable and disable requests of trace sessions.
std::uint32_t TraceControlCallback(std::uint32_t requestCode, void* context, std::uint32_t* bufferSize,
                                   void* buffer);
}  // namespace diag
