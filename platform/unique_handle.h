#pragma once
// Owning wrappers over a value and the call that releases it, in the manner of
// wil::unique_any: unique_any<T, Close, Invalid>.
#include <utility>

#include "platform/types.h"

namespace platform {

bool CloseHandle(Handle h);

template <typename T, auto Close, auto IsValid>
class UniqueAny {
 public:
  UniqueAny() = default;
  explicit UniqueAny(T value) : value_(value) {}
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  UniqueAny(UniqueAny&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, T{}));
    return *this;
  }
  ~UniqueAny() { reset(); }

  T get() const { return value_; }
  explicit operator bool() const { return IsValid(value_); }
  T release() { return std::exchange(value_, T{}); }
  void reset(T value = T{}) {
    if (IsValid(value_)) Close(value_);
    value_ = value;
  }

 private:
  T value_{};
};

inline void CloseHandleIgnoringResult(Handle h) { CloseHandle(h); }

// Kernel handles: null and INVALID_HANDLE_VALUE both mean "none".
using UniqueHandle = UniqueAny<Handle, &CloseHandleIgnoringResult, &IsValidHandle>;

}  // namespace platform
