/*
 * Reads a scenario from JSON text and refuses an invalid one with a ScenarioError that names the
 * field. LoadScenario parses the text, checks the whole document for NUL characters and the format
 * version, and only then reads the sections. The adapters are read before the timeline, because
 * each step that names an adapter is checked against them. The first problem found ends the load,
 * so a caller gets either a complete Scenario or an exception. ActionName and InterfacePathOf
 * serve code that works with a scenario already loaded.
 */
#include "tools/simulator/ScenarioLoader.h"

#include "platform/text.h"
#include "tools/simulator/DuplicateKeyCheck.h"
#include "tools/simulator/ScenarioReaders.h"

namespace simulator {

namespace {

// Tells apart no "bidi" field at all (nullopt), an answer with text, an answer with an empty block
// (neither text nor noData) and an answer whose data is left unset (noData).
std::optional<sim::BidiAnswer> ReadBidi(const nlohmann::json* value, const std::string& path) {
  if (!value) return std::nullopt;
  JsonFields f(*value, path);
  sim::BidiAnswer answer;
  auto text = f.WideString("text");
  const bool noData = f.Bool("noData").value_or(false);
  if (text && noData) throw ScenarioError(f.PathOf("noData"), "give either text or noData, not both");
  if (text) answer.data = platform::ToUtf16LeBytes(*text);
  else if (!noData) answer.data = std::vector<std::uint8_t>{};
  // The range covers both ways of writing a 32-bit result: -2147024891 and 2147942405 have the
  // same bits and give the same value here. Going through uint32_t first brings both to one form.
  answer.requestResult = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(f.Integer("requestResult", INT32_MIN, 0xFFFFFFFFll).value_or(0)));
  f.Finish();
  return answer;
}

// A Windows call takes text as an LPCWSTR, which ends at the first NUL: a scenario text
// holding one ("\u0000") would mean one thing here and another to the system under test.
void RefuseNul(const nlohmann::json& value, const std::string& path) {
  // The top of the document has an empty path, so it gets a name of its own for the message.
  const auto where = [&](const std::string& p) { return p.empty() ? std::string("(document)") : p; };
  if (value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos)
    throw ScenarioError(where(path), "holds a NUL character, which no Windows text can carry");
  // Arrays and objects are searched to any depth, and the path grows along the way, so the error
  // points to the exact element.
  if (value.is_array())
    for (std::size_t i = 0; i < value.size(); ++i) RefuseNul(value[i], ElementPath(path, i));
  if (value.is_object())
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Fields at the top get no leading dot: "machine" and not ".machine".
      const std::string child = path.empty() ? it.key() : path + "." + it.key();
      // A bad field name is reported under the path of the object that holds it, because a message
      // quoting the name would itself carry the NUL.
      if (it.key().find('\0') != std::string::npos)
        throw ScenarioError(where(path), "has a field name holding a NUL character");
      RefuseNul(it.value(), child);
    }
}

// A device event's own interface path: any text a device could arrive under.
std::optional<std::wstring> ReadInterfacePath(JsonFields& f) {
  auto path = f.WideString("interfacePath");
  // A field left out is fine and gives nullopt; only a path that is given but empty is refused.
  if (path && path->empty()) throw ScenarioError(f.PathOf("interfacePath"), "must not be empty");
  return path;
}

}  // namespace

// Returns the adapters in the order of the document and stops at the first one that breaks a rule.
std::vector<AdapterEntry> ReadAdapters(const nlohmann::json* value, const std::string& path) {
  std::vector<AdapterEntry> out;
  const auto& adapters = RequireArray(value, path);
  // The limit agrees with the numbers allowed below, 0 to 15.
  if (adapters.size() > 16) throw ScenarioError(path, "the USB-LAN driver serves at most 16 adapters");
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    JsonFields f(adapters[i], ElementPath(path, i));
    AdapterEntry e;
    if (!f.Has("number")) throw ScenarioError(f.PathOf("number"), "is required");
    // The result is dereferenced without a test, which is why the field's presence is checked
    // first.
    e.adapter.number = static_cast<std::uint32_t>(*f.Integer("number", 0, 15));
    // Numbers must be unique because timeline steps and FindAdapter identify an adapter by its
    // number alone; with two alike, the second could never be reached.
    for (const auto& other : out)
      if (other.adapter.number == e.adapter.number)
        throw ScenarioError(f.PathOf("number"), "another adapter has this number");
    // "serial": null is a statement of its own, a device without a serial number string, and
    // leaves the serial text as it was. Leaving the field out is not the same: that goes to the
    // branch that requires a text.
    if (const auto* serial = f.Raw("serial"); serial && serial->is_null()) {
      e.adapter.serialIndex = 0;  // the device has no serial-number string
    } else {
      e.adapter.serial = f.RequiredWideString("serial");
    }
    e.interfaceSerial = f.WideString("interfaceSerial");
    e.interfacePath = ReadInterfacePath(f);
    // A whole path already fixes the serial part in it, and InterfacePathOf would use the path and
    // pass over interfaceSerial.
    if (e.interfaceSerial && e.interfacePath)
      throw ScenarioError(f.PathOf("interfacePath"), "give either interfaceSerial or interfacePath, not both");
    // For this and the next three fields, leaving one out keeps the default that
    // sim::UsbLanAdapter starts with.
    if (auto v = f.WideString("manufacturer")) e.adapter.manufacturer = *v;
    if (auto v = f.WideString("product")) e.adapter.product = *v;
    if (auto v = f.Address("deviceAddress")) e.adapter.deviceAddress = *v;
    if (auto v = f.Address("hostAddress")) e.adapter.hostAddress = *v;
    e.adapter.resetsBeforeAddress = static_cast<int>(f.Integer("resetsBeforeAddress", 0, 1000).value_or(0));
    e.attached = f.Bool("attached").value_or(false);
    e.bidi = ReadBidi(f.Raw("bidi"), f.PathOf("bidi"));
    f.Finish();
    out.push_back(std::move(e));
  }
  return out;
}

