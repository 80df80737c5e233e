#pragma once
#include <cstdint>

// Reports a state to the SCM with the service's fixed fields; the result is ignored.
void ReportServiceStatus(std::uint32_t state, std::uint32_t exitCode);
