/*
 * Moves each numbered run through three maps, from pending_ to running_ to done_, with its number
 * as the key. Wait drives it all on the calling thread: it fills free slots, hands out finished
 * results in number order, then sleeps in poll until a child writes, closes its pipe or reaches
 * its deadline. The callbacks run inside Wait, on that same thread.
 */
#include "tools/sweep/RunPool.h"

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <vector>

namespace sweep {

int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

RunPool::~RunPool() {
  // Only when the caller left early: no child outlives the sweep.
  for (auto& [order, r] : running_) FinishIsolated(r.child, true);
}

void RunPool::Add(std::uint64_t order, Run run, Callback ended, Callback report) {
  pending_.emplace(order, Pending{std::move(run), std::move(ended), std::move(report)});
}

void RunPool::Note(std::uint64_t order, std::function<void()> report) {
  done_.emplace(order, Done{std::nullopt, {}, std::move(report)});
}

void RunPool::StartRuns() {
  while (static_cast<int>(running_.size()) < jobs_ && !pending_.empty()) {
    auto node = pending_.extract(pending_.begin());
    Pending& p = node.mapped();
    ChildRun child = StartIsolated(*p.run.scenario, p.run.injection, p.run.recordCalls, timeoutSeconds_, p.run.schedule,
                                    p.run.kill);
    running_.emplace(node.key(), Running{std::move(child), std::move(p.ended), std::move(p.report)});
    // A child that could not start has no pipe to poll, so it ends here and frees its slot for the
    // next.
    if (running_.at(node.key()).child.failed) End(node.key(), false);
  }
}

void RunPool::End(std::uint64_t order, bool hung) {
  auto node = running_.extract(order);
  Running& r = node.mapped();
  RunResult result = FinishIsolated(r.child, hung);
  if (r.ended) r.ended(result);
  done_.emplace(order, Done{std::move(result), std::move(r.report), {}});
}

void RunPool::ReportInOrder() {
  for (auto it = done_.find(nextReport_); it != done_.end(); it = done_.find(nextReport_)) {
    // Taken out of the map before its callback runs, since that callback may itself add to the
    // pool.
    Done d = std::move(it->second);
    done_.erase(it);
    ++nextReport_;
    if (d.result && d.report) d.report(*d.result);
    if (!d.result && d.note) d.note();
  }
}

void RunPool::Wait() {
  for (;;) {
    StartRuns();
    ReportInOrder();
    if (running_.empty() && pending_.empty()) break;
    // StartRuns left nothing waiting, so what is pending now was added by a report just called: go
    // round and start it.
    if (running_.empty()) continue;
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> orders;
    auto now = std::chrono::steady_clock::now();
    auto soonest = running_.begin()->second.child.deadline;
    for (auto& [order, r] : running_) {
      fds.push_back({r.child.fd, POLLIN, 0});
      orders.push_back(order);
      soonest = std::min(soonest, r.child.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
    now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Running& r = running_.at(orders[i]);
      // Reading comes first: a child whose pipe is found closed is taken as ended, even past its
      // deadline, and not as a hang.
      if (fds[i].revents != 0 && !ReadChild(r.child))
        End(orders[i], false);
      else if (now >= r.child.deadline)
        End(orders[i], true);
    }
  }
  ReportInOrder();
}

}  // namespace sweep
