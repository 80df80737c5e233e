#include "platform/sim/processes.h"

#include <utility>

#include "platform/text.h"

namespace sim {

void Processes::RegisterProgram(std::wstring imageName, Program program) {
  std::lock_guard lock(mutex_);
  programs_.emplace_back(std::move(imageName), std::move(program));
}

std::optional<Processes::Program> Processes::FindProgram(const std::wstring& imageName) const {
  std::lock_guard lock(mutex_);
  for (auto& [name, program] : programs_)
    if (platform::EqualsIgnoreCase(name, imageName)) return program;
  return std::nullopt;
}

std::optional<Processes::Program> Processes::ReplaceProgram(const std::wstring& imageName, Program program) {
  std::lock_guard lock(mutex_);
  for (auto& [name, existing] : programs_)
    if (platform::EqualsIgnoreCase(name, imageName)) return std::exchange(existing, std::move(program));
  programs_.emplace_back(imageName, std::move(program));
  return std::nullopt;
}

void Processes::Record(ProgramRun run) {
  std::lock_guard lock(mutex_);
  runs_.push_back(std::move(run));
}

std::vector<ProgramRun> Processes::Runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

}  // namespace sim
