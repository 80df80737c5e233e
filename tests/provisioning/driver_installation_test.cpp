// Queue installation and the driver steps, with the simulated print UI, driver store and
// command interpreter acting on the simulated spooler.
#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "platform/sim/processes.h"
#include "platform/sim/volumes.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

// The model and the queue share one text, so in the command lines below the same quoted name
// follows both /b (the queue) and /m (the driver).
const std::wstring kModel = kCardPrinterName;
const std::wstring kQueue = kCardPrinterName;
const std::wstring kPort = kUsbPortBaseName;
const std::wstring kInf = L"C:\\Drivers\\network\\vlx22drv.inf";

// Each test calls an installation step and judges it by what it leaves behind: the spooler's
// queues and drivers, the recorded program runs, the WMI calls, the simulated time used and the
// numbered trace events. EventsOf(...).at(0) also asserts that the event exists, since at() throws
// on an empty list.
class DriverInstallationTest : public ProvisioningTest {
 protected:
  // The base fixture is set up first, then the trace is started, so the events of the test body
  // are recorded from its first step.
  void SetUp() override {
    ProvisioningTest::SetUp();
    StartTrace();
  }
  // A queue needs both its driver and its port in the spooler. Tests that want the queue refused
  // add the port alone.
  void InstallDriverAndPort() {
    spooler().AddDriver({kModel, kInf});
    spooler().AddPort({kPort, L"SERIAL1"});
  }
  // Returns a copy, so a test that looks at several fields keeps it in a local; later runs do not
  // show up in that copy.
  std::vector<sim::ProgramRun> Runs() { return machine.Get<sim::Processes>().Runs(); }
  // Simulated milliseconds: a difference between two readings is the time the code spent waiting,
  // and a minute of it costs the test no real minute.
  std::uint64_t Now() { return machine.clock().NowMs(); }
};

// The normal way: the print UI makes the queue, the first opening finds it, and the WMI creation
// is not reached.
TEST_F(DriverInstallationTest, PrintUiCreatesTheQueue) {
  InstallDriverAndPort();
  const auto start = Now();
  EXPECT_EQ(InstallPrinterQueue(printing(), kModel, kQueue, kPort), 0);
  EXPECT_TRUE(spooler().Queue(kQueue));
  // PutInstance is the call that creates the queue through WMI, the second choice after the print
  // UI.
  EXPECT_EQ(machine.faults().CallCount("PutInstance"), 0);
  // No time has passed, so the queue is looked for at once and the one-second wait comes only
  // after a failed look.
  EXPECT_EQ(Now(), start);
  const auto runs = Runs();
  ASSERT_FALSE(runs.empty());
  // The recorded run holds the interpreter's full path in front; event 50 below holds just the
  // arguments, from /C on. A change to the quoting has to be made in both expectations.
  EXPECT_EQ(runs.back().commandLine,
            L"C:\\Windows\\system32\\cmd.exe /C rundll32 printui.dll,PrintUIEntry /q /if /b \"Arden Card Printer\" "
            L"/r \"USB VLX22 Port\" /m \"Arden Card Printer\"");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 50).at(0).arguments[0],
            "/C rundll32 printui.dll,PrintUIEntry /q /if /b \"Arden Card Printer\" /r \"USB VLX22 Port\" /m "
            "\"Arden Card Printer\"");
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 59));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 61).at(0).arguments[0], "SUCCESS");
}

