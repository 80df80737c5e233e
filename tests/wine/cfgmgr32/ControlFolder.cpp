/*
 * Runs a command loop on one background thread inside the process under test. StartControlFolder
 * fills the interface list and starts ControlThread, which takes numbered command files in order,
 * passes each to Run and writes the answer Run returns. Run updates the interface list, has the
 * notification table deliver the matching events on fresh threads, and turns the call records into
 * text. Those threads are joined before Run goes on, so commands never overlap. g_folder is set
 * before the control thread exists, and the paths used by that thread and by WriteFinalReport are
 * built from it.
 */
#include "tests/wine/cfgmgr32/ControlFolder.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/wine/cfgmgr32/InterfaceList.h"
#include "tests/wine/cfgmgr32/NotificationTable.h"

namespace cmtest {

namespace {

// Stays empty until StartControlFolder has run, which WriteFinalReport takes to mean there is
// nothing to report.
std::wstring g_folder;  // the control folder, with a trailing backslash

std::wstring ModuleFolder() {
  HMODULE self = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModuleFolder), &self);
  wchar_t path[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(self, path, static_cast<DWORD>(std::size(path)));
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring Widen(const std::string& s) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered here. For other text
  // the explicit length keeps a terminator out of the count.
  if (s.empty()) return {};
  std::wstring out(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
  return out;
}

bool ReadWholeFile(const std::wstring& path, std::string& text) {
  // Sharing read, write and delete lets the other process rename or replace the file while it is
  // being read here.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  text.clear();
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  ::CloseHandle(h);
  return true;
}

// Written under a temporary name, then renamed, so a reader never sees half an answer.
void WriteWholeFile(const std::wstring& path, const std::string& text) {
  const std::wstring temporary = path + L".tmp";
  HANDLE h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(h);
  ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Trailing carriage returns and spaces are cut and blank lines dropped, so "a \r\n\r\nb" gives "a"
// and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

void AppendCalls(std::string& answer, const std::vector<CallRecord>& calls) {
  // The longest line is 60 characters (16 hex digits and two numbers of 10 digits), so 128 is
  // enough.
  char line[128];
  for (auto& c : calls) {
    std::snprintf(line, sizeof line, "call 0x%llx thread %lu result %lu\n", static_cast<unsigned long long>(c.notification),
                  static_cast<unsigned long>(c.thread), static_cast<unsigned long>(c.result));
    answer += line;
  }
}

// Runs each delivery on a thread of its own, all at once, and returns when all have ended.
std::vector<CallRecord> OnOwnThreads(const std::vector<std::function<std::vector<CallRecord>()>>& deliveries) {
  // Sized before any thread starts, so each thread writes only its own slot and no lock is needed.
  // The records come out in the order of the deliveries, whichever ends first.
  std::vector<std::vector<CallRecord>> results(deliveries.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < deliveries.size(); ++i)
    threads.emplace_back([&, i] { results[i] = deliveries[i](); });
  for (auto& t : threads) t.join();
  std::vector<CallRecord> all;
  for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
  return all;
}

// Nobody holds a handle on the device that would veto its removal: an exclusive open works.
bool NoHandleOpen(const std::wstring& path) {
  // Share mode 0 makes the open fail while another handle with read, write or delete access
  // exists. Any other failure to open counts as "still open" too.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

void Remove(const std::wstring& path, const FileIdentity& device, bool haveDevice, std::string& answer) {
  // The path leaves the list before the events go out, so a callback that lists the interfaces no
  // longer finds it.
  Interfaces().Remove(path);
  std::vector<std::function<std::vector<CallRecord>()>> events;
  events.push_back([&] {
    return Notifications().DeliverInterfaceEvent(kUsbDeviceClass, path, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL);
  });
  // Without an identity there is nothing to match handle registrations against, so only the
  // interface event is sent.
  if (haveDevice)
    events.push_back([&] { return Notifications().DeliverHandleEvent(device, CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE); });
  AppendCalls(answer, OnOwnThreads(events));
}

// Carries out one command and returns its answer. Fields are split at white space, so a path
// cannot contain any. A number that does not parse makes std::stoul throw, which ControlThread
// turns into a "refused" answer.
std::string Run(const std::string& commandLine) {
  std::istringstream in(commandLine);
  std::string verb, narrowPath, option;
  in >> verb >> narrowPath >> option;
  const std::wstring path = Widen(narrowPath);
  std::string answer = "command " + verb + "\n";
  FileIdentity device;
  // Taken once, before any event, and reused by every step of the command. It fails for a path
  // that cannot be identified, and then the verbs that need a device fall through to the last
  // branch.
  const bool haveDevice = !path.empty() && IdentityOfPath(path, device);

  if (verb == "arrival") {
    // Added before the event, so a callback that lists the interfaces already finds the new one.
    Interfaces().Add(kUsbDeviceClass, path);
    AppendCalls(answer, OnOwnThreads({[&] {
                  return Notifications().DeliverInterfaceEvent(kUsbDeviceClass, path,
                                                               CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL);
                }}));
  } else if (verb == "removal") {
    Remove(path, device, haveDevice, answer);
  } else if (verb == "queryremove" && haveDevice) {
    const auto queried = OnOwnThreads(
        {[&] { return Notifications().DeliverHandleEvent(device, CM_NOTIFY_ACTION_DEVICEQUERYREMOVE); }});
    AppendCalls(answer, queried);
    bool refused = option == "veto";
    // One callback result other than ERROR_SUCCESS is enough to refuse, whatever the others
    // returned.
    for (auto& c : queried) refused = refused || c.result != ERROR_SUCCESS;
    // Checked only after the query callbacks have ended, since they are the ones expected to close
    // their handles. If all of them agree but one handle stays open, the outcome is still
    // "failed".
    const bool released = NoHandleOpen(path);
    answer += released ? "handles closed\n" : "handle still open\n";
    if (refused || !released) {
      answer += "outcome failed\n";
      AppendCalls(answer, OnOwnThreads({[&] {
                    return Notifications().DeliverHandleEvent(device, CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED);
                  }}));
    } else {
      answer += "outcome removed\n";
      Remove(path, device, haveDevice, answer);
    }
  } else if (verb == "removepending" && haveDevice) {
    // The removal goes ahead without a query (it cannot be vetoed), then completes.
    AppendCalls(answer, OnOwnThreads({[&] {
                  return Notifications().DeliverHandleEvent(device, CM_NOTIFY_ACTION_DEVICEREMOVEPENDING);
                }}));
    Remove(path, device, haveDevice, answer);
  } else if (verb == "handle" && haveDevice) {
    const auto action = static_cast<CM_NOTIFY_ACTION>(std::stoul(option));
    AppendCalls(answer, OnOwnThreads({[&] { return Notifications().DeliverHandleEvent(device, action); }}));
  } else if (verb == "fail") {
    // "fail CALL CODE": narrowPath holds the call's name here, option the CONFIGRET.
    static const std::map<std::string, FailingCall> calls{{"interface-registration", FailingCall::kInterfaceRegistration},
                                                           {"handle-registration", FailingCall::kHandleRegistration},
                                                           {"unregistration", FailingCall::kUnregistration}};
    const auto call = calls.find(narrowPath);
    if (call == calls.end() || option.empty()) {
      answer += "refused (unknown call, or no code)\n";
    } else {
      // Base 0 reads the prefix: "0x10" arms code 16, and "10" arms code 10.
      Notifications().FailNext(call->second, static_cast<CONFIGRET>(std::stoul(option, nullptr, 0)));
      answer += "armed " + narrowPath + " " + option + "\n";
    }
  } else if (verb == "report") {
    for (auto& line : Notifications().OpenRegistrations()) answer += "registration " + line + "\n";
    for (auto& line : Notifications().Violations()) answer += "violation " + line + "\n";
  } else {
    answer += "refused (unknown command, or no file behind the path)\n";
  }
  // Counted after the events, so the totals include what the callbacks registered or unregistered.
  answer += "open " + std::to_string(Notifications().OpenRegistrations().size()) + "\n";
  answer += "violations " + std::to_string(Notifications().Violations().size()) + "\n";
  return answer;
}

DWORD WINAPI ControlThread(void*) {
  const std::wstring in = g_folder + L"in\\";
  const std::wstring out = g_folder + L"out\\";
  ::CreateDirectoryW(in.c_str(), nullptr);
  ::CreateDirectoryW(out.c_str(), nullptr);
  // Opened before the first look for a command, so a file that appears between a failed read and
  // the wait still signals the handle.
  HANDLE changed = ::FindFirstChangeNotificationW(in.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  // next moves on only after an answer is written, so a gap in the numbers holds up the later
  // files: 000003 waits until 000002 has been there.
  for (unsigned next = 1;;) {
    wchar_t name[32];
    std::swprintf(name, std::size(name), L"%06u", next);
    std::string command;
    if (ReadWholeFile(in + name + L".cmd", command)) {
      std::string answer;
      // An exception leaving a thread function would end the whole process, so a bad command
      // becomes an answer instead.
      try {
        answer = Run(command);
      } catch (const std::exception& e) {
        answer = std::string("refused: ") + e.what() + "\n";
      }
      WriteWholeFile(out + name + L".ack", answer);
      ++next;
      continue;
    }
    // The change notification wakes the thread at once; the time-out only covers a
    // notification Wine might miss.
    if (changed != INVALID_HANDLE_VALUE) {
      ::WaitForSingleObject(changed, 200);
      ::FindNextChangeNotification(changed);
    } else {
      ::Sleep(50);
    }
  }
}

}  // namespace

void StartControlFolder() {
  static std::once_flag once;
  // Callers that arrive during the first run wait for it to end, so none of them sees the list
  // before present.txt is loaded.
  std::call_once(once, [] {
    g_folder = ModuleFolder() + L"cfgmgr32-control\\";
    ::CreateDirectoryW(g_folder.c_str(), nullptr);
    std::string present;
    if (ReadWholeFile(g_folder + L"present.txt", present))
      for (auto& line : Lines(present)) Interfaces().Add(kUsbDeviceClass, Widen(line));
    HANDLE thread = ::CreateThread(nullptr, 0, &ControlThread, nullptr, 0, nullptr);
    // Closing the handle does not stop the thread, which runs until the process ends.
    if (thread) ::CloseHandle(thread);
  });
}

void WriteFinalReport() {
  if (g_folder.empty()) return;
  std::string report;
  const auto open = Notifications().OpenRegistrations();
  const auto violations = Notifications().Violations();
  report += "open " + std::to_string(open.size()) + "\n";
  for (auto& line : open) report += "registration " + line + "\n";
  report += "violations " + std::to_string(violations.size()) + "\n";
  for (auto& line : violations) report += "violation " + line + "\n";
  report += "invalid-unregistrations " + std::to_string(Notifications().InvalidUnregistrations()) + "\n";
  WriteWholeFile(g_folder + L"report.txt", report);
}

}  // namespace cmtest
