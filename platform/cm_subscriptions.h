#pragma once
// The portable side of configuration-manager notifications, shared by both backends: each
// registration's callback and context live in a subscription that the native registration
// carries as its context, and a table finds the subscription by its notification handle so
// that the unregistration can free it.
//
// Windows hands a freed HCMNOTIFICATION value to the next registration, possibly before the
// unregistering thread has run another instruction. The subscription therefore leaves the
// table while its handle is still registered, and is freed only once the unregistration has
// succeeded; a registration that gets the same value meanwhile keeps its own.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/config_manager.h"

namespace platform {

struct CmSubscription {
  CmNotifyCallback callback;
  void* context;
};

// Registers through `registerNative`, which receives the new subscription as the native
// callback's context; the subscription is recorded under the handle it returns.
ConfigRet SubscribeCmNotification(CmNotifyCallback callback, void* context, CmNotification* notification,
                                  const std::function<ConfigRet(CmSubscription*, CmNotification*)>& registerNative);

// Takes the handle's subscription out of the table, unregisters through `unregisterNative`,
// then frees the subscription; puts it back when the unregistration fails.
ConfigRet UnsubscribeCmNotification(CmNotification notification,
                                    const std::function<ConfigRet(CmNotification)>& unregisterNative);

// Runs the subscription's callback for the native thunk. No C++ exception may unwind into
// the configuration manager: one that escapes the callback ends here, is counted, and the
// notification is answered with ERROR_SUCCESS.
std::uint32_t DispatchCmNotification(const CmSubscription& subscription, CmNotification notification,
                                     std::uint32_t action, const CmNotifyEventData& eventData,
                                     std::uint32_t eventDataSize) noexcept;
// Exceptions stopped by DispatchCmNotification so far.
std::size_t CmCallbackExceptions();

// Subscriptions recorded now.
std::size_t CmSubscriptionCount();

// Frees every subscription still recorded. Only for the end of the machine the registrations
// lived on (the simulated machine's), when no callback can run any more: a registration the
// service never ended would otherwise outlive it.
void DropCmSubscriptions();

}  // namespace platform
