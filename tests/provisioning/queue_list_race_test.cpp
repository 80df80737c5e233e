// A pass reads the queue list while another pass's print UI adds a queue, under many
// interleavings of the machine's threads: whenever the queue appears between the call that
// learns the list's size and the call that fills it, the list must still be read, never taken
// as "cannot tell" (the printer would wait minutes for its next attempt).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "platform/sim/machine.h"
#include "platform/sim/schedule.h"
#include "platform/sim/spooler.h"
#include "tests/support/Participants.h"
#include "tests/support/UnderSchedules.h"

namespace {

constexpr int kReads = 40;

// What went wrong on a fresh machine under `schedule`; `raced` is set when a read had to ask
// a third time, that is when the queue came between its two calls.
std::string ReadWhileAQueueIsAdded(const sim::Schedule& schedule, bool& raced) {
  sim::Machine machine;
  diag::RegisterTraceProvider();
  auto& spooler = machine.Get<sim::Spooler>();
  spooler.AddDriver({kCardPrinterName, L""});
  spooler.AddPort({kUsbPortBaseName, L"SN1"});
  spooler.AddPort({L"USB VLX22 Port (Copy 1)", L"SN2"});
  spooler.AddQueue({kCardPrinterName, kUsbPortBaseName, kCardPrinterName});
  std::string wrong;
  std::atomic<int> reads = 0;
  std::atomic<bool> added = false;
  machine.clock().StartStepping(std::chrono::seconds(1), schedule);
  RunAsParticipants(machine.clock(),
                    {[&] {
                       for (; reads < kReads && !added; ++reads)
                         if (!ListModelQueues()) wrong += "the queue list read \"cannot tell\"; ";
                     },
                     [&] {
                       InstallQueueByPrintUi(kCardPrinterName, L"Arden Card Printer (Copy 1)", L"USB VLX22 Port (Copy 1)");
                       added = true;
                     }});
  const bool kept = machine.clock().Scheduled();
  machine.clock().StopStepping();
  if (!kept) wrong += "the schedule was given up; ";
  if (!spooler.Queue(L"Arden Card Printer (Copy 1)")) wrong += "the print UI made no queue; ";
  raced = raced || machine.faults().CallCount("EnumPrintersW") > 2 * reads;
  for (const auto& v : machine.contracts().Take()) wrong += "Windows contract broken: " + v.rule + "; ";
  return wrong;
}

TEST(QueueListRace, AQueueAddedBetweenTheTwoCallsIsReadUnderEverySchedule) {
  bool raced = false;
  EXPECT_TRUE(UnderSchedules(40, sim::ScheduleStrategyKind::Random,
                             [&](const sim::Schedule& schedule) { return ReadWhileAQueueIsAdded(schedule, raced); }));
  EXPECT_TRUE(raced) << "no schedule put the queue between the two calls";
}

}  // namespace
