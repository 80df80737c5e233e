// The simulated WMI behind platform/wmi.h.
#include "platform/sim/wmi.h"

#include <memory>

#include "platform/sim/com_apartments.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/latencies.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry.h"
#include "platform/sim/spooler.h"
#include "platform/sim/wql.h"
#include "platform/text.h"
#include "platform/types.h"
#include "platform/wmi.h"

namespace sim {

// ---- records -------------------------------------------------------------------------

std::vector<std::wstring> Wmi::Queries() const {
  // The record getters return copies made under the lock, so a caller can walk the result while
  // other threads go on recording.
  std::lock_guard lock(mutex);
  return queries_;
}
std::vector<WmiMethodCallRecord> Wmi::MethodCalls() const {
  std::lock_guard lock(mutex);
  return calls_;
}
std::vector<WmiBlanket> Wmi::Blankets() const {
  std::lock_guard lock(mutex);
  return blankets_;
}
void Wmi::RecordQuery(const std::wstring& q) {
  std::lock_guard lock(mutex);
  queries_.push_back(q);
}
void Wmi::RecordCall(WmiMethodCallRecord call) {
  std::lock_guard lock(mutex);
  calls_.push_back(std::move(call));
}
void Wmi::RecordBlanket(WmiBlanket b) {
  std::lock_guard lock(mutex);
  blankets_.push_back(b);
}
void Wmi::OverrideReturnValue(const std::wstring& className, const std::wstring& method, platform::Variant value) {
  std::lock_guard lock(mutex);
  // The key is the upper-cased "class.method", so lookups ignore ASCII case. A second override for
  // the same method replaces the first.
  overrides_[platform::ToUpperAscii(className + L"." + method)] = std::move(value);
}
void Wmi::OmitOutParams(const std::wstring& className, const std::wstring& method) {
  std::lock_guard lock(mutex);
  omitted_.push_back(platform::ToUpperAscii(className + L"." + method));
}
std::optional<platform::Variant> Wmi::ReturnValueOverride(const std::wstring& className,
                                                          const std::wstring& method) const {
  std::lock_guard lock(mutex);
  auto it = overrides_.find(platform::ToUpperAscii(className + L"." + method));
  // No override means that ExecMethod runs the simulated method itself.
  if (it == overrides_.end()) return std::nullopt;
  return it->second;
}
bool Wmi::OutParamsOmitted(const std::wstring& className, const std::wstring& method) const {
  std::lock_guard lock(mutex);
  const auto key = platform::ToUpperAscii(className + L"." + method);
  for (auto& k : omitted_)
    if (k == key) return true;
  return false;
}

namespace {

using platform::Variant;
using Values = std::vector<std::pair<std::wstring, Variant>>;

// These codes do not fit a positive int32, so the cast makes them negative, which is how an
// HRESULT marks failure.
constexpr std::int32_t kWbemETypeMismatch = static_cast<std::int32_t>(0x80041005);
constexpr std::int32_t kWbemEInvalidQueryType = static_cast<std::int32_t>(0x80041018);
constexpr std::int32_t kWbemEProviderNotCapable = static_cast<std::int32_t>(0x80041024);
constexpr std::int32_t kWbemEInvalidOperation = static_cast<std::int32_t>(0x80041016);
constexpr std::int32_t kCoENotInitialized = static_cast<std::int32_t>(0x800401F0);
// Ends in a backslash because CreatePort appends the port name directly.
constexpr wchar_t kPortsKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

// ---- schema --------------------------------------------------------------------------

enum class PropKind { Text, Number, Object };
struct PropDef {
  std::wstring name;
  PropKind kind;
};
struct MethodDef {
  std::wstring name;
  std::vector<PropDef> params;
};
// One WMI class as the simulation knows it. Lookups by name ignore case, but InstancesOf,
// PutInstance and ExecMethod compare the stored name exactly, so the spelling in the table and in
// those comparisons must stay the same.
struct ClassDef {
  std::wstring nameSpace;
  std::wstring name;
  std::vector<PropDef> props;
  std::vector<MethodDef> methods;
};

const std::vector<ClassDef>& Classes() {
  // Built once and never changed, so the ClassDef, PropDef and MethodDef pointers handed out by
  // the Find functions stay valid, and ExecMethod can compare methods by address. A new class also
  // needs its rows in InstancesOf, and a new method its own branch in ExecMethod, whose last
  // branch runs SetStringValue for whatever is not AddPrinterDriver.
  static const std::vector<ClassDef> classes = {
      {L"root\\cimv2", L"Win32_Printer",
       {{L"DeviceID", PropKind::Text}, {L"Name", PropKind::Text}, {L"PortName", PropKind::Text},
        {L"DriverName", PropKind::Text}, {L"Attributes", PropKind::Number}},
       {}},
      {L"root\\cimv2", L"Win32_TCPIPPrinterPort",
       {{L"Name", PropKind::Text}, {L"HostAddress", PropKind::Text}, {L"PortNumber", PropKind::Number},
        {L"Protocol", PropKind::Number}, {L"SNMPEnabled", PropKind::Number}},
       {}},
      {L"root\\cimv2", L"Win32_PrinterDriver",
       {{L"Name", PropKind::Text}, {L"InfName", PropKind::Text}, {L"DriverPath", PropKind::Text},
        {L"SupportedPlatform", PropKind::Text}, {L"Version", PropKind::Number}},
       {{L"AddPrinterDriver", {{L"DriverInfo", PropKind::Object}}}}},
      {L"root\\default", L"StdRegProv",
       {},
       {{L"SetStringValue",
         {{L"hDefKey", PropKind::Number},
          {L"sSubKeyName", PropKind::Text},
          {L"sValueName", PropKind::Text},
          {L"sValue", PropKind::Text}}}}},
  };
  return classes;
}

const ClassDef* FindClass(const std::wstring& ns, const std::wstring& name) {
  for (auto& c : Classes())
    if (platform::EqualsIgnoreCase(c.nameSpace, ns) && platform::EqualsIgnoreCase(c.name, name)) return &c;
  return nullptr;
}
const PropDef* FindProp(const std::vector<PropDef>& props, const std::wstring& name) {
  for (auto& p : props)
    if (platform::EqualsIgnoreCase(p.name, name)) return &p;
  return nullptr;
}
const MethodDef* FindMethod(const ClassDef& c, const std::wstring& name) {
  for (auto& m : c.methods)
    if (platform::EqualsIgnoreCase(m.name, name)) return &m;
  return nullptr;
}
bool IsInteger(std::uint16_t vt) {
  switch (vt) {
    case platform::kVtI1: case platform::kVtUi1: case platform::kVtI2: case platform::kVtUi2:
    case platform::kVtI4: case platform::kVtUi4: case platform::kVtI8: case platform::kVtUi8:
    // Booleans count as integers, so Put accepts one for a Number property such as SNMPEnabled.
    case platform::kVtInt: case platform::kVtUint: case platform::kVtBool:
      return true;
    default:
      return false;
  }
}

Wmi& TheWmi() { return Current().Get<Wmi>(); }
bool ComReady() { return Current().Get<ComApartments>().Current().count > 0; }

// Base that keeps Wmi::live equal to the number of COM-like objects in existence. It remembers the
// counter's address, so the destructor lowers the same counter the constructor raised, and copying
// is deleted because a copy would be destroyed without having been counted. The Wmi must outlive
// its counted objects.
struct Counted {
  Counted() : counter(&TheWmi().live) { ++*counter; }
  Counted(const Counted&) = delete;
  ~Counted() { --*counter; }
  std::atomic<int>* counter;
};

// ---- class objects -------------------------------------------------------------------

struct Embedded {
  std::wstring className;
  Values values;
};

// One class plays every role of a WMI object, told apart by Kind. GetObject yields a Class;
// SpawnInstance turns that into an Instance for PutInstance. For a method call, GetMethod on the
// Class yields a Signature, SpawnInstance on it yields Params for ExecMethod, and ExecMethod
// answers with an Out. The class and method pointers refer to the static table and are not owned.
class SimObject final : public platform::WbemClassObject, Counted {
 public:
  enum class Kind { Class, Instance, Signature, Params, Out };
  SimObject(Kind kind, const ClassDef* cls, const MethodDef* method = nullptr) : kind_(kind), cls_(cls), method_(method) {}

