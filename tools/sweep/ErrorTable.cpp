/*
 * Maps the name of a simulated call to the list of errors a sweep can make it fail with. Both
 * public functions go through Table, which picks one of a fixed set of lists by exact name or by
 * prefix and falls back to a general one, so a name read from ErrorsFor is found again by
 * FindError for the same call. The lists are built once and then only read; callers get references
 * and pointers into them and own nothing.
 */
#include "tools/sweep/ErrorTable.h"

#include <algorithm>
#include <array>

namespace sweep {

namespace {

// An HRESULT is a signed 32-bit value whose top bit marks failure, so 0x80070005 has to come out
// negative to count as one.
constexpr std::int32_t Hr(std::uint32_t value) { return static_cast<std::int32_t>(value); }
// Puts the low 16 bits of the error under the Win32 facility: 1722 is 0x6BA, which gives
// 0x800706BA. Zero would still come out as the failure 0x80070000, so pass real errors only.
constexpr std::int32_t FromWin32(std::uint32_t error) { return Hr(0x80070000u | (error & 0xFFFF)); }

ErrorChoice Win32(const char* name, std::uint32_t error) { return {name, error, FromWin32(error)}; }
// For pairs where the HRESULT can't be derived from the error, such as 0x80041003 with 5. The
// HRESULT comes first here but last in ErrorChoice; both parameters have the same type, so swapped
// arguments would still compile.
ErrorChoice Com(const char* name, std::uint32_t hresult, std::uint32_t error) { return {name, error, Hr(hresult)}; }

bool In(std::string_view call, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), call) != names.end();
}
// substr clamps the length, so a call shorter than the prefix compares unequal instead of being
// read past its end.
bool Starts(std::string_view call, std::string_view prefix) { return call.substr(0, prefix.size()) == prefix; }

