#pragma once
// A body run on a pool thread, for tests that run against both backends: the seam's thread
// pool is the one way to another thread on the simulated machine and on Windows alike.
#include <functional>

#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/unique_handle.h"

namespace testing_support {

// Runs a body on a pool thread; Join waits for it to end.
class PoolThread {
 public:
  explicit PoolThread(std::function<void()> body)
      : body_(std::move(body)), done_(platform::CreateEvent(true, false)) {
    started_ = done_ && platform::QueueUserWorkItem(&Run, this, platform::kWtExecuteLongFunction);
  }
  ~PoolThread() { Join(); }
  bool Join() { return started_ && platform::WaitForSingleObject(done_.get(), platform::kInfinite) == platform::kWaitObject0; }

 private:
  static std::uint32_t Run(void* context) {
    auto* self = static_cast<PoolThread*>(context);
    self->body_();
    platform::SetEvent(self->done_.get());
    return 0;
  }
  std::function<void()> body_;
  platform::UniqueHandle done_;
  bool started_ = false;
};

}  // namespace testing_support