// A queue of the chosen name that is already there, on another port: the print UI cannot add
// a second one and leaves it as it is. It opens, but it is another printer's queue: the
// installation fails at once (no minute of waiting), and the WMI creation, refused as
// existing, finds the same queue on the same other port.
TEST_F(DriverInstallationTest, AQueueOfTheSameNameOnAnotherPortIsNotThePrinters) {
  InstallDriverAndPort();
  spooler().AddPort({L"Other Port", L"SERIAL2"});
  spooler().AddQueue({kQueue, L"Other Port", kModel});
  const auto start = Now();
  EXPECT_EQ(InstallPrinterQueue(printing(), kModel, kQueue, kPort), -1);
  EXPECT_EQ(Now(), start);
  const auto queue = spooler().Queue(kQueue);
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->portName, L"Other Port");
  const auto runs = Runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().exitCode, 1802u);  // ERROR_PRINTER_ALREADY_EXISTS
  // The arguments are the queue's name, the port it was found on and the port it should have had,
  // in that order.
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 187).at(0).arguments,
            (std::vector<std::string>{"Arden Card Printer", "Other Port", "USB VLX22 Port"}));
  // 80041019 is WBEM_E_ALREADY_EXISTS, written in hex without a prefix. This one error does not
  // settle the result: the existing queue is opened once more and its port decides.
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 38).at(0).arguments[0], "80041019");
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 189));
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 35));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 61).at(0).arguments[0], "FAILURE");
  // The queue was opened and then turned down, so its handle must be closed on that way out too.
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

// The wait reads the opened queue's port: the spooler compares port names without letter
// case, so a queue on the port in another case is the printer's; a queue on another port is
// another printer's and ends the wait at its first opening, with no second look.
TEST_F(DriverInstallationTest, TheQueueWaitJudgesTheOpenedQueuesPort) {
  struct Case {
    const char* what;
    std::wstring queuePort;
    bool opened;
    std::size_t foreignEvents;
  } cases[] = {
      {"the port in other letter case", L"usb vlx22 PORT", true, 0},
      {"another printer's port", L"USB VLX22 Port (Copy 1)", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The queue list is changed directly, so the spooler's mutex is held for it. The inner block
      // releases the lock before the next spooler call.
      std::lock_guard lock(spooler().mutex);
      spooler().queues.clear();
    }
    spooler().AddQueue({kQueue, c.queuePort, kModel});
    etw().ClearEvents();
    // The call count runs on over both cases, so each case compares against its own starting
    // value.
    const int opensBefore = machine.faults().CallCount("OpenPrinterW");
    const auto start = Now();
    EXPECT_EQ(WaitForQueue(kQueue, true, kPort), c.opened);
    EXPECT_EQ(machine.faults().CallCount("OpenPrinterW") - opensBefore, 1);
    EXPECT_EQ(Now(), start);
    EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 187).size(), c.foreignEvents);
    EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 35).size(), c.opened ? 1u : 0u);
    EXPECT_EQ(machine.handles().OpenCount(), 0u);
  }
}

// The spooler answers the queue's port only on a second try: the wait asks again.
TEST_F(DriverInstallationTest, AQueueWhosePortCannotBeReadYetIsAskedAgain) {
  InstallDriverAndPort();
  // 1722 is RPC_S_SERVER_UNAVAILABLE. With one failure only, the first look opens the queue but
  // cannot read its port, and the second look succeeds. Both openings must give their handles
  // back, which the last check confirms.
  machine.faults().Inject("GetPrinterW", {.error = 1722, .times = 1});
  EXPECT_EQ(InstallPrinterQueue(printing(), kModel, kQueue, kPort), 0);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 188).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 188).at(0).arguments, (std::vector<std::string>{"Arden Card Printer", "1722"}));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 35).size(), 1u);
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

// A queue the spooler opens only after the wait: WMI refuses to create it again, and the
// queue, opened once more, prints to the pass's port.
TEST_F(DriverInstallationTest, AQueueThatOpensOnlyAfterTheWaitIsFoundByTheWmiRefusal) {
  InstallDriverAndPort();
  // 1801 is ERROR_INVALID_PRINTER_NAME. Sixty failures use up the whole wait, so the first opening
  // that can succeed is the one made after WMI has refused the creation.
  machine.faults().Inject("OpenPrinterW", {.error = 1801, .times = 60, .subject = kQueue});
  EXPECT_EQ(InstallPrinterQueue(printing(), kModel, kQueue, kPort), 0);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 38).at(0).arguments[0], "80041019");
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 189));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 35).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 61).at(0).arguments[0], "SUCCESS");
  // Sixty failed openings in the wait and one after the WMI refusal.
  EXPECT_EQ(machine.faults().CallCount("OpenPrinterW"), 61);
}

