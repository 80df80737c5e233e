#include "platform/cm_subscriptions.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>

namespace platform {

namespace {

std::mutex g_mutex;
std::map<CmNotification, CmSubscription*> g_subscriptions;
std::atomic<std::size_t> g_callbackExceptions{0};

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
    std::lock_guard lock(g_mutex);
    g_subscriptions[h] = s;
  }
  *notification = h;
  return cr;
}

ConfigRet UnsubscribeCmNotification(CmNotification notification,
                                    const std::function<ConfigRet(CmNotification)>& unregisterNative) {
  CmSubscription* s = nullptr;
  {
    // While the handle is registered no other registration can hold its value.
    std::lock_guard lock(g_mutex);
    if (auto it = g_subscriptions.find(notification); it != g_subscriptions.end()) {
      s = it->second;
      g_subscriptions.erase(it);
    }
  }
  const ConfigRet cr = unregisterNative(notification);
  if (cr == kCrSuccess) {
    // No callback of the registration runs any more.
    delete s;
  } else if (s) {
    // Still registered: the value is still this registration's.
    std::lock_guard lock(g_mutex);
    g_subscriptions[notification] = s;
  }
  return cr;
}

std::uint32_t DispatchCmNotification(const CmSubscription& subscription, CmNotification notification,
                                     std::uint32_t action, const CmNotifyEventData& eventData,
                                     std::uint32_t eventDataSize) noexcept {
  try {
    return subscription.callback(notification, subscription.context, action, eventData, eventDataSize);
  } catch (...) {
    g_callbackExceptions.fetch_add(1);
    return kErrorSuccess;
  }
}

std::size_t CmCallbackExceptions() { return g_callbackExceptions.load(); }

void DropCmSubscriptions() {
  std::map<CmNotification, CmSubscription*> left;
  {
    std::lock_guard lock(g_mutex);
    left.swap(g_subscriptions);
  }
  for (auto& [handle, s] : left) delete s;
}

std::size_t CmSubscriptionCount() {
  std::lock_guard lock(g_mutex);
  return g_subscriptions.size();
}

}  // namespace platform
