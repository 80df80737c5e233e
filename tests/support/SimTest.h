#pragma once
// Base fixture for tests on the simulated machine: a fresh machine per test, the trace
// provider registered with it, and the recorded trace decoded through the catalogue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/TraceGroups.h"
#include "platform/sim/etw.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "tools/tracefmt/TraceDecoder.h"

class SimTest : public ::testing::Test {
 protected:
  SimTest();
  // Fails the test for every Windows contract the code under test broke and the test did not
  // take from the machine itself.
  void TearDown() override;

  sim::Etw& etw() { return machine.Get<sim::Etw>(); }
  sim::FileSystem& fs() { return machine.Get<sim::FileSystem>(); }

  // Starts a trace session with these flags (all four by default).
  std::uint64_t StartTrace(std::uint32_t flags = 0xF, std::uint8_t level = 0);
  std::vector<tracefmt::DecodedEvent> Trace() const;
  // "Group number" of every recorded event, in order: "UsbLan 13".
  std::vector<std::string> TraceKeys() const;
  // Events of one group and number.
  std::vector<tracefmt::DecodedEvent> EventsOf(diag::TraceGroup group, std::uint16_t number) const;
  bool HasEvent(diag::TraceGroup group, std::uint16_t number) const { return !EventsOf(group, number).empty(); }
  // Waits until every process the machine started has ended. An end begun by TerminateProcess
  // lands a little later on the ended program's own thread, which no fixed sleep can outrun
  // on a loaded machine.
  void AwaitNoProcessRunning();

  sim::Machine machine;
};