  const std::vector<PropDef>& Schema() const {
    static const std::vector<PropDef> out = {{L"ReturnValue", PropKind::Number}};
    // Out is settled first because it is described neither by the method's parameters nor by the
    // class's properties. method_ is read only for Signature and Params, the kinds that are
    // created with one.
    if (kind_ == Kind::Out) return out;
    return (kind_ == Kind::Signature || kind_ == Kind::Params) ? method_->params : cls_->props;
  }

  std::int32_t Get(const std::wstring& name, std::int32_t, Variant& value) override {
    if (auto fault = InjectedFault("IWbemClassObject::Get", name)) return fault->hresult;
    if (!FindProp(Schema(), name)) return platform::kWbemENotFound;
    // A property in the schema but without a stored value succeeds with Null; only a name outside
    // the schema is "not found". For example, SNMPEnabled on a queried port reads as Null, since
    // InstancesOf does not fill it in.
    value = Variant::Null();
    for (auto& [n, v] : values)
      if (platform::EqualsIgnoreCase(n, name)) value = v;
    return platform::kSOk;
  }

  std::int32_t Put(const std::wstring& name, std::int32_t, const Variant& value, std::int32_t) override {
    if (auto fault = InjectedFault("IWbemClassObject::Put", name)) return fault->hresult;
    if (kind_ != Kind::Instance && kind_ != Kind::Params && kind_ != Kind::Out) return kWbemEInvalidOperation;
    const PropDef* def = FindProp(Schema(), name);
    if (!def) return platform::kWbemENotFound;
    // Null fits any property; otherwise the variant's type must match, with no conversion.
    // PortNumber given as the text "9100" is a type mismatch, while the same number as an I4 is
    // stored.
    const bool fits = value.vt == platform::kVtNull || (def->kind == PropKind::Text && value.vt == platform::kVtBstr) ||
                      (def->kind == PropKind::Number && IsInteger(value.vt));
    if (!fits) return kWbemETypeMismatch;
    // Stored under the schema's spelling, whatever case the caller used.
    Set(def->name, value);
    return platform::kSOk;
  }

