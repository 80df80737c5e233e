#pragma once
#include <cstdint>
#include <string>

// What the worker tells its caller of a pass, for the later attempts and their event-log
// entries.
struct PassOutcome {
  std::uint64_t arrivalTickMs = 0;  // in: when the printer arrived (0: now); out: the time used
  std::wstring failedStep;          // out: where a failed pass stopped
  std::uint32_t error = 0;          // out: its Win32 error or HRESULT, 0 when it had none
};

// Runs one provisioning pass for a printer interface on the calling thread and returns when
// it is over: true when the printer is provisioned. `attempt` 0 is the pass of an arrival
// (on its notification thread); 1 to 3 are the later attempts after a failed pass.
bool ProvisionDevice(const std::wstring& path, int attempt = 0, PassOutcome* outcome = nullptr);
