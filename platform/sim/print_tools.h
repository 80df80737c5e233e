#pragma once
// The Windows printing tools as programs of the simulated machine, acting on sim::Spooler:
//   rundll32.exe printui.dll,PrintUIEntry /ia /m "model" /f "inf"      adds the driver;
//   rundll32.exe printui.dll,PrintUIEntry /q /if /b "queue" /r "port" /m "model"
//                                                                     installs the queue;
//   pnputil.exe -a <inf>                                               adds to the driver store.
// Each ends with 0 when it did its work and with a Win32 error code otherwise (the real
// print UI shows its errors in a window; here the exit code carries them). A fault injected
// for "PrintUIEntry" or "pnputil" (subject: the command line) makes the tool do nothing and
// exit with the fault's error. Registered when the first process starts, as the command
// interpreter is.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Machine;

class PrintTools {
 public:
  explicit PrintTools(Machine& machine);

  static std::uint32_t RunDll32(const std::wstring& commandLine, std::uint32_t sessionId);
  static std::uint32_t PnpUtil(const std::wstring& commandLine, std::uint32_t sessionId);

  // Command-line words: blanks separate them, double quotes group (and are dropped).
  static std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);
  // The long path of a path that may use the volume's short (8.3) names; empty if none.
  static std::wstring ResolvePath(const std::wstring& path);
};

}  // namespace sim