// The fallback from start to end: the print UI runs but leaves no queue, the wait runs out, and
// PutInstance then creates the queue with the requested port and driver.
TEST_F(DriverInstallationTest, PrintUiCreatesNothingThenWmiCreatesTheQueue) {
  InstallDriverAndPort();
  // 1797 is ERROR_UNKNOWN_PRINTER_DRIVER. The driver is in fact installed, so only the print UI is
  // hindered and the WMI creation can succeed.
  machine.faults().Inject("PrintUIEntry", {.error = 1797});
  const auto start = Now();
  EXPECT_EQ(InstallPrinterQueue(printing(), kModel, kQueue, kPort), 0);
  EXPECT_EQ(Now() - start, 60u * 1000u);  // sixty one-second waits
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 36).size(), 60u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 36).at(0).arguments,
            (std::vector<std::string>{"Arden Card Printer", "1801"}));
  // The wait opens 60 times, with one event 36 for each miss. Opening 61 follows the WMI creation
  // and succeeds at once, which is why the total time stays at 60,000 ms.
  EXPECT_EQ(machine.faults().CallCount("OpenPrinterW"), 61);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 38).at(0).arguments[0], "0");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 60).at(0).arguments[0], "SUCCESS");
  auto queue = spooler().Queue(kQueue);
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->portName, kPort);
  EXPECT_EQ(queue->driverName, kModel);
}

// With the port but no driver, both ways of creating the queue fail. The caller gets -1 after one
// full wait, not two.
TEST_F(DriverInstallationTest, NeitherPrintUiNorWmiQueueOpens) {
  spooler().AddPort({kPort, L"SERIAL1"});  // no driver: the spooler refuses the queue
  const auto start = Now();
  EXPECT_EQ(InstallPrinterQueue(printing(), kModel, kQueue, kPort), -1);
  EXPECT_EQ(Now() - start, 60u * 1000u);
  // The refusal is PutInstance's own result: traced, and no second round of opens.
  EXPECT_EQ(machine.faults().CallCount("OpenPrinterW"), 60);
  // 80041001 is WBEM_E_FAILED. Unlike the "already exists" error it gives no reason to look for a
  // queue, so the installation ends here.
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 38).at(0).arguments[0], "80041001");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 39).at(0).arguments[0], "FAILURE");
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 60));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 61).at(0).arguments[0], "FAILURE");
}

// The same end as in the test before, with the error injected into PutInstance itself. The driver
// is left out so that the print UI makes no queue and the WMI creation is reached at all.
TEST_F(DriverInstallationTest, FailedWmiCreationSkipsTheSecondWait) {
  spooler().AddPort({kPort, L"SERIAL1"});
  machine.faults().Inject("PutInstance", {.hresult = platform::kWbemEFailed});
  EXPECT_EQ(InstallPrinterQueue(printing(), kModel, kQueue, kPort), -1);
  // Sixty openings belong to the first wait; a 61st would mean that the failed creation was
  // followed by another look.
  EXPECT_EQ(machine.faults().CallCount("OpenPrinterW"), 60);
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 60));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 39).at(0).arguments[0], "FAILURE");
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

// The driver's presence is read from the port names of existing queues, and a name with a copy
// suffix counts too. No driver was added to the spooler here, so the queue alone gives the answer.
TEST_F(DriverInstallationTest, NetworkDriverPresentWhenAQueueUsesANetworkPort) {
  spooler().AddQueue({L"q", L"VLX22 Network Port (Copy 1)", kModel});
  EXPECT_TRUE(EnsureNetworkDriver(printing(), kModel, kInf));
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 78));
  // Event 73 opens the check, before anything is known: its "false" is no finding.
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 73).at(0).text,
            "EnsureNetworkDriver: checking whether the network driver is present; known present so far: false");
  // Once a queue has shown that the driver is there, nothing is installed.
  EXPECT_TRUE(wmi().MethodCalls().empty());
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 79).at(0).arguments[0], "Success");
}

