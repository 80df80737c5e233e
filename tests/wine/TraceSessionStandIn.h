#pragma once
// A trace session for the Wine suite. Wine's RegisterTraceGuidsW never calls a provider's
// control callback and its GetTraceEnableFlags answers 0, so no session can enable the
// provider there. The stand-in takes the controller's side only, in this process's import
// table: a registration is enabled at once, as a session already running enables a provider
// that registers ("RegisterTraceGuidsW function"); GetTraceLoggerHandle reads the logger
// from the WNODE_HEADER it is given; the level and the flags are the session's. Every
// TraceMessage call is checked against its documented form (pairs of pointer and length
// ended by a null pointer) and then made to Wine's own TraceMessageVa.
#include <cstdint>

namespace winetest {

struct TraceSessionFigures {
  std::uint64_t logger = 0;
  std::uint32_t messages = 0;             // TraceMessage calls
  std::uint32_t malformedMessages = 0;    // a pair with a null pointer and a length, or more than 8 pairs
  std::uint32_t foreignLoggerMessages = 0;  // on another logger than the session's
  std::uint32_t largestArguments = 0;     // the largest sum of argument lengths of one call
  std::uint32_t forwardedFailures = 0;    // calls Wine's TraceMessageVa refused
};

// Patches the imports of this executable; false when one of them is not found.
bool StartTraceSessionStandIn(std::uint32_t flags, std::uint8_t level);
bool TraceSessionStandInActive();
TraceSessionFigures TraceSessionStandInFigures();

}  // namespace winetest
