/*
 * Tracks, for each thread, its COM mode and how many initialisations it has outstanding, in one
 * map guarded by mutex_. A thread gets its entry at its first initialise or uninitialise call;
 * until then queries answer with the starting state. The two initialising platform functions at
 * the end first let an injected fault answer in their place, then act on the current machine's
 * instance.
 */
#include "platform/sim/com_apartments.h"

#include "platform/com.h"
#include "platform/sim/contracts.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_run.h"
#include "platform/types.h"

namespace sim {

ComApartments::ComApartments(Machine& machine) : runs_(machine.Get<ProcessRuns>()) {
  onEnd_ = runs_.OnEnd([this](ProcessRun& run, const std::vector<std::uint32_t>&) {
    std::lock_guard lock(mutex_);
    for (const auto& thread : run.ParkedNativeThreads()) threads_.erase(thread);
  });
}

// The handler captures this, so it has to go before the map and the mutex it uses.
ComApartments::~ComApartments() { runs_.RemoveOnEnd(onEnd_); }

ComApartments::State ComApartments::Current() const { return Of(std::this_thread::get_id()); }

ComApartments::State ComApartments::Of(std::thread::id thread) const {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(thread);
  return it == threads_.end() ? StartingState() : it->second;
}

void ComApartments::SetStartingMode(Mode mode) {
  std::lock_guard lock(mutex_);
  startingMode_ = mode;
}

ComApartments::State ComApartments::StartingState() const {
  return startingMode_ == Mode::None ? State{} : State{startingMode_, 1};
}

// An existing entry is left as it is, so a later SetStartingMode reaches only threads that have
// none yet. Call with mutex_ held.
ComApartments::State& ComApartments::StateOfLocked(std::thread::id thread) {
  return threads_.try_emplace(thread, StartingState()).first->second;
}

std::map<std::thread::id, ComApartments::State> ComApartments::All() const {
  std::lock_guard lock(mutex_);
  std::map<std::thread::id, State> out;
  const int starting = StartingState().count;
  for (auto& [t, s] : threads_)
    if (s.count != starting) out[t] = s;
  return out;
}

std::int32_t ComApartments::Initialize(std::uint32_t coinit) {
  const Mode wanted = (coinit & platform::kCoinitApartmentThreaded) ? Mode::SingleThreaded : Mode::MultiThreaded;
  std::lock_guard lock(mutex_);
  State& s = StateOfLocked(std::this_thread::get_id());
  if (s.count == 0) {
    s = {wanted, 1};
    return platform::kSOk;
  }
  // The count stays as it was, so a call refused here must not be paired with an Uninitialize.
  if (s.mode != wanted) return platform::kRpcEChangedMode;
  ++s.count;
  return platform::kSFalse;
}

void ComApartments::Uninitialize() {
  std::lock_guard lock(mutex_);
  State& s = StateOfLocked(std::this_thread::get_id());
  if (s.count == 0) {
    ViolateContract(
        "CoUninitialize: a thread must call CoUninitialize once for each successful call it has made to "
        "CoInitialize or CoInitializeEx",
        "CoUninitialize on a thread with no initialisation left to undo");
    return;
  }
  // At 0 the thread may pick either mode anew. Its entry stays, so it does not return to the
  // starting state: a thread that started with count 1 now shows up in All().
  if (--s.count == 0) s.mode = Mode::None;
}

}  // namespace sim

namespace platform {

std::int32_t CoInitializeEx(std::uint32_t coinit) {
  if (auto fault = sim::InjectedFault("CoInitializeEx")) return fault->hresult;
  return sim::Current().Get<sim::ComApartments>().Initialize(coinit);
}

std::int32_t CoInitialize() {
  if (auto fault = sim::InjectedFault("CoInitialize")) return fault->hresult;
  return sim::Current().Get<sim::ComApartments>().Initialize(kCoinitApartmentThreaded);
}

void CoUninitialize() { sim::Current().Get<sim::ComApartments>().Uninitialize(); }

}  // namespace platform