  std::int32_t PutObject(const std::wstring& name, std::int32_t, platform::WbemClassObject& object) override {
    if (auto fault = InjectedFault("IWbemClassObject::Put", name)) return fault->hresult;
    const PropDef* def = FindProp(Schema(), name);
    if (!def) return platform::kWbemENotFound;
    auto* inner = dynamic_cast<SimObject*>(&object);
    if (def->kind != PropKind::Object || !inner || inner->kind_ != Kind::Instance) return kWbemETypeMismatch;
    // Copies the inner object's values as they are now, so a later Put on it does not reach these
    // parameters. Keying by the schema's name lets AddPrinterDriver find "DriverInfo" with an
    // exact lookup.
    embedded[def->name] = {inner->cls_->name, inner->values};
    return platform::kSOk;
  }

  std::int32_t SpawnInstance(std::int32_t, std::unique_ptr<platform::WbemClassObject>& instance) override {
    // Cleared before anything can fail, so on an error the caller never keeps an object from an
    // earlier call. The other methods that hand out objects do the same.
    instance.reset();
    if (auto fault = InjectedFault("SpawnInstance", cls_->name)) return fault->hresult;
    if (kind_ == Kind::Class) {
      instance = std::make_unique<SimObject>(Kind::Instance, cls_);
    } else if (kind_ == Kind::Signature) {
      instance = std::make_unique<SimObject>(Kind::Params, cls_, method_);
    } else {
      return kWbemEInvalidOperation;
    }
    return platform::kSOk;
  }

  std::int32_t GetMethod(const std::wstring& name, std::int32_t,
                         std::unique_ptr<platform::WbemClassObject>& inSignature) override {
    inSignature.reset();
    if (auto fault = InjectedFault("GetMethod", name)) return fault->hresult;
    if (kind_ != Kind::Class) return kWbemEInvalidOperation;
    const MethodDef* m = FindMethod(*cls_, name);
    if (!m) return platform::kWbemENotFound;
    inSignature = std::make_unique<SimObject>(Kind::Signature, cls_, m);
    return platform::kSOk;
  }

  // Replaces the value in place or appends it, so each name occurs once. It does not check name or
  // type; Put does that before calling.
  void Set(const std::wstring& name, const Variant& v) {
    for (auto& [n, old] : values)
      if (platform::EqualsIgnoreCase(n, name)) {
        old = v;
        return;
      }
    values.emplace_back(name, v);
  }
  // Treats an explicit Null like a missing value, so callers can fall back to their defaults with
  // a single test.
  std::optional<Variant> Value(const std::wstring& name) const {
    for (auto& [n, v] : values)
      if (platform::EqualsIgnoreCase(n, name) && v.vt != platform::kVtNull) return v;
    return std::nullopt;
  }
  std::wstring Text(const std::wstring& name) const {
    auto v = Value(name);
    // Missing, Null and non-text values all come back as an empty string, which the creation
    // functions then judge like any other text.
    return v && v->IsText() ? v->text : std::wstring();
  }