// The lists are function-local statics: built on the first call, once even if several threads
// arrive together, and kept until the program exits, so the returned reference stays valid. Keep
// every list non-empty and its most telling error first, since a sweep bounded to one error takes
// the front entry.
const std::vector<ErrorChoice>& Table(std::string_view call) {
  // Configuration manager: the call returns its CONFIGRET, which the fault's error carries.
  static const std::vector<ErrorChoice> cm = {{"failure", 0x13, Hr(0x80004005)},
                                              {"out-of-memory", 0x02, Hr(0x8007000E)},
                                              {"access-denied", 0x33, Hr(0x80070005)}};
  // The list call gets its own table so that "buffer-small" can lead it; the general table above
  // has no such entry.
  static const std::vector<ErrorChoice> cmList = {{"buffer-small", 0x1A, Hr(0x8007007A)},
                                                  {"out-of-memory", 0x02, Hr(0x8007000E)},
                                                  {"failure", 0x13, Hr(0x80004005)}};
  static const std::vector<ErrorChoice> wmi = {
      Com("provider-failure", 0x80041004, 1726), Com("rpc-unavailable", 0x800706BA, 1722),
      Com("access-denied", 0x80041003, 5), Com("out-of-memory", 0x80041006, 8),
      Com("not-found", 0x80041002, 1168), Com("timeout", 0x80041032, 1460)};
  static const std::vector<ErrorChoice> comCreate = {
      Com("class-not-registered", 0x80040154, 1813), Com("out-of-memory", 0x8007000E, 14),
      Com("access-denied", 0x80070005, 5), Com("rpc-unavailable", 0x800706BA, 1722)};
  static const std::vector<ErrorChoice> comInit = {Com("changed-mode", 0x80010106, 1),
                                                   Com("out-of-memory", 0x8007000E, 14)};
  static const std::vector<ErrorChoice> bidi = {
      Com("rpc-unavailable", 0x800706BA, 1722), Com("not-found", 0x80070490, 1168),
      Com("access-denied", 0x80070005, 5), Com("out-of-memory", 0x8007000E, 14)};
  static const std::vector<ErrorChoice> com = {Com("out-of-memory", 0x8007000E, 14),
                                               Com("access-denied", 0x80070005, 5),
                                               Com("failure", 0x80004005, 31)};
  static const std::vector<ErrorChoice> spooler = {Win32("rpc-unavailable", 1722), Win32("access-denied", 5),
                                                   Win32("invalid-printer-name", 1801),
                                                   Win32("out-of-memory", 8)};
  static const std::vector<ErrorChoice> files = {Win32("access-denied", 5), Win32("not-found", 2),
                                                 Win32("sharing-violation", 32), Win32("disk-full", 112),
                                                 Win32("out-of-memory", 8)};
  // The same name can stand for different numbers: "out-of-memory" is 14 (0x8007000E) here but 8
  // (0x80070008) for file calls. An error name therefore means something only together with its
  // call.
  static const std::vector<ErrorChoice> registry = {Win32("not-found", 2), Win32("access-denied", 5),
                                                    Win32("out-of-memory", 14)};
  static const std::vector<ErrorChoice> processes = {Win32("access-denied", 5), Win32("not-found", 2),
                                                     Win32("no-token", 1008), Win32("out-of-memory", 8)};
  static const std::vector<ErrorChoice> device = {Win32("device-not-connected", 1167), Win32("access-denied", 5),
                                                  Win32("timeout", 121), Win32("general-failure", 31)};
  static const std::vector<ErrorChoice> kernel = {Win32("no-resources", 1450), Win32("invalid-handle", 6),
                                                  Win32("access-denied", 5), Win32("out-of-memory", 8)};
  static const std::vector<ErrorChoice> service = {Win32("invalid-handle", 6),
                                                   Win32("controller-connect", 1063),
                                                   Win32("service-does-not-exist", 1060)};
  static const std::vector<ErrorChoice> trace = {Win32("out-of-memory", 8), Win32("invalid-handle", 6)};
  static const std::vector<ErrorChoice> other = {Win32("access-denied", 5), Win32("not-found", 2),
                                                 Win32("out-of-memory", 8), Win32("timeout", 1460)};

  // The first match wins, so this exact name must be tested before the "CM_" prefix, which would
  // claim it too.
  if (In(call, {"CM_Get_Device_Interface_ListW"})) return cmList;
  if (Starts(call, "CM_")) return cm;
  // Some methods are known by their bare name and others by an "Interface::" prefix; the prefix
  // tests cover whatever method follows.
  if (In(call, {"ConnectServer", "ExecQuery", "ExecMethod", "GetObject", "PutInstance", "SpawnInstance", "GetMethod",
                "GetCallStatus", "CoSetProxyBlanket"}) ||
      Starts(call, "IWbemClassObject::") || Starts(call, "IEnumWbemClassObject::"))
    return wmi;
  if (call == "CoCreateInstance") return comCreate;
  if (In(call, {"CoInitialize", "CoInitializeEx", "CoInitializeSecurity"})) return comInit;
  if (In(call, {"SetSchema", "GetResult", "GetOutputData", "BindDevice", "UnbindDevice", "SendRecv"})) return bidi;
  // Matching is case-sensitive, so "save" and "IPersistFile::Save" are separate entries, and
  // "SHGet" takes in the whole family of that prefix.
  if (Starts(call, "IShellLinkW::") || Starts(call, "SHGet") ||
      In(call, {"IPersistFile::Save", "appendChild", "get_text", "get_xml", "loadXML", "createElement",
                "createTextNode", "createComment", "createProcessingInstruction", "save"}))
    return com;
  // The strings must equal the logged call name to the letter: "EnumPrintersW buffer" is a name of
  // its own beside "EnumPrintersW".
  if (In(call, {"OpenPrinterW", "ClosePrinter", "EnumPrinterDriversW", "EnumPrintersW", "EnumPrintersW buffer", "GetPrinterW",
                "GetPrinterDriverDirectoryW", "PrintUIEntry", "pnputil"}))
    return spooler;
  if (In(call, {"CreateFileW", "CreateFileA", "ReadFile", "WriteFile", "DeleteFileW", "CreateDirectoryW",
                "GetFileAttributesW", "GetFileInformationByHandle", "PathFileExistsW", "GetShortPathNameW", "_wstat",
                "GetFileVersionInfoSizeW", "GetFileVersionInfoW", "WritePrivateProfileStringW",
                "GetPrivateProfileIntW", "GetCurrentDirectoryW", "GetLogicalDriveStringsW",
                "ConvertStringSecurityDescriptorToSecurityDescriptorW"}))
    return files;
  if (In(call, {"TraceMessage", "RegisterTraceGuidsW"})) return trace;
  if (In(call, {"RegOpenKeyExW", "RegQueryValueExW"})) return registry;
  if (In(call, {"CreateProcessW", "CreateProcessAsUserW", "WTSQueryUserToken", "OpenProcessToken", "DuplicateTokenEx",
                "CreateEnvironmentBlock", "AdjustTokenPrivileges", "GetTokenInformation", "LookupPrivilegeNameW",
                "GetExitCodeProcess", "TerminateProcess"}))
    return processes;
  if (call == "DeviceIoControl") return device;
  if (In(call, {"QueueUserWorkItem", "UnregisterWait", "CreateEventW", "SetEvent", "ResetEvent", "CreateMutexA",
                "CreateMutexW", "OpenMutexA", "ReleaseMutex", "CloseHandle", "WaitForSingleObject",
                "RegisterWaitForSingleObject",
                "WaitForMultipleObjects", "WaitForInputIdle"}))
    return kernel;
  if (In(call, {"RegisterServiceCtrlHandlerW", "SetServiceStatus", "StartServiceCtrlDispatcherW"})) return service;
  // A call that no test above recognises still gets errors, so a misspelt or newly added name is
  // not reported; it just draws from this general list.
  return other;
}

}  // namespace

const std::vector<ErrorChoice>& ErrorsFor(std::string_view call) { return Table(call); }

const ErrorChoice* FindError(std::string_view call, std::string_view name) {
  // Names are unique within a list, so the first match is the only one. The pointer refers to the
  // static entry and must not be freed.
  for (const auto& e : Table(call))
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace sweep
