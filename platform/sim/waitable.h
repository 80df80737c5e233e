#pragma once
// Kernel objects a thread can wait on. All of them share one lock and one condition
// variable per machine (the WaitHub), so a wait on several objects sees any of them change;
// every state change happens under hub().mutex and ends with hub().Changed().
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/sim/condition.h"
#include "platform/sim/handle_table.h"

namespace sim {

class Machine;

class WaitHub {
 public:
  explicit WaitHub(Machine& machine);
  std::mutex mutex;
  Condition changed;
  void Changed() { changed.NotifyAll(); }
};

struct Waitable : KernelObject {
  // Both are called with the hub's mutex held. Signalled: a wait by this thread would end now;
  // Acquire: what ending the wait does to the object (a mutex becomes owned, an auto-reset
  // event becomes unsignalled).
  virtual bool IsSignalledFor(std::uint32_t threadId) const = 0;
  virtual void Acquire(std::uint32_t threadId) {}
};

WaitHub& Hub();

// Waits for one object as a pool thread does: until it is signalled (and acquired), until
// `stop()` holds after a WakeWaiters(), or until `timeoutMs` of simulated time pass.
enum class WaitOutcome { Signalled, TimedOut, Stopped };
WaitOutcome WaitForObject(Waitable& object, std::uint32_t timeoutMs, const std::function<bool()>& stop);
// Makes every waiter check its stop condition again.
void WakeWaiters();

// A process or thread: signalled once it has ended.
struct ProcessObject : Waitable {
  bool ended = false;
  // A program that never ends on its own (a message box in a session nobody sees).
  bool neverEnds = false;
  std::uint32_t exitCode = 259;  // STILL_ACTIVE
  std::uint32_t sessionId = 0;
  bool IsSignalledFor(std::uint32_t) const override { return ended; }
};

// An event: manual-reset events stay signalled until reset; auto-reset ones release one waiter.
struct EventObject : Waitable {
  EventObject(bool manualReset, bool initialState) : manualReset(manualReset), signalled(initialState) {}
  void Set();
  void Reset();
  bool IsSet() const;
  bool IsSignalledFor(std::uint32_t) const override { return signalled; }
  void Acquire(std::uint32_t) override {
    if (!manualReset) signalled = false;
  }
  const bool manualReset;
  bool signalled;
};

}  // namespace sim
