#pragma once
// The calls of the simulated machine that check for an injected fault, by the name a
// scenario's `faults` give them ("CreateFileW", "IWbemClassObject::Put", ...).
#include <string_view>
#include <vector>

namespace simulator {

const std::vector<std::string_view>& SimulatedCalls();
bool IsSimulatedCall(std::string_view name);

}  // namespace simulator
