#include "platform/sim/machine.h"

#include "platform/process_info.h"
#include "platform/sim/fault_strikes.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/sim/process_run.h"
#include "platform/sim/waitable.h"

namespace sim {

namespace {
std::atomic<Machine*> g_current{nullptr};
std::atomic<std::uint64_t> g_generations{0};
}

Machine::Machine() : generation_(g_generations.fetch_add(1) + 1) {
  Machine* expected = nullptr;
  if (!g_current.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr, "sim::Machine: only one simulated machine may exist at a time\n");
    std::abort();
  }
  // The first facility, so the last destroyed: threads of later facilities (pool waits, the
  // service's threads) may still be waiting on it while those facilities shut down.
  Get<WaitHub>();
  Get<ProcessRuns>();
}

Machine::~Machine() {
  // Facilities go in reverse order: later ones may use earlier ones while they shut down.
  while (true) {
    std::shared_ptr<void> last;
    {
      std::lock_guard lock(facilityMutex_);
      if (facilities_.empty()) break;
      last = std::move(facilities_.back().object);
      facilities_.pop_back();
    }
    last.reset();
  }
  g_current.store(nullptr);
}

Machine& Current() {
  Machine* m = g_current.load();
  if (!m) {
    std::fprintf(stderr, "sim: a seam call was made with no simulated machine\n");
    std::abort();
  }
  return *m;
}

bool HasCurrent() { return g_current.load() != nullptr; }

namespace {
// A thread of an ended run of the service's process goes no further; one of a live run counts
// the point, where the kill sweep may end the run.
void AfterSwitchPoint() {
  ParkIfEnded();
  if (run_detail::t_member) {
    run_detail::t_run->Runs().SwitchPointReached();
    ParkIfEnded();
  }
}
}  // namespace

void SwitchPoint() {
  if (Machine* m = g_current.load()) {
    m->clock().SwitchPoint();
    AfterSwitchPoint();
  }
}

std::optional<Fault> InjectedFault(std::string_view call, std::wstring_view subject) {
  Machine& machine = Current();
  machine.clock().SwitchPoint();
  AfterSwitchPoint();
  auto fault = machine.faults().Check(call, subject);
  if (fault) {
    platform::SetLastError(fault->error);
    machine.Get<FaultStrikes>().Record(
        {std::string(call), std::wstring(subject), fault->error, fault->hresult, machine.clock().NowMs(),
         platform::GetCurrentThreadId()});
  }
  return fault;
}

}  // namespace sim