// No queue points to the driver, so it is added through WMI, and that success makes the print UI
// unnecessary.
TEST_F(DriverInstallationTest, NetworkDriverAddedThroughWmi) {
  fs().WriteTextFile(kInf, "[Version]");
  EXPECT_TRUE(EnsureNetworkDriver(printing(), kModel, kInf));
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 75));
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 76));
  const auto calls = wmi().MethodCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, L"AddPrinterDriver");
  // The driver is handed over as an embedded object with two properties, read here by position:
  // the model first, then the INF path.
  ASSERT_EQ(calls[0].embedded.size(), 2u);
  EXPECT_EQ(calls[0].embedded[0].second.text, kModel);
  EXPECT_EQ(calls[0].embedded[1].second.text, kInf);
  // Installing the driver must not create a queue as a side effect.
  EXPECT_TRUE(spooler().Queue(kQueue) == std::nullopt);
  EXPECT_EQ(spooler().drivers.size(), 1u);
  // The same count of 3 is expected after the failed preparations further down. An object that a
  // call obtains and does not release, on success or on failure, makes the count higher.
  EXPECT_EQ(wmi().LiveObjects(), 3);
}

// One kind of ReturnValue the WMI method can give back, whether it counts as success, and the
// event number that belongs to its type.
struct ReturnCase {
  const char* name;
  platform::Variant value;
  bool success;
  std::uint16_t event;
};

class AddDriverReturnTest : public DriverInstallationTest, public ::testing::WithParamInterface<ReturnCase> {};

// The INF file is not written here, yet some cases succeed: AddPrinterDriverByWmi goes by the
// returned value and does not check the file itself.
TEST_P(AddDriverReturnTest, ReturnValueKinds) {
  wmi().OverrideReturnValue(L"Win32_PrinterDriver", L"AddPrinterDriver", GetParam().value);
  EXPECT_EQ(AddPrinterDriverByWmi(printing(), kModel, kInf), GetParam().success);
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, GetParam().event));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 72).at(0).arguments[0], GetParam().success ? "SUCCESS" : "FAILURE");
}

// Numbers succeed when zero, so a Boolean false is a success and true a failure. Other types are
// not converted: the text "0" and a 64-bit zero both fail, as does a null. The two numeric types
// and the Boolean each have one event for both outcomes; event 72 tells the outcome.
INSTANTIATE_TEST_SUITE_P(
    Provisioning, AddDriverReturnTest,
    ::testing::Values(ReturnCase{"Ui4Zero", platform::Variant::Ui4(0), true, 67},
                      ReturnCase{"Ui4Error", platform::Variant::Ui4(1797), false, 67},
                      ReturnCase{"I4Zero", platform::Variant::I4(0), true, 68},
                      ReturnCase{"I4Error", platform::Variant::I4(2), false, 68},
                      ReturnCase{"BoolFalse", platform::Variant::Boolean(false), true, 69},
                      ReturnCase{"BoolTrue", platform::Variant::Boolean(true), false, 69},
                      ReturnCase{"Null", platform::Variant::Null(), false, 66},
                      ReturnCase{"TextZero", platform::Variant::Text(L"0"), false, 70},
                      ReturnCase{"OtherType", platform::Variant{platform::kVtI8, 0, {}}, false, 71}),
    [](const auto& info) { return std::string(info.param.name); });

// When the call itself fails there is no ReturnValue to judge. The HRESULT is traced instead:
// 80041008 is WBEM_E_INVALID_PARAMETER.
TEST_F(DriverInstallationTest, FailedExecMethodIsFailure) {
  machine.faults().Inject("ExecMethod", {.hresult = platform::kWbemEInvalidParameter});
  EXPECT_FALSE(AddPrinterDriverByWmi(printing(), kModel, kInf));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 64).at(0).arguments[0], "80041008");
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 65));
}

