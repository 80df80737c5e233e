#pragma once
// A picture of a run, drawn from its final state: one lane per plug with the milestones of
// its pass, the service's own states on a lane of their own, the injected faults where they
// struck, and a time axis in simulated seconds. Every mark carries data-kind, data-lane and
// data-time-ms attributes, so a program can read the picture back.
#include <nlohmann/json.hpp>
#include <string>

namespace simulator {

std::string RenderTimelineSvg(const nlohmann::json& finalState, const std::string& title);

}  // namespace simulator
