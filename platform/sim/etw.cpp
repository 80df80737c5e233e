#include "platform/sim/etw.h"

#include <thread>

#include "platform/process_info.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_run.h"

namespace sim {

Etw::Etw(Machine& machine) : machine_(machine), runs_(machine.Get<ProcessRuns>()) {
  onEnd_ = runs_.OnEnd([this](ProcessRun& run, const std::vector<std::uint32_t>&) {
    std::lock_guard lock(mutex_);
    if (providerRun_ != &run) return;
    callback_ = nullptr;
    context_ = nullptr;
    providerRun_ = nullptr;
  });
}

Etw::~Etw() { runs_.RemoveOnEnd(onEnd_); }

std::uint32_t Etw::Register(platform::TraceControlCallback callback, void* context, const platform::Guid& guid,
                            std::uint64_t* handle) {
  if (auto fault = InjectedFault("RegisterTraceGuidsW")) return fault->error;
  std::uint64_t wanting = 0;
  {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    context_ = context;
    controlGuid_ = guid;
    providerRun_ = RunOfCallingThread();
    *handle = 0x5EED;
    for (const auto& s : sessions_)
      if (s.active) wanting = s.logger;
  }
  // As on Windows, a provider that registers while a session has it enabled is enabled
  // during the registration, so the events right after it are recorded.
  if (wanting) SendControl(platform::kWmiEnableEvents, wanting);
  return 0;
}

bool Etw::ProviderRegistered() const {
  std::lock_guard lock(mutex_);
  return callback_ != nullptr;
}

std::uint32_t Etw::SendControl(std::uint32_t requestCode, std::uint64_t logger) {
  platform::TraceControlCallback callback;
  void* context;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
    context = context_;
  }
  if (!callback) return platform::kErrorInvalidParameter;
  EnableBuffer buffer{logger};
  std::uint32_t size = sizeof buffer;
  std::uint32_t result = 0;
  Current().clock().RunInCreatorsStead([&] { result = callback(requestCode, context, &size, &buffer); });
  return result;
}

std::uint64_t Etw::StartSession(std::uint32_t flags, std::uint8_t level) {
  std::uint64_t logger;
  {
    std::lock_guard lock(mutex_);
    logger = ++nextLogger_;
    sessions_.push_back({logger, flags, level, true});
  }
  SendControl(platform::kWmiEnableEvents, logger);
  return logger;
}

void Etw::StopSession(std::uint64_t logger) {
  {
    std::lock_guard lock(mutex_);
    for (auto& s : sessions_)
      if (s.logger == logger) s.active = false;
  }
  SendControl(platform::kWmiDisableEvents, logger);
}

std::uint8_t Etw::Level(std::uint64_t logger) const {
  std::lock_guard lock(mutex_);
  for (auto& s : sessions_)
    if (s.logger == logger) return s.level;
  return 0;
}

std::uint32_t Etw::Flags(std::uint64_t logger) const {
  std::lock_guard lock(mutex_);
  for (auto& s : sessions_)
    if (s.logger == logger) return s.flags;
  return 0;
}

std::uint32_t Etw::Emit(std::uint64_t logger, std::uint32_t flags, const platform::Guid& guid, std::uint16_t number,
                        std::span<const platform::TraceArgument> args) {
  if (auto fault = InjectedFault("TraceMessage")) return fault->error;
  TraceRecord record;
  record.logger = logger;
  record.messageFlags = flags;
  record.messageGuid = guid;
  record.messageNumber = number;
  for (auto& a : args) {
    auto* p = static_cast<const std::uint8_t*>(a.data);
    record.arguments.emplace_back(p, p + a.size);
  }
  record.threadId = platform::GetCurrentThreadId();
  record.timeMs = machine_.clock().NowMs();
  {
    std::lock_guard lock(mutex_);
    bool recorded = false;
    for (auto& s : sessions_)
      if (s.logger == logger && s.active) {
        events_.push_back(record);
        recorded = true;
        break;
      }
    if (!recorded) return platform::kErrorInvalidHandle;
  }
  if (onEvent) onEvent(record);
  return 0;
}

std::vector<TraceRecord> Etw::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<TraceRecord> Etw::EventsSince(std::size_t first) const {
  std::lock_guard lock(mutex_);
  if (first >= events_.size()) return {};
  return std::vector<TraceRecord>(events_.begin() + static_cast<std::ptrdiff_t>(first), events_.end());
}

std::vector<TraceRecord> Etw::TakeEvents() {
  std::lock_guard lock(mutex_);
  std::vector<TraceRecord> taken;
  taken.swap(events_);
  return taken;
}

void Etw::ClearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace sim
