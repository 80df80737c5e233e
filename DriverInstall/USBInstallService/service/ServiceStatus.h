#pragma once
#include <cstdint>

// Reports a state to the SCM with the service's fixed fields. A report SetServiceStatus
// refuses is made again, a few times: one lost report would leave the SCM with a state the
// service has left (a start pending for ever, which no stop control can reach; a stop pending
// whose dispatcher never returns). False when every attempt failed.
bool ReportServiceStatus(std::uint32_t state, std::uint32_t exitCode);

inline constexpr int kStatusReportAttempts = 3;
inline constexpr std::uint32_t kStatusReportRetryMs = 100;