  Kind kind() const { return kind_; }
  const ClassDef* cls() const { return cls_; }
  const MethodDef* method() const { return method_; }

  Values values;
  std::map<std::wstring, Embedded> embedded;

 private:
  Kind kind_;
  const ClassDef* cls_;
  const MethodDef* method_;
};

// ---- rows ----------------------------------------------------------------------------

std::vector<Values> InstancesOf(const ClassDef& cls) {
  std::vector<Values> rows;
  auto& spooler = Current().Get<Spooler>();
  std::lock_guard lock(spooler.mutex);
  if (cls.name == L"Win32_Printer") {
    for (auto& q : spooler.queues)
      rows.push_back({{L"DeviceID", Variant::Text(q.name)},
                      {L"Name", Variant::Text(q.name)},
                      {L"PortName", Variant::Text(q.portName)},
                      {L"DriverName", Variant::Text(q.driverName)},
                      {L"Attributes", Variant::I4(static_cast<std::int32_t>(q.attributes))}});
  } else if (cls.name == L"Win32_TCPIPPrinterPort") {
    for (auto& p : spooler.ports)
      rows.push_back({{L"Name", Variant::Text(p.name)},
                      {L"HostAddress", Variant::Text(p.hostAddress)},
                      {L"PortNumber", Variant::I4(static_cast<std::int32_t>(p.portNumber))},
                      {L"Protocol", Variant::I4(static_cast<std::int32_t>(p.protocol))}});
  } else if (cls.name == L"Win32_PrinterDriver") {
    for (auto& d : spooler.drivers) rows.push_back({{L"Name", Variant::Text(d.name)}, {L"InfName", Variant::Text(d.infPath)}});
  }
  return rows;
}

// Puts numbers into decimal text so that conditions can be compared as text: a PortNumber of 9100
// is compared as "9100".
std::wstring AsText(const Variant& v) { return v.IsText() ? v.text : std::to_wstring(v.integer); }

class SimEnumerator final : public platform::WbemEnumerator, Counted {
  // True if the query contains one of the configured texts, ignoring ASCII case. Next asks again
  // on each call, so a change to the list also affects enumerators that already exist.
  bool Unanswered() const {
    auto& wmi = Current().Get<Wmi>();
    std::lock_guard lock(wmi.mutex);
    for (const auto& text : wmi.unansweredQueries)
      if (platform::ToUpperAscii(query_).find(platform::ToUpperAscii(text)) != std::wstring::npos) return true;
    return false;
  }

 public:
  SimEnumerator(const ClassDef* cls, std::vector<Values> rows, std::wstring query)
      : cls_(cls), rows_(std::move(rows)), query_(std::move(query)) {}
  std::int32_t Reset() override {
    if (auto fault = InjectedFault("IEnumWbemClassObject::Reset", query_)) return fault->hresult;
    // Starts again over the same rows; the query is not run a second time.
    next_ = 0;
    return platform::kSOk;
  }
  // Hands out at most one object per call, whatever count asks for. With two rows and count 1, the
  // calls give S_OK, S_OK and then WBEM_S_FALSE with returned 0. With count 10, the first call
  // already gives WBEM_S_FALSE but with returned 1, so a caller must look at returned and not only
  // at the status.
  std::int32_t Next(std::int32_t timeout, std::uint32_t count, std::unique_ptr<platform::WbemClassObject>& object,
                    std::uint32_t& returned) override {
    object.reset();
    returned = 0;
    if (auto fault = InjectedFault("IEnumWbemClassObject::Next", query_)) return fault->hresult;
    if (count == 0) return platform::kSOk;
    if (Unanswered()) {
      if (timeout == platform::kWbemInfinite) {
        // The caller would wait here for ever: say so instead of hanging.
        ViolateContract("IEnumWbemClassObject::Next with WBEM_INFINITE on a query that never answers never returns",
                        platform::ToUtf8(query_));
        return platform::kWbemEFailed;
      }
      // A finite time-out is spent in full before the call reports it, so a caller that polls in a
      // loop uses up its time budget.
      Spend(static_cast<std::uint32_t>(timeout));
      return platform::kWbemSTimedOut;
    }
    if (next_ >= rows_.size()) return platform::kWbemSFalse;
    auto row = std::make_unique<SimObject>(SimObject::Kind::Instance, cls_);
    // The position moves only when a row is delivered; an injected fault or a time-out therefore
    // skips no row.
    row->values = rows_[next_++];
    object = std::move(row);
    returned = 1;
    return count == 1 ? platform::kSOk : platform::kWbemSFalse;
  }

