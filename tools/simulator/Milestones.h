#pragma once
// The story of each provisioning pass for the progress output: the moments a support engineer
// asks about (address known, port made, values written, queue ready, post-install done, the
// outcome, the attempts after a failure), told from the decoded trace events as they arrive.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace simulator {

class PassMilestones {
 public:
  // One decoded trace event (as the final state's `trace` holds it, with its thread); returns
  // the progress lines it completes, each "[<ms> ms]   printer "<serial>": <milestone>".
  std::vector<std::string> Feed(const nlohmann::json& event);

 private:
  struct Pass {
    std::string serial;
    std::string portName;
    bool address = false, portAsked = false, port = false, values = false, queue = false, postInstall = false;
  };
  std::map<int, Pass> open_;  // by thread: a pass runs on the thread its arrival came on
};

}  // namespace simulator
