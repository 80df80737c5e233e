#include "platform/sim/faults.h"

#include "platform/text.h"

namespace sim {

void Faults::Inject(std::string call, Fault fault) {
  std::lock_guard lock(mutex_);
  rules_.push_back({std::move(call), std::move(fault)});
}

void Faults::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  actions_.clear();
}

void Faults::BeforeCall(std::string call, std::wstring subject, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.push_back({std::move(call), std::move(subject), std::move(action)});
}

std::optional<Fault> Faults::Check(std::string_view call, std::wstring_view subject) {
  const std::wstring upperSubject = platform::ToUpperAscii(subject);
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    for (auto it = actions_.begin(); it != actions_.end(); ++it)
      if (it->call == call && upperSubject.find(platform::ToUpperAscii(it->subject)) != std::wstring::npos) {
        action = std::move(it->run);
        actions_.erase(it);
        break;
      }
  }
  if (action) action();
  std::lock_guard lock(mutex_);
  bool counted = false;
  for (auto& [name, n] : counts_)
    if (name == call) {
      ++n;
      counted = true;
    }
  if (!counted) counts_.emplace_back(std::string(call), 1);
  if (logging_) log_.push_back({std::string(call), std::wstring(subject)});

  for (auto& rule : rules_) {
    if (rule.call != call || rule.fault.times == 0) continue;
    if (!rule.fault.subject.empty() &&
        upperSubject.find(platform::ToUpperAscii(rule.fault.subject)) == std::wstring::npos)
      continue;
    if (rule.fault.skip > 0) {
      --rule.fault.skip;
      continue;
    }
    if (rule.fault.times > 0) --rule.fault.times;
    return rule.fault;
  }
  return std::nullopt;
}

int Faults::CallCount(std::string_view call) const {
  std::lock_guard lock(mutex_);
  for (auto& [name, n] : counts_)
    if (name == call) return n;
  return 0;
}

std::vector<std::pair<std::string, int>> Faults::CallCounts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void Faults::StartCallLog() {
  std::lock_guard lock(mutex_);
  logging_ = true;
}

std::vector<Faults::LoggedCall> Faults::CallLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace sim
