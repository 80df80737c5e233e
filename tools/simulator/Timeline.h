#pragma once
// Runs a scenario from start to end on a fresh simulated machine and returns its final
// state. Progress lines (the steps and the decoded trace as it is recorded) go to `progress`.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/simulator/Scenario.h"

namespace simulator {

using ProgressSink = std::function<void(const std::string& line)>;

nlohmann::json RunScenario(const Scenario& scenario, const ProgressSink& progress);

}  // namespace simulator
