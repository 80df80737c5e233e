// One complete provisioning pass for a new printer on the simulated machine, whose tools
// answer at once: CPU time per pass, and how many WMI calls, spooler calls and program
// starts a pass makes.
#include <benchmark/benchmark.h>

#include <memory>

#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/sim/machine.h"
#include "platform/sim/processes.h"
#include "platform/sim/spooler.h"
#include "platform/sim/usblan_driver.h"

namespace {

constexpr const char* kWmiCalls[] = {"CoCreateInstance", "ConnectServer", "ExecQuery", "GetObject",
                                     "SpawnInstance",    "PutInstance",   "ExecMethod", "GetMethod",
                                     "GetCallStatus",    "CoSetProxyBlanket"};
constexpr const char* kSpoolerCalls[] = {"EnumPrintersW", "OpenPrinterW", "GetPrinterW", "ClosePrinter"};

void BM_ProvisionNewPrinter(benchmark::State& state) {
  double wmi = 0, spooler = 0, programs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = std::make_unique<sim::Machine>();
    machine->clock().SetRealMicrosPerSimMs(0);
    diag::RegisterTraceProvider();
    machine->Get<sim::Spooler>().AddDriver({kCardPrinterName, L""});
    sim::UsbLanAdapter adapter;
    adapter.serial = L"SN100";
    adapter.deviceAddress = {192, 168, 7, 2};
    machine->Get<sim::UsbLanDriver>().AddAdapter(adapter);
    state.ResumeTiming();

    ProvisionDevice(L"\\\\?\\USB#VID_7C4E&PID_0300#SN100#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

    state.PauseTiming();
    for (const char* call : kWmiCalls) wmi += machine->faults().CallCount(call);
    for (const char* call : kSpoolerCalls) spooler += machine->faults().CallCount(call);
    programs += static_cast<double>(machine->Get<sim::Processes>().Runs().size());
    if (!machine->Get<sim::Spooler>().Queue(kCardPrinterName)) state.SkipWithError("the pass made no queue");
    machine.reset();
    state.ResumeTiming();
  }
  state.counters["wmi_calls_per_pass"] = benchmark::Counter(wmi, benchmark::Counter::kAvgIterations);
  state.counters["spooler_calls_per_pass"] = benchmark::Counter(spooler, benchmark::Counter::kAvgIterations);
  state.counters["programs_per_pass"] = benchmark::Counter(programs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProvisionNewPrinter)->Unit(benchmark::kMicrosecond);

}  // namespace
