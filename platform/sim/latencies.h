#pragma once
// How long the slow parts of a real machine take, in simulated milliseconds (all 0 by
// default: every tool and every call finishes at once). On Windows every WMI call is a round
// trip to the WMI service and its provider (a query tens of milliseconds), and every spooler
// call one to the spooler. The time passes on the calling thread, where the
// call or the program runs, before its effect appears; with the stepped clock, passes that
// wait side by side overlap, so the simulated time to a ready printer shows what a user
// would feel. A program runs to its end inside its creation call on this machine, so its
// duration passes there; a caller that waits for it waits the same time in all.
#include <cstdint>

namespace sim {

struct Latencies {
  std::uint32_t printUiQueueInstall = 0;   // rundll32 printui.dll,PrintUIEntry /if
  std::uint32_t printUiDriverInstall = 0;  // rundll32 printui.dll,PrintUIEntry /ia
  std::uint32_t pnputilAdd = 0;            // pnputil.exe -a
  std::uint32_t wmiPortCreate = 0;         // PutInstance of a Win32_TCPIPPrinterPort
  std::uint32_t wmiQueueCreate = 0;        // PutInstance of a Win32_Printer
  std::uint32_t wmiDriverAdd = 0;          // Win32_PrinterDriver.AddPrinterDriver
  std::uint32_t sampleCardPrint = 0;       // the driver's sample-card entry through rundll32
  std::uint32_t wmiConnect = 0;            // IWbemLocator::ConnectServer
  std::uint32_t wmiQuery = 0;              // IWbemServices::ExecQuery
  std::uint32_t wmiMethod = 0;             // IWbemServices::ExecMethod (besides wmiDriverAdd)
  std::uint32_t wmiObject = 0;             // GetObject and PutInstance (besides the creations above)
  std::uint32_t spoolerCall = 0;           // OpenPrinterW, GetPrinterW, ClosePrinter, EnumPrintersW
};

// Lets `ms` of simulated time pass on this thread (nothing when 0).
void Spend(std::uint32_t ms);

}  // namespace sim
