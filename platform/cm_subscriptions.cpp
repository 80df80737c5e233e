#include "platform/cm_subscriptions.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "platform/process_state.h"

namespace platform {

namespace {

// The process's subscriptions: what a process that ends without unregistering leaves goes
// with its memory.
struct Subscriptions {
  Subscriptions() = default;
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;
  ~Subscriptions() {
    for (auto& [handle, s] : table) delete s;
  }
  std::mutex mutex;
  std::map<CmNotification, CmSubscription*> table;
  std::atomic<std::size_t> callbackExceptions{0};
};

Subscriptions& Process() { return PerProcess<Subscriptions>(); }

}  // namespace

ConfigRet SubscribeCmNotification(CmNotifyCallback callback, void* context, CmNotification* notification,
                                  const std::function<ConfigRet(CmSubscription*, CmNotification*)>& registerNative) {
  if (!notification || !callback) return kCrInvalidPointer;
  auto* s = new (std::nothrow) CmSubscription{callback, context};
  if (!s) return kCrOutOfMemory;
  CmNotification h = nullptr;
  const ConfigRet cr = registerNative(s, &h);
  if (cr != kCrSuccess) {
    delete s;
    return cr;
  }
  {
    // Callbacks may run before this: they reach the subscription through the native context.
    auto& p = Process();
    std::lock_guard lock(p.mutex);
    p.table[h] = s;
  }
  *notification = h;
  return cr;
}

ConfigRet UnsubscribeCmNotification(CmNotification notification,
                                    const std::function<ConfigRet(CmNotification)>& unregisterNative) {
  CmSubscription* s = nullptr;
  {
    // While the handle is registered no other registration can hold its value.
    auto& p = Process();
    std::lock_guard lock(p.mutex);
    if (auto it = p.table.find(notification); it != p.table.end()) {
      s = it->second;
      p.table.erase(it);
    }
  }
  const ConfigRet cr = unregisterNative(notification);
  if (cr == kCrSuccess) {
    // No callback of the registration runs any more.
    delete s;
  } else if (s) {
    // Still registered: the value is still this registration's.
    auto& p = Process();
    std::lock_guard lock(p.mutex);
    p.table[notification] = s;
  }
  return cr;
}

std::uint32_t DispatchCmNotification(const CmSubscription& subscription, CmNotification notification,
                                     std::uint32_t action, const CmNotifyEventData& eventData,
                                     std::uint32_t eventDataSize) noexcept {
  try {
    return subscription.callback(notification, subscription.context, action, eventData, eventDataSize);
  } catch (...) {
    Process().callbackExceptions.fetch_add(1);
    return kErrorSuccess;
  }
}

std::size_t CmCallbackExceptions() { return Process().callbackExceptions.load(); }

void DropCmSubscriptions() {
  std::map<CmNotification, CmSubscription*> left;
  {
    auto& p = Process();
    std::lock_guard lock(p.mutex);
    left.swap(p.table);
  }
  for (auto& [handle, s] : left) delete s;
}

std::size_t CmSubscriptionCount() {
  auto& p = Process();
  std::lock_guard lock(p.mutex);
  return p.table.size();
}

}  // namespace platform