 private:
  const ClassDef* cls_;
  std::vector<Values> rows_;
  std::wstring query_;
  std::size_t next_ = 0;
};

// Carries the outcome of a PutInstance that has already finished, so GetCallStatus ignores its
// time-out and never waits. Its own return value only says that the status could be read; the
// creation's result is in the out parameter.
class SimCallResult final : public platform::WbemCallResult, Counted {
 public:
  explicit SimCallResult(std::int32_t status) : status_(status) {}
  std::int32_t GetCallStatus(std::int32_t, std::int32_t& status) override {
    if (auto fault = InjectedFault("GetCallStatus")) return fault->hresult;
    status = status_;
    return platform::kSOk;
  }

 private:
  std::int32_t status_;
};

// ---- instance creation and methods -----------------------------------------------------

// The Standard TCP/IP Port monitor keeps a port in PORT_DATA_1 (tcpxcv.h): the name in
// WCHAR[MAX_PORTNAME_LEN] and the host address in WCHAR[MAX_NETWORKNAME_LEN], each with its
// terminator.
constexpr std::size_t kMaxPortNameLen = 64;
constexpr std::size_t kMaxNetworkNameLen = 49;

// Creates or updates a TCP/IP port from an Instance, first in the spooler and then in the
// registry. With createOnly an existing port is refused before the registry is touched.
std::int32_t CreatePort(const SimObject& o, bool createOnly) {
  const std::wstring name = o.Text(L"Name");
  // The limits include the terminator, hence >=: a name of 63 characters and an address of 48
  // pass, while 64 and 49 are refused.
  if (name.empty() || name.size() >= kMaxPortNameLen) return platform::kWbemEInvalidParameter;
  if (o.Text(L"HostAddress").size() >= kMaxNetworkNameLen) return platform::kWbemEInvalidParameter;
  auto& spooler = Current().Get<Spooler>();
  {
    std::lock_guard lock(spooler.mutex);
    // Starts from SimPort's defaults and sets only what the instance holds. Because an existing
    // port is overwritten as a whole, an update that leaves out PortNumber brings back the default
    // and does not keep the old number.
    SimPort port;
    port.name = name;
    port.hostAddress = o.Text(L"HostAddress");
    if (auto v = o.Value(L"PortNumber")) port.portNumber = static_cast<std::uint32_t>(v->integer);
    if (auto v = o.Value(L"Protocol")) port.protocol = static_cast<std::uint32_t>(v->integer);
    if (SimPort* existing = spooler.FindPortLocked(name)) {
      if (createOnly) return platform::kWbemEAlreadyExists;
      *existing = port;
    } else {
      spooler.ports.push_back(port);
    }
  }
  // The Standard TCP/IP Port monitor keeps each port's settings under its own key.
  auto& registry = Current().Get<Registry>();
  const std::wstring key = kPortsKey + name;
  registry.CreateKey(key);
  registry.SetString(key, L"HostName", o.Text(L"HostAddress"));
  registry.SetString(key, L"IPAddress", L"");
  return platform::kSOk;
}

// Creates a print queue named by DeviceID; the Name property is not read. The lock is held from
// the lookup to the insertion, so two callers cannot both add the same name.
std::int32_t CreateQueue(const SimObject& o, bool createOnly) {
  const std::wstring name = o.Text(L"DeviceID");
  // A local printer name is never empty and holds neither "," nor "\\".
  if (name.empty() || name.find_first_of(L",\\") != std::wstring::npos) return platform::kWbemEInvalidParameter;
  auto& spooler = Current().Get<Spooler>();
  std::lock_guard lock(spooler.mutex);
  // Checked before the driver and the port. Without createOnly an existing queue counts as success
  // and stays as it is, unlike CreatePort, which overwrites.
  if (spooler.FindQueueLocked(name)) return createOnly ? platform::kWbemEAlreadyExists : platform::kSOk;
  // The spooler refuses a queue whose driver is not installed or whose port does not exist.
  if (!spooler.FindDriverLocked(o.Text(L"DriverName")) || !spooler.FindPortLocked(o.Text(L"PortName")))
    return platform::kWbemEFailed;
  spooler.queues.push_back({name, o.Text(L"PortName"), o.Text(L"DriverName")});
  return platform::kSOk;
}

// Runs the method on the embedded DriverInfo object. A refusal is a nonzero ReturnValue, not a
// failed HRESULT: ExecMethod still returns S_OK, so callers must check both.
Variant AddPrinterDriver(const SimObject& params) {
  auto it = params.embedded.find(L"DriverInfo");
  if (it == params.embedded.end()) return Variant::I4(87);
  std::wstring name, inf;
  for (auto& [n, v] : it->second.values) {
    if (platform::EqualsIgnoreCase(n, L"Name") && v.IsText()) name = v.text;
    if (platform::EqualsIgnoreCase(n, L"InfName") && v.IsText()) inf = v.text;
  }
  if (name.empty()) return Variant::I4(87);
  // The INF file must exist in the simulated file system, so a test has to put it there before
  // adding the driver.
  if (inf.empty() || !Current().Get<FileSystem>().Exists(inf)) return Variant::I4(2);
  auto& spooler = Current().Get<Spooler>();
  // Called before this function takes the spooler's mutex; only the lookup and insertion below run
  // under it. The files are installed even when the driver name is already known.
  spooler.InstallDriverFiles(inf);
  std::lock_guard lock(spooler.mutex);
  // A driver that is already listed keeps its entry, including the INF path it was first added
  // with.
  if (!spooler.FindDriverLocked(name)) spooler.drivers.push_back({name, inf});
  return Variant::I4(0);
}

// Writes one string value to the simulated registry and, like AddPrinterDriver, reports refusals
// through ReturnValue. The hive is checked first, then the arguments, then the key.
Variant SetStringValue(const SimObject& params) {
  auto hive = params.Value(L"hDefKey");
  auto subKey = params.Value(L"sSubKeyName");
  auto name = params.Value(L"sValueName");
  auto value = params.Value(L"sValue");
  // The cast makes signed and unsigned forms of the handle equal: a script-style I4 of -2147483646
  // becomes 0x80000002 and is accepted.
  if (!hive || static_cast<std::uint32_t>(hive->integer) != 0x80000002u) return Variant::I4(6);
  if (!subKey || !value) return Variant::I4(87);
  auto& registry = Current().Get<Registry>();
  // The key is not created here; it must already exist, for example because CreatePort made it for
  // the port.
  if (!registry.KeyExists(subKey->text)) return Variant::I4(2);
  // A missing value name is allowed and is passed on as an empty name, whereas a missing value was
  // refused above.
  registry.SetString(subKey->text, name ? name->text : L"", value->text);
  return Variant::I4(0);
}

// ---- services and locator --------------------------------------------------------------

class SimServices final : public platform::WbemServices, Counted {
 public:
  explicit SimServices(std::wstring ns) : ns_(std::move(ns)) {}
  const std::wstring& nameSpace() const { return ns_; }

