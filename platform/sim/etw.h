#pragma once
// Event Tracing for Windows on the simulated machine: one registered provider, trace
// sessions that enable and disable it through its control callback, and a record of every
// event a session received, with its exact argument bytes.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/trace.h"
#include "platform/types.h"

namespace sim {

class Machine;

struct TraceRecord {
  std::uint64_t logger = 0;
  std::uint32_t messageFlags = 0;
  platform::Guid messageGuid;
  std::uint16_t messageNumber = 0;
  std::vector<std::vector<std::uint8_t>> arguments;
  std::uint32_t threadId = 0;
  std::uint64_t timeMs = 0;
};

class ProcessRuns;

// The provider belongs to the run of the service's process that registered it: its
// registration ends with that run (sessions stay, and enable the next registration).
class Etw {
 public:
  explicit Etw(Machine& machine);
  ~Etw();
  Etw(const Etw&) = delete;
  Etw& operator=(const Etw&) = delete;

  // Starts a session that enables the provider with these flags and level, by calling its
  // control callback on another thread as Windows does. Returns the logger handle.
  std::uint64_t StartSession(std::uint32_t flags, std::uint8_t level = 0);
  void StopSession(std::uint64_t logger);
  // Sends any request code to the control callback; returns its result.
  std::uint32_t SendControl(std::uint32_t requestCode, std::uint64_t logger);

  std::vector<TraceRecord> Events() const;
  // The events recorded after the first `first` ones (a reader that follows the trace as it
  // grows pays for the new events only).
  std::vector<TraceRecord> EventsSince(std::size_t first) const;
  void ClearEvents();
  // The events recorded since the last take, which the record then forgets: a reader that
  // follows a long run this way keeps the record's memory flat.
  std::vector<TraceRecord> TakeEvents();
  bool ProviderRegistered() const;
  // Runs on the emitting thread for every event a session records (set before the events
  // of interest can occur); tests use it to hold a thread at a trace point.
  std::function<void(const TraceRecord&)> onEvent;

  // Seam side.
  std::uint32_t Register(platform::TraceControlCallback callback, void* context, const platform::Guid& guid,
                         std::uint64_t* handle);
  std::uint8_t Level(std::uint64_t logger) const;
  std::uint32_t Flags(std::uint64_t logger) const;
  std::uint32_t Emit(std::uint64_t logger, std::uint32_t flags, const platform::Guid& guid, std::uint16_t number,
                     std::span<const platform::TraceArgument> args);

  // The enable buffer passed to the control callback: GetTraceLoggerHandle reads it.
  struct EnableBuffer {
    std::uint64_t logger;
  };

 private:
  struct Session {
    std::uint64_t logger;
    std::uint32_t flags;
    std::uint8_t level;
    bool active;
  };
  Machine& machine_;
  ProcessRuns& runs_;
  int onEnd_ = 0;
  mutable std::mutex mutex_;
  const void* providerRun_ = nullptr;
  platform::TraceControlCallback callback_ = nullptr;
  void* context_ = nullptr;
  platform::Guid controlGuid_;
  std::uint64_t nextLogger_ = 0x1000;
  std::vector<Session> sessions_;
  std::vector<TraceRecord> events_;
};

}  // namespace sim
