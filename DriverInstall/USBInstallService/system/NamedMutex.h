#pragma once
// A mutex under a derived name ("MorrowMutex" and the given name without dots), or an
// unnamed one when the name is empty. Failures are traced; Lock, Unlock and Close then do
// nothing, and the holder goes on unprotected.
#include <string>

#include "platform/types.h"

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens or creates the mutex; does nothing once a handle has been obtained.
  void Create(std::string name);
  // Waits without time-out for ownership.
  void Lock();
  void Unlock();
  // Waits without time-out for ownership, then closes the handle.
  void Close();

  bool valid() const { return valid_; }
  const std::string& name() const { return name_; }
  platform::Handle handle() const { return handle_; }

 private:
  platform::Handle handle_ = nullptr;
  bool valid_ = false;
  std::string name_;
};
