#include "tests/support/SimTest.h"

#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "platform/sim/processes.h"
#include "tests/support/BoundedWait.h"

SimTest::SimTest() { diag::RegisterTraceProvider(); }

void SimTest::TearDown() {
  for (const auto& v : machine.contracts().Take())
    ADD_FAILURE() << "Windows contract broken: " << v.rule << " (" << v.detail << ")";
}

std::uint64_t SimTest::StartTrace(std::uint32_t flags, std::uint8_t level) { return etw().StartSession(flags, level); }

std::vector<tracefmt::DecodedEvent> SimTest::Trace() const {
  std::vector<tracefmt::DecodedEvent> out;
  for (const auto& e : const_cast<SimTest*>(this)->etw().Events())
    out.push_back(tracefmt::Decode(e.messageGuid, e.messageNumber, e.arguments));
  return out;
}

std::vector<std::string> SimTest::TraceKeys() const {
  std::vector<std::string> keys;
  for (const auto& d : Trace()) keys.push_back(std::string(diag::GroupName(d.group)) + " " + std::to_string(d.number));
  return keys;
}

std::vector<tracefmt::DecodedEvent> SimTest::EventsOf(diag::TraceGroup group, std::uint16_t number) const {
  std::vector<tracefmt::DecodedEvent> out;
  for (const auto& d : Trace())
    if (d.group == group && d.number == number) out.push_back(d);
  return out;
}

void SimTest::AwaitNoProcessRunning() {
  auto& processes = machine.Get<sim::Processes>();
  testsupport::WaitFor(machine.clock(), "every started process to end",
                       [&] { return processes.RunningProcesses().empty(); });
}
