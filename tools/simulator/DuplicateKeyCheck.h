#pragma once
// nlohmann::json keeps only the last of two equal keys in an object; a scenario that gives a
// field twice would silently lose the first. This parser callback refuses it instead, with a
// ScenarioError naming the field ("machine.queues[1].port").
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace simulator {

class DuplicateKeyCheck {
 public:
  bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed);

 private:
  struct Frame {
    bool isArray;
    std::string path;
    std::set<std::string> keys;
    std::string lastKey;
    std::size_t index;
  };
  // The path of the value that comes next in the innermost object or array.
  std::string ChildPath() const;
  std::vector<Frame> frames_;
};

}  // namespace simulator