// The adapters must already be read, since every step that names one is checked against this list.
std::vector<TimelineStep> ReadTimeline(const nlohmann::json* value, const std::string& path,
                                       const std::vector<AdapterEntry>& adapters) {
  // The names must agree with those ActionName returns; a new action needs an entry in both
  // places.
  static const std::pair<const char*, Action> kActions[] = {
      {"start", Action::Start}, {"plug", Action::Plug}, {"unplug", Action::Unplug},
      {"query-remove", Action::QueryRemove}, {"query-remove-failed", Action::QueryRemoveFailed},
      {"remove-pending", Action::RemovePending}, {"remove-complete", Action::RemoveComplete}, {"stop", Action::Stop}, {"wait", Action::Wait},
      {"set-adapter", Action::SetAdapter}, {"kill", Action::Kill}};
  std::vector<TimelineStep> out;
  const auto& steps = RequireArray(value, path);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    JsonFields f(steps[i], ElementPath(path, i));
    TimelineStep step;
    if (!f.Has("at")) throw ScenarioError(f.PathOf("at"), "is required");
    // The upper limit is 365 days, 31,536,000,000 ms. That does not fit in 32 bits, hence the ll
    // on the first factor.
    step.atMs = static_cast<std::uint64_t>(*f.Integer("at", 0, 1000ll * 60 * 60 * 24 * 365));
    // Equal times are allowed and keep their order in the document: 0, 500, 500 is accepted, while
    // 400 after 500 is refused.
    if (!out.empty() && step.atMs < out.back().atMs)
      throw ScenarioError(f.PathOf("at"), "is earlier than the step before it");
    const std::string action = f.RequiredString("action");
    bool found = false;
    for (const auto& [name, a] : kActions)
      if (action == name) step.action = a, found = true;
    if (!found)
      throw ScenarioError(f.PathOf("action"), "must be one of start, plug, unplug, query-remove, "
                                              "query-remove-failed, remove-complete, stop, kill, wait, set-adapter");
    // Written as a list of exceptions, so a newly added action requires an adapter unless it is
    // named here.
    const bool needsAdapter = step.action != Action::Start && step.action != Action::Stop && step.action != Action::Wait &&
                              step.action != Action::Kill;
    // An adapter is checked in both directions: refused where the action has no use for it,
    // required where it has. The number must also belong to an adapter of this scenario.
    if (auto n = f.Integer("adapter", 0, 15)) {
      if (!needsAdapter) throw ScenarioError(f.PathOf("adapter"), std::string("is not used by ") + action);
      bool exists = false;
      for (const auto& a : adapters) exists = exists || a.adapter.number == *n;
      if (!exists) throw ScenarioError(f.PathOf("adapter"), "names no adapter of the scenario");
      step.adapter = static_cast<std::uint32_t>(*n);
    } else if (needsAdapter) {
      throw ScenarioError(f.PathOf("adapter"), "is required for " + action);
    }
    // Waiting is the default; a step must say "wait": false to run on while notifications are
    // still being handled.
    step.wait = f.Bool("wait").value_or(true);
    // set-adapter names an adapter but brings no device event, so it may not carry an interface
    // path.
    const bool deviceEvent = needsAdapter && step.action != Action::SetAdapter;
    if (f.Has("interfacePath") && !deviceEvent)
      throw ScenarioError(f.PathOf("interfacePath"), std::string("is not used by ") + action);
    step.interfacePath = ReadInterfacePath(f);
    // The change fields are read for this action only; for other steps step.change stays empty.
    if (step.action == Action::SetAdapter) {
      step.change.deviceAddress = f.Address("deviceAddress");
      step.change.hostAddress = f.Address("hostAddress");
      step.change.serial = f.WideString("serial");
      // A set-adapter step that changes nothing is refused. The message is tied to deviceAddress,
      // though any one of the three fields will do.
      if (!step.change.deviceAddress && !step.change.hostAddress && !step.change.serial)
        throw ScenarioError(f.PathOf("deviceAddress"), "set-adapter needs deviceAddress, hostAddress or serial");
    }
    f.Finish();
    out.push_back(step);
  }
  return out;
}

