#pragma once
// COM initialisation per thread.
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kCoinitMultithreaded = 0x0;
inline constexpr std::uint32_t kCoinitApartmentThreaded = 0x2;

// S_OK the first time on a thread, S_FALSE when already initialised in the same mode (the
// count still goes up), RPC_E_CHANGED_MODE when the thread is in the other mode (no count).
std::int32_t CoInitializeEx(std::uint32_t coinit);
// CoInitialize(nullptr): a single-threaded apartment.
std::int32_t CoInitialize();
void CoUninitialize();

constexpr bool Succeeded(std::int32_t hr) { return hr >= 0; }
constexpr bool Failed(std::int32_t hr) { return hr < 0; }

}  // namespace platform
