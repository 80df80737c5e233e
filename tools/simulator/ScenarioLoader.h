#pragma once
// Reads a scenario from its JSON text. An invalid scenario throws ScenarioError naming the
// first field found wrong and why; a scenario that loads is complete and consistent (every
// adapter a step names exists, the timeline runs forward in time).
#include <string>

#include "tools/simulator/Scenario.h"
#include "tools/simulator/ScenarioError.h"

namespace simulator {

Scenario LoadScenario(const std::string& jsonText);

}  // namespace simulator
