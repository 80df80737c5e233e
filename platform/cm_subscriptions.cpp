#include "platform/cm_subscriptions.h"

#include <map>
#include <mutex>
#include <new>

namespace platform {

namespace {

std::mutex g_mutex;
std::map<CmNotification, CmSubscription*> g_subscriptions;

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
