#include "platform/sim/contracts.h"

#include <cstdio>
#include <utility>

#include "platform/sim/machine.h"

namespace sim {

void Contracts::Violate(std::string rule, std::string detail) {
  std::fprintf(stderr, "Windows contract broken: %s%s%s%s\n", rule.c_str(), detail.empty() ? "" : " (",
               detail.c_str(), detail.empty() ? "" : ")");
  std::lock_guard lock(mutex_);
  violations_.push_back({std::move(rule), std::move(detail)});
}

std::vector<ContractViolation> Contracts::Violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

std::vector<ContractViolation> Contracts::Take() {
  std::lock_guard lock(mutex_);
  return std::exchange(violations_, {});
}

void ViolateContract(std::string rule, std::string detail) {
  Current().contracts().Violate(std::move(rule), std::move(detail));
}

}  // namespace sim
