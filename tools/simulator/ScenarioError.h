#pragma once
// The one error an invalid scenario gets: the field it concerns (a path such as
// "machine.queues[1].port") and why it was refused.
#include <stdexcept>
#include <string>

namespace simulator {

class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string field, std::string reason)
      : std::runtime_error(field + ": " + reason), field_(std::move(field)), reason_(std::move(reason)) {}
  const std::string& field() const { return field_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string field_, reason_;
};

}  // namespace simulator
