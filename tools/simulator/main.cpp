// The simulator: runs the service's own code on the simulated Windows machine.
// With no argument it runs the built-in scenario.
#include <cstdio>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "DriverInstall/USBInstallService/service/ProcessEntry.h"
#include "platform/sim/etw.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "tools/tracefmt/TraceDecoder.h"

int main(int argc, char** argv) {
  sim::Machine machine;
  auto& fs = machine.Get<sim::FileSystem>();
  fs.CreateFolder(L"C:\\ArdenPrinterDriverUSBLog");
  auto& etw = machine.Get<sim::Etw>();

  std::printf("== built-in scenario: service process under a trace session\n");
  // The process entry registers the provider and meets a dispatcher outside the SCM.
  const int exitCode = ProcessEntry();
  std::printf("process entry returned %d (no Service Control Manager)\n", exitCode);

  etw.StartSession(0xF, 5);
  std::printf("trace session enabled with flags 0xF\n");
  machine.faults().Inject("localtime_s", {.error = 0, .times = 1});
  diag::WriteLogLine("simulator: a line whose timestamp cannot be made", diag::kLogFilePath);
  diag::WriteLogLine("simulator: a complete line", diag::kLogFilePath);
  machine.faults().Inject("asctime_s", {.error = 0, .times = 1});
  diag::WriteLogLine("simulator: a line whose time cannot be formatted", diag::kLogFilePath);

  std::printf("\n== decoded trace\n");
  for (const auto& e : etw.Events()) {
    auto d = tracefmt::Decode(e.messageGuid, e.messageNumber, e.arguments);
    std::printf("[%llu ms] %s %u: %s\n", static_cast<unsigned long long>(e.timeMs),
                std::string(diag::GroupName(d.group)).c_str(), d.number, d.text.c_str());
  }
  std::printf("\n== file log c:\\ArdenPrinterDriverUSBLog\\log.txt\n%s",
              fs.ReadTextFile(L"C:\\ArdenPrinterDriverUSBLog\\log.txt").value_or("(none)\n").c_str());
  return 0;
}