// These four calls come before ExecMethod, so a failure in any of them must leave the method
// uncalled and the obtained objects released.
TEST_F(DriverInstallationTest, PreparationFailuresAreFailures) {
  for (const char* call : {"GetObject", "GetMethod", "SpawnInstance", "IWbemClassObject::Put"}) {
    SCOPED_TRACE(call);
    // Without this, the fault of the previous round would stop the operation before it reaches the
    // call under test.
    machine.faults().Clear();
    machine.faults().Inject(call, {.hresult = platform::kWbemEFailed});
    EXPECT_FALSE(AddPrinterDriverByWmi(printing(), kModel, kInf));
  }
  EXPECT_TRUE(wmi().MethodCalls().empty());
  EXPECT_EQ(wmi().LiveObjects(), 3);
}

// The text "busy" is a ReturnValue of a type that counts as failure, so EnsureNetworkDriver goes
// on to the print UI.
TEST_F(DriverInstallationTest, WmiFailsThenPrintUiAddsTheDriver) {
  fs().WriteTextFile(kInf, "[Version]");
  wmi().OverrideReturnValue(L"Win32_PrinterDriver", L"AddPrinterDriver", platform::Variant::Text(L"busy"));
  EXPECT_TRUE(EnsureNetworkDriver(printing(), kModel, kInf));
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 77));
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // Here rundll32 is started directly, with no command interpreter in front, unlike the queue
  // installation. The command line begins with the bare program name; the full path is given
  // separately as the application name.
  EXPECT_EQ(runs[0].commandLine,
            L"rundll32 printui.dll,PrintUIEntry /ia /m \"Arden Card Printer\" /f \"C:\\Drivers\\network\\vlx22drv.inf\"");
  // Started by its full path: no rundll32 planted in the service's folder can run instead.
  EXPECT_EQ(runs[0].applicationName, L"C:\\Windows\\system32\\rundll32.exe");
  EXPECT_EQ(spooler().drivers.size(), 1u);
}

// An empty INF path is not refused early: WMI receives it as empty text and the print UI as /f "".
// The step fails only after both have been tried.
TEST_F(DriverInstallationTest, EmptyInfPathStillTriesWmiThenThePrintUi) {
  EXPECT_FALSE(EnsureNetworkDriver(printing(), kModel, L""));
  ASSERT_EQ(wmi().MethodCalls().size(), 1u);
  EXPECT_EQ(wmi().MethodCalls()[0].embedded[1].second.text, L"");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 76).at(0).arguments[0], "");
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].commandLine, L"rundll32 printui.dll,PrintUIEntry /ia /m \"Arden Card Printer\" /f \"\"");
  EXPECT_NE(runs[0].exitCode, 0u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 42).at(0).arguments[0], "FAILURE");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 79).at(0).arguments[0], "Fail");
}

// The USB driver: its package below the current directory goes to the driver store.
class UsbDriverTest : public DriverInstallationTest {
 protected:
  // The blank in "Program Files" makes the difference between the long and the short path visible
  // in the expected commands.
  const std::wstring kCurrent = L"C:\\Program Files\\Arden";
  const std::wstring kPackage = L"C:\\Program Files\\Arden\\usb\\Windows10";
  // Sets up all that the search needs: the INF, the short names of two folders and the current
  // directory. The INF's own name has no short form, so it stays as it is at the end of the
  // shortened path.
  void AddPackage() {
    fs().WriteTextFile(kPackage + L"\\vlx22usbdrv.inf", "[Version]");
    fs().SetShortPath(L"C:\\Program Files", L"C:\\PROGRA~1");
    fs().SetShortPath(kPackage, L"C:\\PROGRA~1\\Arden\\usb\\WINDOW~1");
    machine.Get<sim::Volumes>().SetCurrentDirectory(kCurrent);
  }
};

// As with the network driver, a queue on a matching port is proof enough. No file is looked for,
// hence no _wstat call.
TEST_F(UsbDriverTest, PresentWhenAQueueUsesAUsbPort) {
  spooler().AddQueue({L"q", L"USB VLX22 Port (Copy 1)", kModel});
  EXPECT_TRUE(EnsureUsbDriver());
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 82));
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 80));
  EXPECT_EQ(machine.faults().CallCount("_wstat"), 0);
}