  std::int32_t ExecQuery(const std::wstring& language, const std::wstring& query, std::int32_t,
                         std::unique_ptr<platform::WbemEnumerator>& enumerator) override {
    enumerator.reset();
    Spend(Current().Get<Latencies>().wmiQuery);
    // Recorded before any check, so Queries() also lists queries that are then refused by a fault,
    // the parser or the schema.
    TheWmi().RecordQuery(query);
    if (auto fault = InjectedFault("ExecQuery", query)) return fault->hresult;
    if (!platform::EqualsIgnoreCase(language, L"WQL")) return kWbemEInvalidQueryType;
    auto parsed = ParseWql(query);
    if (!parsed) return platform::kWbemEInvalidQuery;
    const ClassDef* cls = FindClass(ns_, parsed->className);
    if (!cls) return platform::kWbemEInvalidClass;
    // The condition is checked against the schema, so a misspelt property is an invalid query and
    // not an empty result.
    if (parsed->hasCondition && !FindProp(cls->props, parsed->property)) return platform::kWbemEInvalidQuery;
    std::vector<Values> rows;
    for (auto& row : InstancesOf(*cls)) {
      // Without a condition every row matches. With one, a row starts as no match and stays so if
      // it lacks the property: a condition on SNMPEnabled is valid but finds no ports, because
      // their rows do not contain it.
      bool match = !parsed->hasCondition;
      for (auto& [n, v] : row) {
        if (!parsed->hasCondition || !platform::EqualsIgnoreCase(n, parsed->property)) continue;
        // A LIKE for which the matcher gives no answer counts as no match; the query itself still
        // succeeds.
        match = parsed->like ? WqlLike(AsText(v), parsed->literal).value_or(false)
                             : WqlEquals(AsText(v), parsed->literal);
      }
      if (match) rows.push_back(row);
    }
    enumerator = std::make_unique<SimEnumerator>(cls, std::move(rows), query);
    return platform::kSOk;
  }

