#include "tools/simulator/DuplicateKeyCheck.h"

#include "tools/simulator/JsonFields.h"

namespace simulator {

bool DuplicateKeyCheck::operator()(int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
  using Event = nlohmann::json::parse_event_t;
  switch (event) {
    case Event::object_start:
    case Event::array_start:
      frames_.push_back({event == Event::array_start, ChildPath(), {}, {}, 0});
      break;
    case Event::key: {
      auto& frame = frames_.back();
      frame.lastKey = parsed.get<std::string>();
      if (!frame.keys.insert(frame.lastKey).second)
        throw ScenarioError(ChildPath(), "is given twice in the same object; only one can count");
      break;
    }
    case Event::object_end:
    case Event::array_end:
      frames_.pop_back();
      [[fallthrough]];
    case Event::value:
      // A finished element moves its array on to the next index.
      if (!frames_.empty() && frames_.back().isArray) ++frames_.back().index;
      break;
  }
  return true;
}

std::string DuplicateKeyCheck::ChildPath() const {
  if (frames_.empty()) return "";
  const auto& frame = frames_.back();
  if (frame.isArray) return ElementPath(frame.path, frame.index);
  return frame.path.empty() ? frame.lastKey : frame.path + "." + frame.lastKey;
}

}  // namespace simulator
