#pragma once
#include <string>

// Runs one provisioning pass for a printer interface on the calling thread and returns when
// it is over: true when the printer is provisioned. `attempt` 0 is the pass of an arrival
// (on its notification thread); 1 to 3 are the later attempts after a failed pass.
bool ProvisionDevice(const std::wstring& path, int attempt = 0);