  std::int32_t GetObject(const std::wstring& path, std::int32_t,
                         std::unique_ptr<platform::WbemClassObject>& object) override {
    object.reset();
    Spend(Current().Get<Latencies>().wmiObject);
    if (auto fault = InjectedFault("GetObject", path)) return fault->hresult;
    // The path is taken as a bare class name; a path to a single instance finds nothing.
    const ClassDef* cls = FindClass(ns_, path);
    if (!cls) return platform::kWbemENotFound;
    object = std::make_unique<SimObject>(SimObject::Kind::Class, cls);
    return platform::kSOk;
  }

  // Does the creation before returning, whatever the flags say. The flags decide only where the
  // outcome appears: in the return value, or in the call result while the return value is S_OK.
  std::int32_t PutInstance(platform::WbemClassObject& instance, std::int32_t flags,
                           std::unique_ptr<platform::WbemCallResult>* callResult) override {
    if (callResult) callResult->reset();
    Spend(Current().Get<Latencies>().wmiObject);
    auto* o = dynamic_cast<SimObject*>(&instance);
    if (!o || o->kind() != SimObject::Kind::Instance) return platform::kWbemEInvalidParameter;
    if (auto fault = InjectedFault("PutInstance", o->cls()->name)) return fault->hresult;
    // The instance's class must belong to the namespace of this connection, even though the object
    // itself may have been made through another one.
    if (!FindClass(ns_, o->cls()->name)) return platform::kWbemEInvalidClass;
    const bool createOnly = (flags & platform::kWbemFlagCreateOnly) != 0;
    // Stays in force for classes without a creation branch. Putting a Win32_PrinterDriver
    // synchronously returns this code; with the immediate flag the call returns S_OK and the code
    // is found in the call result.
    std::int32_t status = kWbemEProviderNotCapable;
    const Latencies& latency = Current().Get<Latencies>();
    if (o->cls()->name == L"Win32_TCPIPPrinterPort") {
      Spend(latency.wmiPortCreate);
      status = CreatePort(*o, createOnly);
    }
    if (o->cls()->name == L"Win32_Printer") {
      Spend(latency.wmiQueueCreate);
      status = CreateQueue(*o, createOnly);
    }
    // Without WBEM_FLAG_RETURN_IMMEDIATELY the call is synchronous and a refused creation is
    // its own result; WMI documents the call result for the semisynchronous form only, so a
    // synchronous call hands none back here (a caller that needs one would fail). With the
    // flag the call is semisynchronous and only the call result tells.
    const bool immediate = (flags & platform::kWbemFlagReturnImmediately) != 0;
    if (callResult && (immediate || TheWmi().callResultsForSynchronousPuts))
      *callResult = std::make_unique<SimCallResult>(status);
    // With the immediate flag a refusal is invisible here, so a caller that passes no callResult
    // cannot learn of it from this call.
    return immediate ? platform::kSOk : status;
  }

  std::int32_t ExecMethod(const std::wstring& objectPath, const std::wstring& method, std::int32_t,
                          platform::WbemClassObject* inParams,
                          std::unique_ptr<platform::WbemClassObject>& outParams) override {
    outParams.reset();
    Spend(Current().Get<Latencies>().wmiMethod);
    if (auto fault = InjectedFault("ExecMethod", objectPath + L"." + method)) return fault->hresult;
    const ClassDef* cls = FindClass(ns_, objectPath);
    if (!cls) return platform::kWbemENotFound;
    const MethodDef* m = FindMethod(*cls, method);
    if (!m) return platform::kWbemEInvalidMethod;
    auto* params = dynamic_cast<SimObject*>(inParams);
    // Only parameters spawned from this very method's signature are accepted. A null inParams ends
    // up here too, because dynamic_cast of a null pointer gives null.
    if (!params || params->kind() != SimObject::Kind::Params || params->method() != m)
      return platform::kWbemEInvalidParameter;
    // Recorded once the call is well formed but before its outcome is chosen, so MethodCalls()
    // includes calls whose result is omitted or overridden, but not those refused above.
    WmiMethodCallRecord record{cls->name, m->name, params->values, {}};
    // Each pass replaces the last, which is enough while a method in the table has at most one
    // Object parameter.
    for (auto& [n, e] : params->embedded) record.embedded = e.values;
    TheWmi().RecordCall(record);
    // Success without an output object: the method is not run, and the caller has to cope with a
    // null outParams.
    if (TheWmi().OutParamsOmitted(cls->name, m->name)) return platform::kSOk;
    Variant result;
    // A forced value replaces the method itself, so no driver is installed and no registry value
    // is written, even if the forced value is 0.
    if (auto forced = TheWmi().ReturnValueOverride(cls->name, m->name))
      result = *forced;
    else if (m->name == L"AddPrinterDriver") {
      Spend(Current().Get<Latencies>().wmiDriverAdd);
      result = AddPrinterDriver(*params);
    }
    else
      result = SetStringValue(*params);
    auto out = std::make_unique<SimObject>(SimObject::Kind::Out, cls, m);
    out->values.emplace_back(L"ReturnValue", result);
    outParams = std::move(out);
    return platform::kSOk;
  }

