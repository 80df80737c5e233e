#pragma once
// Kernel objects a thread can wait on, and the simulated event object.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/sim/handle_table.h"

namespace sim {

class Waitable : public KernelObject {
 public:
  enum class Outcome { Signalled, TimedOut, Stopped };
  // Waits until the object is signalled (taking the signal when it resets itself), until
  // `stop()` holds after a Wake(), or until `timeoutMs` of simulated time pass.
  virtual Outcome Wait(std::uint32_t timeoutMs, const std::function<bool()>& stop) = 0;
  // Makes every waiter check its stop condition again.
  virtual void Wake() = 0;
};

class EventObject : public Waitable {
 public:
  EventObject(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}
  void Set();
  void Reset();
  bool IsSet() const;
  Outcome Wait(std::uint32_t timeoutMs, const std::function<bool()>& stop) override;
  void Wake() override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  const bool manualReset_;
  bool signalled_;
};

}  // namespace sim
