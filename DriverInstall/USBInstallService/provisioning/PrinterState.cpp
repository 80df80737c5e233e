#include "DriverInstall/USBInstallService/provisioning/PrinterState.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/types.h"

using namespace platform;

namespace {

enum class ValueState { Present, Absent, Unreadable };

struct PortValues {
  ValueState instanceName = ValueState::Absent;
  std::wstring instanceText;
  bool instanceTooLong = false;  // longer than any serial number it could equal
  bool othersPresent = true;     // "BelcarraIPAddress" and "gSoapPortNumber"
  bool othersUnreadable = false;
  bool addressMissing = false;     // absent or unreadable
  bool portNumberMissing = false;  // absent or unreadable
};

ValueState ReadValue(RegistryKey key, const wchar_t* name, std::wstring* text, bool* tooLong, std::uint32_t& error) {
  std::array<std::uint8_t, 520> buffer{};
  std::uint32_t size = buffer.size();
  error = RegQueryValueEx(key, name, nullptr, buffer, size);
  if (error == kErrorSuccess) {
    if (text) *text = FromUtf16LeBytes(buffer);
    return ValueState::Present;
  }
  if (error == kErrorMoreData) {
    if (tooLong) *tooLong = true;
    return ValueState::Present;
  }
  // Only absence says the value is not there; any other failure says nothing either way.
  return error == kErrorFileNotFound ? ValueState::Absent : ValueState::Unreadable;
}

PortValues ReadPortValues(const std::wstring& portName) {
  PortValues values;
  const std::wstring keyPath = std::wstring(kTcpIpPortsKeyPath) + portName;
  RegistryKey key = nullptr;
  if (const std::uint32_t error = RegOpenKeyEx(kHkeyLocalMachine, keyPath, 0, kKeyRead, key); error != kErrorSuccess) {
    TRACE_EVENT(PrinterEnumeration, 12, keyPath, error);
    values.instanceName = error == kErrorFileNotFound ? ValueState::Absent : ValueState::Unreadable;
    values.othersPresent = false;
    values.addressMissing = values.portNumberMissing = true;
    return values;
  }
  std::uint32_t error = 0;
  values.instanceName = ReadValue(key, kPrinterInstanceNameValue, &values.instanceText, &values.instanceTooLong, error);
  if (error != kErrorSuccess) TRACE_EVENT(PrinterEnumeration, 13, keyPath);
  for (const wchar_t* name : {kBelcarraIpAddressValue, kGSoapPortNumberValue}) {
    const ValueState state = ReadValue(key, name, nullptr, nullptr, error);
    if (state == ValueState::Unreadable) {
      TRACE_EVENT(Provisioning, 182, name, portName, error);
      values.othersUnreadable = true;
    }
    if (state != ValueState::Present) {
      values.othersPresent = false;
      (name == kBelcarraIpAddressValue ? values.addressMissing : values.portNumberMissing) = true;
    }
  }
  RegCloseKey(key);
  return values;
}

struct PortRow {
  std::wstring name;
  std::wstring hostAddress;
};

const char* Answer(Provisioned p) { return p == Provisioned::Yes ? "Yes" : p == Provisioned::No ? "No" : "Unknown"; }

PrinterState Finish(PrinterState state, const std::wstring& serial) {
  TRACE_EVENT(Provisioning, 29, Answer(state.provisioned), serial);
  return state;
}

bool NamesSerial(const PortValues& values, const std::wstring& serial) {
  return values.instanceName == ValueState::Present && !values.instanceTooLong && values.instanceText == serial;
}

PrinterState Bound(const std::wstring& port, const std::wstring& queue, const PortValues& values) {
  TRACE_EVENT(Provisioning, 27);
  PrinterState bound;
  bound.provisioned = Provisioned::Yes;
  bound.port = port;
  bound.queue = queue;
  // A value that cannot be read is written again: that costs nothing, and leaving it could
  // leave the driver's port components without it.
  bound.addressMissing = values.addressMissing;
  bound.portNumberMissing = values.portNumberMissing;
  bound.valuesMissing = bound.addressMissing || bound.portNumberMissing;
  return bound;
}

// The ports a port query selects; none when the query or a row cannot be read (a row that
// cannot be fetched after others makes the whole answer unknown). For a query of a serial
// number's ports each row's host address is read too.
std::optional<std::vector<PortRow>> QueryPorts(WbemServices& services, const std::wstring& query,
                                               const std::wstring* serial) {
  TRACE_EVENT(Provisioning, 25, query);
  std::vector<std::unique_ptr<WbemClassObject>> rows;
  std::int32_t queryError = kSOk;
  if (!QueryAllRows(services, query, rows, queryError)) {
    TRACE_EVENT(Provisioning, 23, queryError);
    return std::nullopt;
  }
  std::vector<PortRow> ports;
  for (const auto& row : rows) {
    Variant name, host;
    if (const std::int32_t hr = row->Get(L"Name", 0, name); Failed(hr)) {
      TRACE_EVENT(Provisioning, 23, hr);
      return std::nullopt;
    }
    if (!name.IsText()) continue;
    if (!serial) {
      ports.push_back({name.text, std::wstring()});
      continue;
    }
    if (const std::int32_t hr = row->Get(L"HostAddress", 0, host); Failed(hr)) {
      TRACE_EVENT(Provisioning, 23, hr);
      return std::nullopt;
    }
    TRACE_EVENT(Provisioning, 26, name.text, *serial);
    ports.push_back({name.text, host.IsText() ? host.text : std::wstring()});
  }
  return ports;
}

// A printer without a serial number: its port is the one whose host address is empty (a pass
// of such a printer writes no registry values). With a model queue on it the printer is bound;
// without one it is the port to complete. So every start of the service, and every pass after
// a pass cut short, finds the port the first pass made instead of adding another.
PrinterState ReadSerialLessState(WbemServices& printingServices) {
  PrinterState unknown;
  unknown.provisioned = Provisioned::Unknown;
  const auto ports =
      QueryPorts(printingServices, L"Select * From Win32_TCPIPPrinterPort Where HostAddress = ''", nullptr);
  if (!ports) return Finish(unknown, L"");
  if (ports->empty()) return Finish({}, L"");
  const auto queues = ListModelQueues();
  if (!queues) return Finish(unknown, L"");
  for (const auto& port : *ports)
    for (const auto& [queue, queuePort] : *queues)
      if (EqualsIgnoreCase(queuePort, port.name)) return Finish(Bound(port.name, queue, {}), L"");
  PrinterState halfMade;
  halfMade.port = ports->front().name;
  TRACE_EVENT(Provisioning, 180, halfMade.port, L"", "no", L"");
  return Finish(halfMade, L"");
}

}  // namespace

