#pragma once
// One tracked printer interface, and the list that holds them.
#include <atomic>
#include <optional>
#include <string>

#include "platform/config_manager.h"
#include "platform/synch.h"
#include "platform/types.h"

// Membership in the circular device list; the list's head is a bare sentinel.
struct DeviceListLinks {
  DeviceListLinks* prev = this;
  DeviceListLinks* next = this;
};

struct DeviceEntry : DeviceListLinks {
  // The interface path as the configuration manager gave it; empty once a failed
  // query-remove has taken it out. Written only under the device list's exclusive lock.
  std::optional<std::wstring> symbolicLink;
  // Open only to be the target of the handle subscription; no I/O is done on it.
  platform::Handle deviceHandle = platform::InvalidHandleValue();
  // Written by the registration and by the entry's own callbacks, which can run first.
  std::atomic<platform::CmNotification> notification{nullptr};
  // The single claim on the entry: set once, under `lock`, by whoever releases it.
  bool releasing = false;
  // Set, under `lock`, when its subscription could not be unregistered: Windows may still call
  // it, so it is never freed, its handle is closed, and its callbacks do nothing any more.
  bool retired = false;
  // Guards `releasing`, `retired` and, once the entry is linked, `deviceHandle`.
  platform::SrwLock lock;
};
