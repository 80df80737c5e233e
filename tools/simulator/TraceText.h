#pragma once
// Decoded trace events for the progress output and the final state.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/sim/etw.h"

namespace simulator {

// "[120 ms] Provisioning 16 TRACE_MAIN: text"; times after `startMs`.
std::string TraceLine(const sim::TraceRecord& record, std::uint64_t startMs);
nlohmann::json TraceJson(const sim::TraceRecord& record, std::uint64_t startMs);
const char* FlagName(std::uint32_t flag);

}  // namespace simulator
