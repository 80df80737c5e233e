#pragma once
// The errors the sweep makes each simulated call fail with: a short table per kind of call,
// taken from the errors Windows documents for it (docs/simulator.md lists them). Each entry
// carries both the Win32 error (or the configuration manager's CONFIGRET) and the HRESULT,
// so whichever form the call reports, it fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sweep {

struct ErrorChoice {
  std::string name;  // as the replay line gives it: "access-denied", "rpc-unavailable", ...
  std::uint32_t error = 0;
  std::int32_t hresult = 0;
};

// The errors for `call`, the most telling first (a bounded sweep takes only that one).
const std::vector<ErrorChoice>& ErrorsFor(std::string_view call);
// The entry of that table named `name`; nullptr when the call has none by that name.
const ErrorChoice* FindError(std::string_view call, std::string_view name);

}  // namespace sweep