// Throws ScenarioError for text that is not JSON as well as for a bad field, using "(document)"
// where no single field is to blame.
Scenario LoadScenario(const std::string& jsonText) {
  nlohmann::json document;
  try {
    // The check runs as the parser's callback because the finished document holds one value per
    // key; a repeated key can only be noticed while parsing.
    document = nlohmann::json::parse(jsonText, DuplicateKeyCheck());
  } catch (const nlohmann::json::parse_error& e) {
    throw ScenarioError("(document)", std::string("is not valid JSON: ") + e.what());
  }
  // Runs before any field is read, so the readers below never see a text that holds a NUL.
  RefuseNul(document, "");
  JsonFields f(document, "");
  if (!f.Has("formatVersion")) throw ScenarioError("formatVersion", "is required");
  // A new format version needs a change in two places, the range given here and
  // kScenarioFormatVersion.
  if (*f.Integer("formatVersion", 1, 1) != kScenarioFormatVersion)
    throw ScenarioError("formatVersion", "is not supported");
  Scenario s;
  s.name = f.String("name").value_or("");
  s.machine = ReadMachine(f.Raw("machine"), "machine");
  s.adapters = ReadAdapters(f.Raw("adapters"), "adapters");
  // Without a trace section the defaults of Scenario stand. They equal the fallbacks below, so an
  // empty section and none at all mean the same.
  if (const auto* trace = f.Raw("trace")) {
    JsonFields t(*trace, "trace");
    s.traceFlags = static_cast<std::uint32_t>(t.Integer("flags", 0, 0xFFFFFFFFll).value_or(0xF));
    s.traceLevel = static_cast<std::uint8_t>(t.Integer("level", 0, 255).value_or(0));
    t.Finish();
  }
  s.timeline = ReadTimeline(f.Raw("timeline"), "timeline", s.adapters);
  if (const auto* report = f.Raw("report")) {
    JsonFields r(*report, "report");
    const std::string path = r.PathOf("files");
    const auto& files = RequireArray(r.Raw("files"), path);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string p = ElementPath(path, i);
      if (!files[i].is_string()) throw ScenarioError(p, "must be a string");
      std::wstring file = platform::FromUtf8(files[i].get<std::string>());
      // Only the form is tested, a character, a colon and a backslash: "C:\a.txt" and "C:\" pass,
      // while "a.txt", "C:a.txt" and a path starting with two backslashes are refused.
      if (file.size() < 3 || file[1] != L':' || file[2] != L'\\')
        throw ScenarioError(p, "must be an absolute path such as C:\\\\folder");
      s.report.files.push_back(std::move(file));
    }
    r.Finish();
  }
  f.Finish();
  return s;
}

// The switch has no default, which lets a compiler warn when an action is added without a name;
// "?" is returned only for a value outside the enumeration.
const char* ActionName(Action action) {
  switch (action) {
    case Action::Start: return "start";
    case Action::Plug: return "plug";
    case Action::Unplug: return "unplug";
    case Action::QueryRemove: return "query-remove";
    case Action::QueryRemoveFailed: return "query-remove-failed";
    case Action::RemovePending: return "remove-pending";
    case Action::RemoveComplete: return "remove-complete";
    case Action::Stop: return "stop";
    case Action::Wait: return "wait";
    case Action::SetAdapter: return "set-adapter";
    case Action::Kill: return "kill";
  }
  return "?";
}

// A path given in the scenario is used unchanged. Otherwise the serial is set into the printer's
// path: A100 gives \\?\USB#VID_7C4E&PID_0300#A100# followed by the interface class in braces.
// InterfaceSerial() prefers the scenario's interfaceSerial to the adapter's own serial.
std::wstring InterfacePathOf(const AdapterEntry& adapter) {
  if (adapter.interfacePath) return *adapter.interfacePath;
  return L"\\\\?\\USB#VID_7C4E&PID_0300#" + adapter.InterfaceSerial() + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

}  // namespace simulator
