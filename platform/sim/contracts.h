#pragma once
// Broken Windows contracts. Where Windows documents a "must not" (a call from the wrong
// thread, a deadlock, a refused order), the simulated machine reports the breach here instead
// of forgiving it: the message names the rule, goes to standard error at once, and stays on
// the machine so the test or the simulator run that broke it fails.
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct ContractViolation {
  std::string rule;    // the rule, as the Windows documentation states it
  std::string detail;  // what the caller did
};

class Contracts {
 public:
  // Records and prints "Windows contract broken: <rule> (<detail>)".
  void Violate(std::string rule, std::string detail = {});
  std::vector<ContractViolation> Violations() const;
  // Hands the recorded breaches to a test that provoked them on purpose.
  std::vector<ContractViolation> Take();

 private:
  mutable std::mutex mutex_;
  std::vector<ContractViolation> violations_;
};

// Reports a breach on the current machine.
void ViolateContract(std::string rule, std::string detail = {});

}  // namespace sim
