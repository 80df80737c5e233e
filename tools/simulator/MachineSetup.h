#pragma once
// Puts a scenario's starting state onto a simulated machine: files, drives, users, settings,
// spooler objects with their registry values, injected failures, the adapters plugged in
// from the start, and the printers' Bidi answers.
#include "platform/sim/machine.h"
#include "tools/simulator/Scenario.h"

namespace simulator {

void ApplyScenario(const Scenario& scenario, sim::Machine& machine);

// The settings file's path on the machine (below the common application-data folder).
std::wstring SettingsFilePath(sim::Machine& machine);
// The registry key of a Standard TCP/IP port, below HKEY_LOCAL_MACHINE.
std::wstring PortKeyPath(const std::wstring& portName);

}  // namespace simulator
