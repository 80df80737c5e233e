#pragma once
// The readers of a scenario's parts; ScenarioLoader.cpp puts them together.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/simulator/JsonFields.h"
#include "tools/simulator/Scenario.h"

namespace simulator {

MachineState ReadMachine(const nlohmann::json* value, const std::string& path);
std::vector<AdapterEntry> ReadAdapters(const nlohmann::json* value, const std::string& path);
std::vector<TimelineStep> ReadTimeline(const nlohmann::json* value, const std::string& path,
                                       const std::vector<AdapterEntry>& adapters);

}  // namespace simulator
