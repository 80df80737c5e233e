#pragma once
// Parts of the final state beyond the machine's usual ones: what the service left open on the
// configuration manager at the end, and the bytes of the files the scenario asks about.
#include <nlohmann/json.hpp>

#include "platform/sim/machine.h"
#include "tools/simulator/Scenario.h"

namespace simulator {

// `openDeviceEntries` (device-interface handles still open) and `openNotifications`
// (notification registrations not unregistered).
void AddOpenEntries(sim::Machine& machine, nlohmann::json& state);

// `files`: for each path of the request, whether it exists and its bytes.
void AddReportedFiles(sim::Machine& machine, const ReportRequest& request, nlohmann::json& state);

}  // namespace simulator