 private:
  std::wstring ns_;
};

class SimLocator final : public platform::WbemLocator, Counted {
 public:
  // A namespace exists only if a class in the table lives in it. The services object gets the
  // table's spelling, which is also what faults on CoSetProxyBlanket are matched with.
  std::int32_t ConnectServer(const std::wstring& nameSpace, std::int32_t,
                             std::unique_ptr<platform::WbemServices>& services) override {
    services.reset();
    Spend(Current().Get<Latencies>().wmiConnect);
    if (auto fault = InjectedFault("ConnectServer", nameSpace)) return fault->hresult;
    for (auto& c : Classes())
      if (platform::EqualsIgnoreCase(c.nameSpace, nameSpace)) {
        services = std::make_unique<SimServices>(c.nameSpace);
        return platform::kSOk;
      }
    return platform::kWbemEInvalidNamespace;
  }
};

}  // namespace
}  // namespace sim

namespace platform {

std::int32_t CoInitializeSecurity(std::uint32_t, std::uint32_t, std::uint32_t) {
  if (!sim::ComReady()) return sim::kCoENotInitialized;
  if (auto fault = sim::InjectedFault("CoInitializeSecurity")) return fault->hresult;
  auto& wmi = sim::TheWmi();
  // Test and set happen under one lock, so of two threads calling at once only one succeeds and
  // the other gets RPC_E_TOO_LATE. An injected fault returns earlier and leaves securitySet alone,
  // so a retry can still succeed.
  std::lock_guard lock(wmi.mutex);
  if (wmi.securitySet) return kRpcETooLate;
  wmi.securitySet = true;
  return kSOk;
}

std::int32_t CreateWbemAdministrativeLocator(std::uint32_t context, std::unique_ptr<WbemLocator>& locator) {
  locator.reset();
  if (!sim::ComReady()) return sim::kCoENotInitialized;
  if (auto fault = sim::InjectedFault("CoCreateInstance", L"WbemAdministrativeLocator")) return fault->hresult;
  // Either server bit is enough for the locator, while CreateWbemContext below insists on the
  // in-process one.
  if (!(context & (kClsctxInprocServer | kClsctxLocalServer))) return kEInvalidArg;
  locator = std::make_unique<sim::SimLocator>();
  return kSOk;
}

std::int32_t CreateWbemContext(std::uint32_t context) {
  if (!sim::ComReady()) return sim::kCoENotInitialized;
  if (auto fault = sim::InjectedFault("CoCreateInstance", L"WbemContext")) return fault->hresult;
  return (context & kClsctxInprocServer) ? kSOk : kEInvalidArg;
}

std::int32_t CoSetProxyBlanket(WbemServices& services, std::uint32_t authnService, std::uint32_t authzService,
                               std::uint32_t authnLevel, std::uint32_t impLevel, std::uint32_t capabilities) {
  // The cast serves only to name the namespace for fault matching; the blanket is recorded for
  // other WbemServices implementations too. A faulted call leaves no record.
  auto* s = dynamic_cast<sim::SimServices*>(&services);
  if (auto fault = sim::InjectedFault("CoSetProxyBlanket", s ? s->nameSpace() : L"")) return fault->hresult;
  sim::TheWmi().RecordBlanket({authnService, authzService, authnLevel, impLevel, capabilities});
  return kSOk;
}

}  // namespace platform
