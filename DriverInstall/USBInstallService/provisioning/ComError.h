#pragma once
// The COM error exception of the provisioning operations: raised where a string cannot be
// allocated or a spooler record lacks a field the logic relies on. The provisioning steps do
// not catch it.
#include <cstdint>
#include <stdexcept>

class ComError : public std::runtime_error {
 public:
  explicit ComError(std::int32_t hr) : std::runtime_error("COM error"), hresult_(hr) {}
  std::int32_t hresult() const { return hresult_; }

 private:
  std::int32_t hresult_;
};