PrinterState ReadPrinterState(WbemServices& printingServices, const std::wstring& serial) {
  TRACE_EVENT(Provisioning, 24, serial);
  if (serial.empty()) return ReadSerialLessState(printingServices);
  // The serial number comes from the device path: it is written as a literal that matches
  // only itself, never as query text or pattern.
  PrinterState unknown;
  unknown.provisioned = Provisioned::Unknown;
  const auto found = QueryPorts(printingServices,
                                L"Select * From Win32_TCPIPPrinterPort Where HostAddress Like '%" +
                                    EscapeWqlLikeText(PortSearchKey(serial)) + L"%'",
                                &serial);
  if (!found) return Finish(unknown, serial);
  const std::vector<PortRow>& ports = *found;

  const auto queues = ListModelQueues();
  if (!queues) return Finish(unknown, serial);
  auto modelQueueOn = [&](const std::wstring& port) {
    for (const auto& [queue, queuePort] : *queues)
      if (EqualsIgnoreCase(queuePort, port)) return queue;
    return std::wstring();
  };

  bool cannotTell = false;
  std::optional<PrinterState> halfMade;
  for (const auto& port : ports) {
    const PortValues values = ReadPortValues(port.name);
    if (values.instanceName == ValueState::Unreadable) {
      cannotTell = true;
      continue;
    }
    const bool named = NamesSerial(values, serial);
    const std::wstring queue = modelQueueOn(port.name);
    if (named && !queue.empty()) return Finish(Bound(port.name, queue, values), serial);
    if (values.instanceName == ValueState::Present && !named) {
      TRACE_EVENT(Provisioning, 181, port.name, values.instanceTooLong ? std::wstring(L"?") : values.instanceText, serial);
      continue;
    }
    // A port this printer's pass made, left without a value or its queue. The first one with
    // a queue is the one to complete; else the first in the spooler's order.
    if (port.hostAddress != serial || (halfMade && !halfMade->queue.empty())) continue;
    if (halfMade && queue.empty()) continue;
    PrinterState state;
    state.port = port.name;
    state.queue = queue;
    state.valuesMissing = !named || !values.othersPresent || values.othersUnreadable;
    halfMade = state;
  }
  // The port the printer was bound to, whose host address no longer holds the serial number
  // (an administrator set the address): its queue is still the printer's, and completing a
  // stray port beside it would give the printer a second queue. Its key that cannot be read
  // is taken as another printer's, as for every port outside the query. While a port of the
  // serial number waits to be completed, a key or a name that one read did not find is read
  // once more: one failed read would otherwise cost the printer a second queue.
  for (const auto& [queue, queuePort] : *queues) {
    bool candidate = false;
    for (const auto& port : ports) candidate = candidate || EqualsIgnoreCase(port.name, queuePort);
    if (candidate) continue;
    PortValues values = ReadPortValues(queuePort);
    if (halfMade && values.instanceName != ValueState::Present) values = ReadPortValues(queuePort);
    if (NamesSerial(values, serial)) {
      TRACE_EVENT(Provisioning, 191, queuePort, queue, serial);
      return Finish(Bound(queuePort, queue, values), serial);
    }
  }
  TRACE_EVENT(Provisioning, 28);
  if (cannotTell) return Finish(unknown, serial);
  if (!halfMade) return Finish({}, serial);
  TRACE_EVENT(Provisioning, 180, halfMade->port, serial, halfMade->valuesMissing ? "yes" : "no", halfMade->queue);
  return Finish(*halfMade, serial);
}
