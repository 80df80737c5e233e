/*
 * Redirects five advapi32 trace functions in the executable's import table, so that a provider is
 * enabled as soon as it registers. Starting stores the flags and level, swaps the import slots and
 * keeps the real registration function. A registration goes to that function first and then calls
 * the provider's callback with a header that carries the session's logger, from which the provider
 * can ask for logger, level and flags. Messages are counted, checked and passed on. Start it
 * before the provider registers, since an earlier registration gets no enabling callback.
 */
#include "tests/wine/TraceSessionStandIn.h"

#include <windows.h>
#include <evntrace.h>
#include <wmistr.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

namespace winetest {

namespace {

constexpr TRACEHANDLE kSessionLogger = 0x5E55'10A0;
std::atomic<bool> g_active{false};
// Flags and level are plain variables because they are written before any import is patched; the
// counters are atomic since messages may come from several threads.
std::uint32_t g_flags = 0;
std::uint8_t g_level = 0;
std::atomic<std::uint32_t> g_messages{0}, g_malformed{0}, g_foreign{0}, g_largest{0}, g_forwardFailures{0};

using RegisterTraceGuidsWFn = ULONG(WINAPI*)(WMIDPREQUEST, PVOID, LPCGUID, ULONG, PTRACE_GUID_REGISTRATION, LPCWSTR,
                                            LPCWSTR, PTRACEHANDLE);
// The registration must go through this saved pointer: a call by name from this executable would
// use the patched slot and come back to the replacement.
RegisterTraceGuidsWFn g_realRegister = nullptr;

ULONG WINAPI SessionRegisterTraceGuidsW(WMIDPREQUEST callback, PVOID context, LPCGUID control, ULONG count,
                                        PTRACE_GUID_REGISTRATION registrations, LPCWSTR imagePath,
                                        LPCWSTR resourceName, PTRACEHANDLE handle) {
  const ULONG result =
      g_realRegister(callback, context, control, count, registrations, imagePath, resourceName, handle);
  if (result != ERROR_SUCCESS) return result;
  // The session enables the provider with a WNODE_HEADER whose HistoricalContext is its logger.
  WNODE_HEADER header;
  std::memset(&header, 0, sizeof header);
  header.BufferSize = sizeof header;
  header.HistoricalContext = kSessionLogger;
  header.Guid = *control;
  header.Flags = WNODE_FLAG_TRACED_GUID;
  ULONG size = sizeof header;
  // The callback runs on the registering thread before the registration returns, so the provider
  // is already enabled when its call comes back.
  callback(WMI_ENABLE_EVENTS, context, &size, &header);
  return result;
}

TRACEHANDLE WINAPI SessionGetTraceLoggerHandle(PVOID buffer) {
  if (!buffer) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return ~TRACEHANDLE{0};  // INVALID_PROCESSTRACE_HANDLE
  }
  return static_cast<const WNODE_HEADER*>(buffer)->HistoricalContext;
}

// Zero is also a possible level, so only the last error tells a foreign logger from a session at
// level 0.
UCHAR WINAPI SessionGetTraceEnableLevel(TRACEHANDLE logger) {
  if (logger != kSessionLogger) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return g_level;
}

ULONG WINAPI SessionGetTraceEnableFlags(TRACEHANDLE logger) {
  if (logger != kSessionLogger) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return g_flags;
}

ULONG WINAPIV SessionTraceMessage(TRACEHANDLE logger, ULONG messageFlags, LPCGUID messageGuid, USHORT number, ...) {
  ++g_messages;
  if (logger != kSessionLogger) ++g_foreign;
  va_list args;
  va_start(args, number);
  {
    va_list walk;
    // The check walks a copy, which leaves the original list at its first pair for the forwarding
    // call.
    va_copy(walk, args);
    std::uint64_t total = 0;
    int pairs = 0;
    bool malformed = false;
    for (;;) {
      const void* data = va_arg(walk, const void*);
      // A length is read even after the ending null pointer, so callers must pass a zero with it.
      const std::size_t length = va_arg(walk, std::size_t);
      if (!data) {
        if (length != 0) malformed = true;
        break;
      }
      total += length;
      // Eight pairs and the terminator pass; a ninth pair ends the walk, so a list without
      // terminator is not followed further.
      if (++pairs > 8) {  // the seam passes at most eight
        malformed = true;
        break;
      }
    }
    va_end(walk);
    if (malformed) ++g_malformed;
    std::uint32_t largest = g_largest.load();
    // A failed exchange reloads largest, so the loop ends once this total is stored or another
    // thread has stored one at least as large.
    while (total > largest && !g_largest.compare_exchange_weak(largest, static_cast<std::uint32_t>(total))) {
    }
  }
  const ULONG result = ::TraceMessageVa(logger, messageFlags, messageGuid, number, args);
  va_end(args);
  if (result != ERROR_SUCCESS) ++g_forwardFailures;
  return result;
}

// Finds the import by name and overwrites its address slot. The name and address tables run in
// parallel, so both pointers advance together. Only the main executable's table changes; calls
// made from other modules keep their own imports. False means no such import, or a page that could
// not be made writable.
bool PatchImport(const char* dll, const char* function, void* replacement, void** original) {
  auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name; ++d) {
    if (::lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old = 0;
      if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
      if (original) *original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

}  // namespace

bool StartTraceSessionStandIn(std::uint32_t flags, std::uint8_t level) {
  g_flags = flags;
  g_level = level;
  void* realRegister = nullptr;
  // The first patch that fails stops the rest; those already made stay in place, and the session
  // reports itself inactive.
  const bool ok = PatchImport("advapi32.dll", "RegisterTraceGuidsW",
                              reinterpret_cast<void*>(&SessionRegisterTraceGuidsW), &realRegister) &&
                  PatchImport("advapi32.dll", "GetTraceLoggerHandle",
                              reinterpret_cast<void*>(&SessionGetTraceLoggerHandle), nullptr) &&
                  PatchImport("advapi32.dll", "GetTraceEnableLevel",
                              reinterpret_cast<void*>(&SessionGetTraceEnableLevel), nullptr) &&
                  PatchImport("advapi32.dll", "GetTraceEnableFlags",
                              reinterpret_cast<void*>(&SessionGetTraceEnableFlags), nullptr) &&
                  PatchImport("advapi32.dll", "TraceMessage", reinterpret_cast<void*>(&SessionTraceMessage), nullptr);
  g_realRegister = reinterpret_cast<RegisterTraceGuidsWFn>(realRegister);
  g_active = ok;
  return ok;
}

bool TraceSessionStandInActive() { return g_active; }

TraceSessionFigures TraceSessionStandInFigures() {
  // The counters are read one after another, so take the figures when no thread is still tracing
  // if they must agree with each other.
  return {kSessionLogger, g_messages, g_malformed, g_foreign, g_largest, g_forwardFailures};
}

}  // namespace winetest
