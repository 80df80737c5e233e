#pragma once
// The simulated WMI: namespaces "root\cimv2" (Win32_Printer, Win32_TCPIPPrinterPort,
// Win32_PrinterDriver) and "root\default" (StdRegProv), backed by sim::Spooler and
// sim::Registry. Queries are evaluated as WQL (sim/wql.h); instance creation and the class
// methods act on the spooler and registry. Tests read what was asked of it here and can
// override a method's ReturnValue.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace sim {

class Machine;

struct WmiMethodCallRecord {
  std::wstring className;
  std::wstring method;
  std::vector<std::pair<std::wstring, platform::Variant>> inParams;  // set parameters, in schema order
  std::vector<std::pair<std::wstring, platform::Variant>> embedded;  // properties of an embedded object
};

struct WmiBlanket {
  std::uint32_t authnService = 0, authzService = 0, authnLevel = 0, impLevel = 0, capabilities = 0;
};

class Wmi {
 public:
  explicit Wmi(Machine&) {}

  // Seen by tests.
  std::vector<std::wstring> Queries() const;
  std::vector<WmiMethodCallRecord> MethodCalls() const;
  std::vector<WmiBlanket> Blankets() const;
  // Live WMI objects (locators, services, class objects, enumerators, call results): every
  // reference the system obtains must be released.
  int LiveObjects() const { return live.load(); }

  // Makes every call of Class.Method return this ReturnValue (and do nothing else).
  void OverrideReturnValue(const std::wstring& className, const std::wstring& method, platform::Variant value);
  // Makes Class.Method succeed without output parameters.
  void OmitOutParams(const std::wstring& className, const std::wstring& method);
  // Queries holding one of these texts (any letter case) never deliver a row: WMI is stuck
  // behind them (a provider that hangs). Next waits out its time-out and answers
  // WBEM_S_TIMEDOUT; with WBEM_INFINITE it would never return.
  std::vector<std::wstring> unansweredQueries;

  // A synchronous PutInstance hands back no call result unless a test asks for one: WMI
  // documents it for semisynchronous calls only, and a machine that gives one anyway must
  // still be handled (its status traced, a failed status query passed on).
  std::atomic<bool> callResultsForSynchronousPuts{false};

  // Internal to the simulated WMI.
  void RecordQuery(const std::wstring& q);
  void RecordCall(WmiMethodCallRecord call);
  void RecordBlanket(WmiBlanket b);
  std::optional<platform::Variant> ReturnValueOverride(const std::wstring& className, const std::wstring& method) const;
  bool OutParamsOmitted(const std::wstring& className, const std::wstring& method) const;
  std::atomic<int> live{0};
  bool securitySet = false;  // CoInitializeSecurity: once per process

  mutable std::mutex mutex;

 private:
  std::vector<std::wstring> queries_;
  std::vector<WmiMethodCallRecord> calls_;
  std::vector<WmiBlanket> blankets_;
  std::map<std::wstring, platform::Variant> overrides_;
  std::vector<std::wstring> omitted_;
};

}  // namespace sim
