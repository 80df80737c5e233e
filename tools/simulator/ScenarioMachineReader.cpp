// The "machine" object of a scenario: the starting state of the simulated machine.
#include "tools/simulator/ScenarioReaders.h"

#include "platform/drives.h"
#include "platform/text.h"
#include "tools/simulator/SimulatedCalls.h"

namespace simulator {

namespace {

bool IsAbsolute(const std::wstring& path) { return path.size() >= 3 && path[1] == L':' && path[2] == L'\\'; }

std::wstring RequiredPath(JsonFields& f, const std::string& key) {
  std::wstring path = f.RequiredWideString(key);
  if (!IsAbsolute(path)) throw ScenarioError(f.PathOf(key), "must be an absolute path such as C:\\\\folder");
  return path;
}

// An 8.3 name: one to eight characters, then optionally a dot and one to three, none of them
// a space or a character no file name may hold.
bool IsShortName(const std::wstring& name) {
  const auto dot = name.find(L'.');
  const std::size_t base = dot == std::wstring::npos ? name.size() : dot;
  const std::size_t extension = dot == std::wstring::npos ? 0 : name.size() - dot - 1;
  if (base < 1 || base > 8 || (dot != std::wstring::npos && (extension < 1 || extension > 3))) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (i != dot && (name[i] <= L' ' || std::wstring_view(L"\\/:*?\"<>|.+,;=[]").find(name[i]) != std::wstring_view::npos))
      return false;
  return true;
}

// Every path the starting state names, with the field that names it.
struct NamedPath {
  std::wstring path;
  std::string field;
};

// A file has no entries below it: refuses a folder, file or link whose path goes through one.
void RefuseBelowFiles(const std::vector<NamedPath>& files, const std::vector<NamedPath>& all) {
  for (const auto& entry : all)
    for (const auto& file : files) {
      const std::wstring prefix = file.path + L"\\";
      if (entry.path.size() > prefix.size() &&
          platform::EqualsIgnoreCase(entry.path.substr(0, prefix.size()), prefix))
        throw ScenarioError(entry.field, "lies below the file given by " + file.field + "; a file holds no entries");
    }
}

std::uint32_t DriveType(const std::string& name, const std::string& path) {
  static const std::pair<const char*, std::uint32_t> kTypes[] = {
      {"unknown", platform::kDriveUnknown}, {"noRootDir", platform::kDriveNoRootDir},
      {"removable", platform::kDriveRemovable}, {"fixed", platform::kDriveFixed},
      {"remote", platform::kDriveRemote}, {"cdrom", platform::kDriveCdrom}, {"ramdisk", platform::kDriveRamdisk}};
  for (const auto& [text, type] : kTypes)
    if (name == text) return type;
  throw ScenarioError(path, "must be one of unknown, noRootDir, removable, fixed, remote, cdrom, ramdisk");
}

void ReadFiles(JsonFields& f, MachineState& m, std::vector<NamedPath>& named) {
  ForEachObject(f, "files", [&](JsonFields& e) {
    FileEntry file;
    file.path = RequiredPath(e, "path");
    named.push_back({file.path, e.PathOf("path")});
    file.text = e.String("text").value_or("");
    file.productVersion = e.WideString("productVersion");
    if (file.productVersion && !file.text.empty())
      throw ScenarioError(e.PathOf("text"), "a file with a productVersion holds its version resource, not text");
    m.files.push_back(std::move(file));
  });
}

void ReadLinks(JsonFields& f, MachineState& m, std::vector<NamedPath>& named) {
  ForEachObject(f, "links", [&](JsonFields& e) {
    LinkEntry link;
    link.path = RequiredPath(e, "path");
    named.push_back({link.path, e.PathOf("path")});
    link.target = RequiredPath(e, "target");
    const std::string kind = e.String("kind").value_or("file");
    if (kind == "file") link.kind = LinkEntry::Kind::File;
    else if (kind == "folder") link.kind = LinkEntry::Kind::Folder;
    else if (kind == "hard") link.kind = LinkEntry::Kind::Hard;
    else throw ScenarioError(e.PathOf("kind"), "must be file, folder or hard");
    m.links.push_back(std::move(link));
  });
}

RegistryValueEntry ReadRegistryValue(const std::string& name, const nlohmann::json& value, const std::string& path) {
  RegistryValueEntry entry;
  entry.name = platform::FromUtf8(name);
  if (value.is_string()) {
    entry.text = platform::FromUtf8(value.get<std::string>());
  } else if (value.is_number_integer()) {
    entry.isNumber = true;
    entry.number = static_cast<std::uint32_t>(RequireInteger(value, path, 0, 0xFFFFFFFFll));
  } else {
    throw ScenarioError(path, "must be a string (REG_SZ) or an integer (REG_DWORD)");
  }
  return entry;
}

// The spooler refuses a queue on a port or a driver it does not have; so does the scenario,
// rather than start the machine in a state Windows cannot be in. Names are compared as the
// spooler compares them, in any letter case.
void ReadQueues(JsonFields& f, MachineState& m) {
  ForEachObject(f, "queues", [&](JsonFields& e) {
    QueueEntry q;
    q.name = e.RequiredWideString("name");
    q.port = e.RequiredWideString("port");
    q.driver = e.RequiredWideString("driver");
    q.attributes = static_cast<std::uint32_t>(e.Integer("attributes", 0, 0xFFFFFFFFll).value_or(0x840));
    bool port = false, driver = false;
    for (const auto& p : m.ports) port = port || platform::EqualsIgnoreCase(p.name, q.port);
    for (const auto& d : m.drivers) driver = driver || platform::EqualsIgnoreCase(d.name, q.driver);
    if (!port) throw ScenarioError(e.PathOf("port"), "names no port of machine.ports");
    if (!driver) throw ScenarioError(e.PathOf("driver"), "names no driver of machine.drivers");
    m.queues.push_back(std::move(q));
  });
}

void ReadSpooler(JsonFields& f, MachineState& m) {
  ForEachObject(f, "ports", [&](JsonFields& e) {
    PortEntry p;
    p.name = e.RequiredWideString("name");
    p.hostAddress = e.WideString("hostAddress").value_or(L"");
    p.portNumber = static_cast<std::uint32_t>(e.Integer("portNumber", 1, 65535).value_or(9100));
    if (const auto* values = e.Raw("registryValues")) {
      if (!values->is_object()) throw ScenarioError(e.PathOf("registryValues"), "must be an object");
      for (auto it = values->begin(); it != values->end(); ++it)
        p.registryValues.push_back(ReadRegistryValue(it.key(), it.value(), e.PathOf("registryValues") + "." + it.key()));
    }
    m.ports.push_back(std::move(p));
  });
  ForEachObject(f, "drivers", [&](JsonFields& e) {
    m.drivers.push_back({e.RequiredWideString("name"), e.WideString("inf").value_or(L"")});
  });
  const std::string path = f.PathOf("driverStore");
  const auto& store = RequireArray(f.Raw("driverStore"), path);
  for (std::size_t i = 0; i < store.size(); ++i) {
    if (!store[i].is_string()) throw ScenarioError(ElementPath(path, i), "must be a string");
    m.driverStore.push_back(platform::FromUtf8(store[i].get<std::string>()));
  }
  ReadQueues(f, m);
}

void ReadFaults(JsonFields& f, MachineState& m) {
  ForEachObject(f, "faults", [&](JsonFields& e) {
    FaultEntry fault;
    fault.call = e.RequiredString("call");
    if (fault.call.empty()) throw ScenarioError(e.PathOf("call"), "must name a call");
    if (!IsSimulatedCall(fault.call))
      throw ScenarioError(e.PathOf("call"), "names no call of the simulated machine (the names are listed in "
                                            "tools/simulator/SimulatedCalls.cpp)");
    fault.fault.error = static_cast<std::uint32_t>(e.Integer("error", 0, 0xFFFFFFFFll).value_or(0));
    fault.fault.hresult = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(e.Integer("hresult", INT32_MIN, 0xFFFFFFFFll).value_or(0)));
    fault.fault.skip = static_cast<int>(e.Integer("skip", 0, INT32_MAX).value_or(0));
    fault.fault.times = static_cast<int>(e.Integer("times", -1, INT32_MAX).value_or(-1));
    fault.fault.subject = e.WideString("subject").value_or(L"");
    if (fault.fault.error == 0 && fault.fault.hresult == 0)
      throw ScenarioError(e.PathOf("error"), "a fault needs an error or an hresult");
    m.faults.push_back(std::move(fault));
  });
}

}  // namespace