TEST_F(UsbDriverTest, PackageGoesToTheDriverStoreByItsShortPath) {
  AddPackage();
  EXPECT_TRUE(EnsureUsbDriver());
  // "C:\Program Files" becomes C:\PROGRA~1 and "Windows10" becomes WINDOW~1, while "Arden" and
  // "usb" have no short form and stay.
  const std::wstring shortInf = L"C:\\PROGRA~1\\Arden\\usb\\WINDOW~1\\vlx22usbdrv.inf";
  EXPECT_EQ(spooler().driverStore, std::vector<std::wstring>{shortInf});
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 81).at(0).arguments[0], platform::ToUtf8(shortInf));
  // In quotes: cmd takes a blank or an & in the path as text.
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 46).at(0).arguments[0],
            "/C pnputil.exe -a \"" + platform::ToUtf8(shortInf) + "\"");
  EXPECT_EQ(Runs().back().commandLine, L"C:\\Windows\\system32\\cmd.exe /C pnputil.exe -a \"" + shortInf + L"\"");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 48).at(0).arguments[0], "SUCCESS");
}

// Neither a package nor a CD-ROM drive is set up, so the search finds nothing and the driver store
// is not touched.
TEST_F(UsbDriverTest, NoPackageIsFailure) {
  EXPECT_FALSE(EnsureUsbDriver());
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 80));
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 81));
  EXPECT_TRUE(spooler().driverStore.empty());
}

// The result says that the command was started, not that pnputil did its work: its exit code of 5
// is recorded with the run, and the step still returns true.
TEST_F(UsbDriverTest, DriverStoreToolFailureIsNotLookedAt) {
  AddPackage();
  machine.faults().Inject("pnputil", {.error = 5});
  EXPECT_TRUE(AddDriverPackageToStore(kPackage + L"\\vlx22usbdrv.inf"));
  EXPECT_EQ(Runs().back().exitCode, 5u);
}

// The long path is not used in place of a missing short one: the error is traced (5 is access
// denied) and no program runs.
TEST_F(UsbDriverTest, NoShortPathIsFailure) {
  AddPackage();
  machine.faults().Inject("GetShortPathNameW", {.error = platform::kErrorAccessDenied});
  EXPECT_FALSE(AddDriverPackageToStore(kPackage + L"\\vlx22usbdrv.inf"));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 44).at(0).arguments[0], "5");
  EXPECT_TRUE(Runs().empty());
}

// The command is cmd's text: started on its own its program would be "/C", which no start,
// direct or on the console user's desktop, can run.
TEST_F(UsbDriverTest, AnInterpreterThatCannotStartFailsTheStepWithNoOtherStart) {
  AddPackage();
  // The system directory is where the full path of cmd.exe comes from, so without it there is no
  // interpreter to start.
  machine.faults().Inject("GetSystemDirectoryW", {.error = platform::kErrorAccessDenied});
  EXPECT_FALSE(AddDriverPackageToStore(kPackage + L"\\vlx22usbdrv.inf"));
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 47));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 48).at(0).arguments[0], "FAILURE");
  EXPECT_EQ(machine.faults().CallCount("CreateProcessW"), 0);
  EXPECT_EQ(machine.faults().CallCount("CreateProcessAsUserW"), 0);
  EXPECT_TRUE(Runs().empty());
}

// A short path cmd would not take as text (a percent sign expands inside quotes) is not run.
TEST_F(UsbDriverTest, APathWithAPercentSignIsNotRun) {
  const std::wstring package = L"C:\\Arden\\%PATH%";
  fs().WriteTextFile(package + L"\\vlx22usbdrv.inf", "[Version]");
  EXPECT_FALSE(AddDriverPackageToStore(package + L"\\vlx22usbdrv.inf"));
  // The path is traced as it stands, with %PATH% not expanded.
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 190).at(0).arguments[0], "C:\\Arden\\%PATH%\\vlx22usbdrv.inf");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 48).at(0).arguments[0], "FAILURE");
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(spooler().driverStore.empty());
}

}  // namespace
