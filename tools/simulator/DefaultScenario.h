#pragma once
// The scenario the simulator runs when it is given none: two printers plugged in one after
// the other, the first with an address at once, the second behind an adapter that needs a
// reset first; a settings file asking for the dashboard and a sample card; a console user.
#include <string>

namespace simulator {

const std::string& DefaultScenarioText();

}  // namespace simulator
