#pragma once
// Trace flags, trace groups and the provider's GUIDs.
#include <cstdint>
#include <string_view>

#include "platform/types.h"

namespace diag {

// Flag bits of the enable flags; every trace call site names exactly one.
inline constexpr std::uint32_t TRACE_MAIN = 0x1;     // failures with their codes, milestones
inline constexpr std::uint32_t TRACE_WARNING = 0x2;  // tolerated failures
inline constexpr std::uint32_t TRACE_DETAIL = 0x4;   // paths, names, entry into a step
inline constexpr std::uint32_t TRACE_VERBOSE = 0x8;  // values, counts, outcome words

// Every event belongs to one group; each group has its own message GUID and its own
// message numbers.
enum class TraceGroup : std::uint8_t {
  Device,
  UsbLan,
  Privilege,
  Mutex,
  Utility,
  PrinterEnumeration,
  Provisioning,
  Settings,
  InstallEnvironment,
  OsVersion,
  Shortcut,
  ComApartment,
  Bidi,
  PrinterInfo,
  Xml,
  PrinterInfoError,
};
inline constexpr std::size_t kTraceGroupCount = 16;

const platform::Guid& ControlGuid();
const platform::Guid& MessageGuid(TraceGroup group);
std::string_view GroupName(TraceGroup group);

}  // namespace diag