MachineState ReadMachine(const nlohmann::json* value, const std::string& path) {
  MachineState m;
  if (!value) return m;
  JsonFields f(*value, path);

  std::vector<NamedPath> named, files;
  const std::string foldersPath = f.PathOf("folders");
  const auto& folders = RequireArray(f.Raw("folders"), foldersPath);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string p = ElementPath(foldersPath, i);
    FolderEntry folder;
    std::string pathField = p;
    if (folders[i].is_object()) {
      JsonFields e(folders[i], p);
      folder.path = e.RequiredWideString("path");
      pathField = e.PathOf("path");
      folder.shortName = e.WideString("shortName");
      if (folder.shortName && !IsShortName(*folder.shortName))
        throw ScenarioError(e.PathOf("shortName"), "must be an 8.3 name such as ARDENC~1 or DATA~1.OLD");
      e.Finish();
    } else if (folders[i].is_string()) {
      folder.path = platform::FromUtf8(folders[i].get<std::string>());
    } else {
      throw ScenarioError(p, "must be a path, or an object {\"path\", \"shortName\"}");
    }
    if (!IsAbsolute(folder.path)) throw ScenarioError(pathField, "must be an absolute path such as C:\\\\folder");
    if (folder.shortName && folder.path.size() == 3)
      throw ScenarioError(pathField, "a drive's root has no short name");
    named.push_back({folder.path, pathField});
    m.folders.push_back(std::move(folder));
  }
  const std::size_t firstFile = named.size();
  ReadFiles(f, m, named);
  files.assign(named.begin() + static_cast<std::ptrdiff_t>(firstFile), named.end());
  ReadLinks(f, m, named);
  RefuseBelowFiles(files, named);

  if (const auto* drives = f.Raw("drives")) {
    if (!drives->is_object()) throw ScenarioError(f.PathOf("drives"), "must be an object");
    for (auto it = drives->begin(); it != drives->end(); ++it) {
      const std::string p = f.PathOf("drives") + "." + it.key();
      const std::string& letter = it.key();
      if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
        throw ScenarioError(p, "must be named by one drive letter");
      if (!it.value().is_string()) throw ScenarioError(p, "must be a string");
      m.drives[static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter[0])))] =
          DriveType(it.value().get<std::string>(), p);
      // Windows boots from C:, a fixed disk; the service's folders are found there.
      if (std::toupper(static_cast<unsigned char>(letter[0])) == 'C' &&
          m.drives['C'] != platform::kDriveFixed)
        throw ScenarioError(p, "C: is the system's fixed disk: it can only be \"fixed\"");
    }
  }
  m.currentDirectory = f.WideString("currentDirectory");
  // A process's current directory is always a full path: Windows resolves a relative one
  // against the current directory before keeping it.
  if (m.currentDirectory && !IsAbsolute(*m.currentDirectory))
    throw ScenarioError(f.PathOf("currentDirectory"), "must be an absolute path such as C:\\\\folder");

  if (const auto* os = f.Raw("osVersion")) {
    JsonFields o(*os, f.PathOf("osVersion"));
    m.os.major = static_cast<std::uint32_t>(o.Integer("major", 0, 0xFFFFFFFFll).value_or(10));
    m.os.minor = static_cast<std::uint32_t>(o.Integer("minor", 0, 0xFFFFFFFFll).value_or(0));
    m.os.build = static_cast<std::uint32_t>(o.Integer("build", 0, 0xFFFFFFFFll).value_or(19045));
    o.Finish();
  }

  if (f.Has("consoleUser")) {
    const auto* user = f.Raw("consoleUser");
    if (!user->is_null()) {
      JsonFields u(*user, f.PathOf("consoleUser"));
      m.consoleUserSession = static_cast<std::uint32_t>(u.Integer("session", 1, 0xFFFF).value_or(1));
      u.Finish();
    }
  } else {
    m.consoleUserSession = 1;
  }

  if (const auto* settings = f.Raw("settingsFile"); settings && !settings->is_null()) {
    JsonFields s(*settings, f.PathOf("settingsFile"));
    auto text = s.WideString("text");
    const auto* global = s.Raw("global");
    if (text && global) throw ScenarioError(s.PathOf("global"), "give either text or global, not both");
    if (global) {
      if (!global->is_object()) throw ScenarioError(s.PathOf("global"), "must be an object");
      std::wstring built = L"[Global]\r\n";
      for (auto it = global->begin(); it != global->end(); ++it) {
        const std::string p = s.PathOf("global") + "." + it.key();
        std::wstring value;
        if (it.value().is_number_integer()) value = std::to_wstring(RequireInteger(it.value(), p, INT32_MIN, INT32_MAX));
        else if (it.value().is_string()) value = platform::FromUtf8(it.value().get<std::string>());
        else throw ScenarioError(p, "must be an integer or a string");
        built += platform::FromUtf8(it.key()) + L"=" + value + L"\r\n";
      }
      text = built;
    }
    m.settingsFile = text.value_or(L"");
    s.Finish();
  }

  if (auto delivery = f.String("notificationDelivery")) {
    if (*delivery == "one-at-a-time") m.oneAtATimeDelivery = true;
    else if (*delivery != "side-by-side")
      throw ScenarioError(f.PathOf("notificationDelivery"), "must be side-by-side or one-at-a-time");
  }
  if (auto mode = f.String("threadsStartWithCom")) {
    if (*mode == "multithreaded") m.threadsStartWithCom = sim::ComApartments::Mode::MultiThreaded;
    else if (*mode == "apartmentThreaded") m.threadsStartWithCom = sim::ComApartments::Mode::SingleThreaded;
    else throw ScenarioError(f.PathOf("threadsStartWithCom"), "must be multithreaded or apartmentThreaded");
  }

  if (const auto* latencies = f.Raw("latencies")) {
    JsonFields l(*latencies, f.PathOf("latencies"));
    // At most ten simulated minutes each: longer than any tool the pass waits for.
    auto read = [&l](const char* key, std::uint32_t& into) {
      into = static_cast<std::uint32_t>(l.Integer(key, 0, 600000).value_or(0));
    };
    read("printUiQueueInstall", m.latencies.printUiQueueInstall);
    read("printUiDriverInstall", m.latencies.printUiDriverInstall);
    read("pnputilAdd", m.latencies.pnputilAdd);
    read("wmiPortCreate", m.latencies.wmiPortCreate);
    read("wmiQueueCreate", m.latencies.wmiQueueCreate);
    read("wmiDriverAdd", m.latencies.wmiDriverAdd);
    read("sampleCardPrint", m.latencies.sampleCardPrint);
    read("wmiConnect", m.latencies.wmiConnect);
    read("wmiQuery", m.latencies.wmiQuery);
    read("wmiMethod", m.latencies.wmiMethod);
    read("wmiObject", m.latencies.wmiObject);
    read("spoolerCall", m.latencies.spoolerCall);
    l.Finish();
  }

  ReadSpooler(f, m);
  ReadFaults(f, m);
  f.Finish();
  return m;
}

}  // namespace simulator
