#pragma once
// How the printer-information operations report failures: a failed step goes to
// RaiseHResult, which traces it and throws hr_error; each top-level operation runs its steps
// inside RunWithHandler, which turns whatever was thrown back into an HRESULT.
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/com.h"
#include "platform/types.h"

struct hr_error {
  std::int32_t hr;
};

inline constexpr std::int32_t kEUnexpected = static_cast<std::int32_t>(0x8000FFFF);

// Traces the failing step (module as a source path, its line, the HRESULT) and throws.
[[noreturn]] void RaiseHResult(std::int32_t hr, const char* module, int line);

// Runs `steps` (returning an HRESULT) and maps exceptions: out of memory -> E_OUTOFMEMORY,
// hr_error -> its HRESULT, other standard exceptions -> E_FAIL, anything else -> E_UNEXPECTED.
template <typename Steps>
std::int32_t RunWithHandler(Steps&& steps) noexcept {
  try {
    return steps();
  } catch (const std::bad_alloc&) {
    return platform::kEOutOfMemory;
  } catch (const hr_error& e) {
    return e.hr;
  } catch (const std::exception&) {
    return platform::kEFail;
  } catch (...) {
    return kEUnexpected;
  }
}

// Keeps the calling thread in a COM apartment for one operation: joins or opens a
// single-threaded apartment (and leaves it again at the end), or works inside the
// multithreaded apartment the thread is already in. Any other failure throws hr_error
// before the operation starts.
class ComApartmentGuard {
 public:
  ComApartmentGuard();
  ~ComApartmentGuard();
  ComApartmentGuard(const ComApartmentGuard&) = delete;
  ComApartmentGuard& operator=(const ComApartmentGuard&) = delete;

 private:
  bool ownsInitialisation_ = false;
};
