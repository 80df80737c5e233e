// The post-install sequence on the simulated machine: settings requests, shortcuts, the
// printer's web page and the sample card.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "DriverInstall/USBInstallService/postinstall/DashboardUrl.h"
#include "DriverInstall/USBInstallService/postinstall/PostInstallTasks.h"
#include "DriverInstall/USBInstallService/postinstall/Shortcuts.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "common/PrinterInfo.h"
#include "platform/com.h"
#include "platform/shell.h"
#include "platform/sim/bidi_channel.h"
#include "platform/sim/com_apartments.h"
#include "platform/sim/print_tools.h"
#include "platform/sim/processes.h"
#include "platform/sim/rundll32.h"
#include "platform/sim/shell_state.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"
#include "platform/time.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

const std::wstring kSettingsFolder = L"C:\\ProgramData\\Kestrel\\Arden Card Printer";
const std::wstring kSettings = kSettingsFolder + L"\\PrinterSettings.ini";
const std::wstring kDesktopLink = L"C:\\Users\\Public\\Desktop\\Printer Dashboard.LNK";
const std::wstring kStartMenu = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
const std::wstring kStartMenuLink = kStartMenu + L"\\Arden Card Printer\\Printer Dashboard.LNK";
const std::wstring kToolBox = L"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22PrinterToolBox.exe";
const std::wstring kQueue = L"Arden Card Printer (Copy 2)";
// The driver's user-interface library, which prints the sample card.
const std::wstring kUserInterfaceLibrary = L"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22UI.dll";

class PostInstallTest : public SimTest {
 protected:
  PostInstallTest() {
    StartTrace();
    machine.Get<sim::Rundll32>();
    fs().WriteTextFile(kUserInterfaceLibrary, "MZ");
    fs().CreateFolder(kSettingsFolder);
    fs().CreateFolder(L"C:\\Users\\Public\\Desktop");
    fs().CreateFolder(kStartMenu + L"\\Arden Card Printer");
    machine.Get<sim::Spooler>().AddQueue({kQueue, L"USB VLX22 Port (Copy 1)", L"Arden Card Printer"});
    Printer(1, L"169.254.10.2", L"D2.10.3");
  }
  void Settings(const std::string& text) { fs().WriteTextFile(kSettings, text); }
  void Printer(std::int32_t portType, const std::wstring& address, const std::wstring& firmware) {
    PrinterInfo info;
    info.PortType = portType;
    info.PrinterAddress = address;
    info.FirmwareNumber = firmware;
    machine.Get<sim::BidiChannel>().SetTextAnswer(kQueue, info.ToXml().value());
  }
  sim::Shell& shell() { return machine.Get<sim::Shell>(); }
  std::vector<sim::ProgramRun> Runs() { return machine.Get<sim::Processes>().Runs(); }
  std::string Arg(TraceGroup g, std::uint16_t n, std::size_t i = 0) {
    auto events = EventsOf(g, n);
    return events.empty() || events[0].arguments.size() <= i ? "<none>" : events[0].arguments[i];
  }
};

TEST_F(PostInstallTest, SampleCardRequestIsClearedBeforeTheCardIsPrinted) {
  Settings("[Global]\r\nPrintSampleCard=1\r\nDisplayDashboard=0\r\n");
  std::string settingsWhenPrinting;
  machine.Get<sim::Rundll32>().AddEntry(L"vlx22UI.dll,PrintSampleCard",
                                        [&](const std::wstring&, const std::wstring&, std::uint32_t) {
                                          settingsWhenPrinting = fs().ReadTextFile(kSettings).value_or("");
                                          return 0u;
                                        });
  postinstall::RunPostInstallTasks(kQueue);
  EXPECT_EQ(settingsWhenPrinting, "[Global]\r\nPrintSampleCard=0\r\nDisplayDashboard=0\r\n");
  EXPECT_EQ(shell().Links().size(), 2u);
  EXPECT_FALSE(HasEvent(TraceGroup::Shortcut, 10));  // no printer query, no page
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 140));
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 114), "True");
}

TEST_F(PostInstallTest, NoRequestsStillLooksAfterShortcutsOnly) {
  postinstall::RunPostInstallTasks(kQueue);
  const auto links = shell().Links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].path, kDesktopLink);
  // The Start-menu folder comes with its own trailing backslash, and the product folder piece
  // starts with one: Windows reads the doubled separator as one.
  EXPECT_EQ(links[1].path, kStartMenu + L"\\\\Arden Card Printer\\Printer Dashboard.LNK");
  EXPECT_TRUE(fs().Exists(kStartMenuLink));
  for (const auto& link : links) {
    EXPECT_EQ(link.target, kToolBox);
    EXPECT_EQ(link.description, L"Printer Dashboard");
    EXPECT_EQ(link.arguments, L" ");
    EXPECT_EQ(link.show, 1);
    EXPECT_TRUE(link.saveCompleted);
  }
  EXPECT_TRUE(fs().Exists(kDesktopLink));
  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(fs().Exists(kSettings));
  EXPECT_EQ(TraceKeys().back(), "Provisioning 141");
  EXPECT_EQ(machine.Get<sim::ComApartments>().All().size(), 0u);  // COM left as found
}

TEST_F(PostInstallTest, ExistingDesktopShortcutLeavesBothAlone) {
  fs().WriteTextFile(kDesktopLink, "L");
  postinstall::ShowPrinterDashboard(kQueue, false);
  EXPECT_TRUE(shell().Links().empty());
  EXPECT_FALSE(fs().Exists(kStartMenuLink));
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 16));
}

TEST_F(PostInstallTest, MissingProductFolderLosesOnlyTheStartMenuShortcut) {
  fs().Remove(kStartMenu + L"\\Arden Card Printer");
  postinstall::ShowPrinterDashboard(kQueue, false);
  ASSERT_EQ(shell().Links().size(), 1u);
  EXPECT_EQ(shell().Links()[0].path, kDesktopLink);
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 14, 0), "1");
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 14, 1), "80070003");
  EXPECT_FALSE(fs().Exists(kStartMenu + L"\\Arden Card Printer"));
}

TEST_F(PostInstallTest, FolderLookupFallsBackAndFailsQuietly) {
  // The common desktop fails: the service's own desktop is used.
  machine.faults().Inject("SHGetSpecialFolderLocation", {.hresult = platform::kEFail, .subject = sim::CsidlSubject(0x19)});
  std::wstring path;
  EXPECT_TRUE(postinstall::GetSpecialFolderPath(path, platform::kCsidlCommonDesktopDirectory,
                                                platform::kCsidlDesktopDirectory));
  EXPECT_EQ(path, L"C:\\Windows\\system32\\config\\systemprofile\\Desktop");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 11)[0].arguments.size(), 0u);
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 165, 0), "19");
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 165, 1), "80004005");
  // Both fail: no shortcut at all.
  machine.faults().Inject("SHGetSpecialFolderLocation", {.hresult = platform::kEInvalidArg, .subject = sim::CsidlSubject(0x10)});
  postinstall::ShowPrinterDashboard(kQueue, false);
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 12), "80070057");
  EXPECT_TRUE(shell().Links().empty());
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 20));
}

TEST_F(PostInstallTest, StartMenuLookupFallsBackToTheDesktopFolder) {
  const std::wstring desktop = L"C:\\Windows\\system32\\config\\systemprofile\\Desktop";
  fs().CreateFolder(desktop + L"\\Arden Card Printer");
  machine.faults().Inject("SHGetSpecialFolderLocation", {.hresult = platform::kEFail, .subject = sim::CsidlSubject(0x16)});
  postinstall::ShowPrinterDashboard(kQueue, false);
  const auto links = shell().Links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].path, kDesktopLink);
  EXPECT_EQ(links[1].path, desktop + L"\\\\Arden Card Printer\\Printer Dashboard.LNK");
  EXPECT_FALSE(fs().Exists(kStartMenuLink));
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 165, 0), "16");
}

TEST_F(PostInstallTest, FailingShellAllocatorMakesNoShortcut) {
  machine.faults().Inject("SHGetMalloc", {.hresult = platform::kEOutOfMemory});
  std::wstring path;
  EXPECT_FALSE(postinstall::GetSpecialFolderPath(path, platform::kCsidlCommonDesktopDirectory,
                                                 platform::kCsidlDesktopDirectory));
  EXPECT_EQ(machine.faults().CallCount("SHGetSpecialFolderLocation"), 0);
  postinstall::ShowPrinterDashboard(kQueue, false);
  EXPECT_TRUE(shell().Links().empty());
  EXPECT_FALSE(fs().Exists(kDesktopLink));
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 13));
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 20));
}

// A shell link that cannot be created is not reported as a failed save.
TEST_F(PostInstallTest, ShellLinkThatCannotBeCreatedIsNotAFailedSave) {
  machine.faults().Inject("CoCreateInstance", {.hresult = platform::kEOutOfMemory});
  postinstall::CreateShortcut(kToolBox, kDesktopLink, L"Printer Dashboard");
  EXPECT_TRUE(shell().Links().empty());
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 14));
  ASSERT_TRUE(HasEvent(TraceGroup::Provisioning, 164));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 164)[0].text,
            "CreateShortcut: creating the shell link failed with HRESULT 0x8007000e; no shortcut");
}

// Events whose arguments decoders know from the event number alone carry exactly those; the
// rest of what they used to carry has events of its own.
TEST_F(PostInstallTest, DashboardEventsCarryOnlyTheirOwnArguments) {
  postinstall::ShowPrinterDashboard(kQueue, true);
  for (auto [group, number] : {std::pair{TraceGroup::Provisioning, 16}, std::pair{TraceGroup::Shortcut, 10},
                               std::pair{TraceGroup::Shortcut, 11}}) {
    const auto events = EventsOf(group, static_cast<std::uint16_t>(number));
    ASSERT_EQ(events.size(), 1u) << number;
    EXPECT_TRUE(events[0].arguments.empty()) << events[0].text;
  }
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 166), platform::ToUtf8(kDesktopLink));
  EXPECT_EQ(Arg(TraceGroup::Shortcut, 40), platform::ToUtf8(kQueue));
  EXPECT_EQ(Arg(TraceGroup::Shortcut, 41, 0), "0");
  EXPECT_EQ(Arg(TraceGroup::Shortcut, 41, 1), "1");
}

TEST_F(PostInstallTest, TooLongShortcutPathIsNotCut) {
  const std::wstring deep = L"C:\\Users\\Public\\" + std::wstring(110, L'd');
  shell().folders[platform::kCsidlCommonDesktopDirectory] = deep;
  fs().CreateFolder(deep);
  postinstall::ShowPrinterDashboard(kQueue, false);
  EXPECT_TRUE(shell().Links().empty());
  EXPECT_EQ(fs().List(deep).size(), 0u);
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 109, 1), platform::ToUtf8(deep + L"\\Printer Dashboard.LNK"));
}

TEST_F(PostInstallTest, ShortcutKeepsTheThreadsComApartment) {
  ASSERT_EQ(platform::CoInitializeEx(platform::kCoinitMultithreaded), platform::kSOk);
  postinstall::CreateShortcut(kToolBox, kDesktopLink, L"Printer Dashboard");
  EXPECT_EQ(shell().Links().size(), 1u);
  const auto state = machine.Get<sim::ComApartments>().Current();
  EXPECT_EQ(state.mode, sim::ComApartments::Mode::MultiThreaded);
  EXPECT_EQ(state.count, 1);
  platform::CoUninitialize();
}

TEST_F(PostInstallTest, WebPageOfAUsbPrinterOpensOnTheConsoleUsersDesktop) {
  Settings("[Global]\r\nDisplayDashboard=1\r\n");
  postinstall::RunPostInstallTasks(kQueue);
  EXPECT_EQ(fs().ReadTextFile(kSettings), "[Global]\r\nDisplayDashboard=0\r\n");
  const auto runs = Runs();
  const auto interpreter = std::find_if(runs.begin(), runs.end(), [](const sim::ProgramRun& r) {
    return r.commandLine == L"cmd.exe /c start \"link\" http://169.254.10.2";
  });
  ASSERT_NE(interpreter, runs.end());
  EXPECT_TRUE(interpreter->asConsoleUser);
  EXPECT_EQ(interpreter->sessionId, machine.Get<sim::Processes>().consoleSessionId);
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 18, 1), "http://169.254.10.2");
  EXPECT_EQ(Arg(TraceGroup::Shortcut, 37), "cmd.exe /c start \"link\" http://169.254.10.2");
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 19), "1");
}

// The service runs as LocalSystem in session 0: whatever the printer's port type, its page
// reaches the user at the console under that user's token, never the shell of the service's
// own session, and with nobody there it opens nowhere.
TEST_F(PostInstallTest, WebPageOpensOnlyInTheConsoleUsersSessionWhateverThePortType) {
  struct Case {
    std::int32_t portType;
    bool userLoggedOn;
  } cases[] = {{1, true}, {0, true}, {2, true}, {1, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("port type " + std::to_string(c.portType) + (c.userLoggedOn ? ", user at the console" : ", nobody"));
    etw().ClearEvents();
    const std::size_t earlierRuns = Runs().size();
    machine.Get<sim::Processes>().consoleUserLoggedOn = c.userLoggedOn;
    Printer(c.portType, L"printer-7.example", L"E1.0");
    postinstall::ShowPrinterDashboard(kQueue, true);
    const std::wstring command = L"cmd.exe /c start \"link\" https://printer-7.example";
    auto runs = Runs();
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(earlierRuns));
    if (c.userLoggedOn) {
      EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [&](const sim::ProgramRun& r) { return r.commandLine == command; }), 1);
      // The interpreter and the page it starts: all the user's, none in the service's session.
      EXPECT_EQ(runs.size(), 2u);
      for (const auto& run : runs) {
        EXPECT_TRUE(run.asConsoleUser) << platform::ToUtf8(run.commandLine);
        EXPECT_EQ(run.sessionId, machine.Get<sim::Processes>().consoleSessionId) << platform::ToUtf8(run.commandLine);
      }
      EXPECT_EQ(Arg(TraceGroup::Shortcut, 37), platform::ToUtf8(command));
    } else {
      EXPECT_TRUE(runs.empty());
      EXPECT_EQ(Arg(TraceGroup::Shortcut, 36), platform::ToUtf8(command));
    }
    EXPECT_EQ(HasEvent(TraceGroup::Shortcut, 35), c.portType == 1);
    EXPECT_EQ(HasEvent(TraceGroup::Shortcut, 42), c.portType != 1);
    EXPECT_EQ(HasEvent(TraceGroup::Provisioning, 19), c.portType == 1);
  }
}

TEST_F(PostInstallTest, SchemeFollowsTheFirmwareNumber) {
  struct Case {
    const wchar_t* firmware;
    const wchar_t* scheme;
  } cases[] = {{L" d2.1.0", L"http://"}, {L"D2", L"http://"}, {L"\td2x", L"http://"}, {L"D", L"https://"},
               {L"", L"https://"},        {L"xD2", L"https://"}, {L"D3.0", L"https://"}};
  for (const auto& c : cases)
    EXPECT_EQ(postinstall::ChooseDashboardScheme(c.firmware), c.scheme) << platform::ToUtf8(c.firmware);
  EXPECT_TRUE(HasEvent(TraceGroup::Shortcut, 13));
}

TEST_F(PostInstallTest, UnknownOrHostileAddressesStartNothing) {
  const wchar_t* addresses[] = {
      L"0.0.0.0",       L"",          L"1.2.3.4&calc",    L"1.2.3.4\"&calc&\"", L"1.2.3.4^&calc", L"1.2.3.4|calc",
      L"%COMSPEC%",     L"file:///C:/Windows/System32/calc.exe", L"javascript:alert(1)", L"1.2.3.4\r\ncalc",
      L"1.2.3.4\ncalc", L"fe80::1%eth0", L"1.2.3.4 calc", L"1.2.3.4/../x", L"1.2.3.4'x", L"\x0661.2.3.4",
  };
  for (std::int32_t portType : {1, 0}) {
    for (const wchar_t* address : addresses) {
      etw().ClearEvents();
      Printer(portType, address, L"D2.0");
      postinstall::ShowPrinterDashboard(kQueue, true);
      EXPECT_TRUE(Runs().empty()) << platform::ToUtf8(address);
      EXPECT_TRUE(HasEvent(TraceGroup::Shortcut, 24) && HasEvent(TraceGroup::Shortcut, 25)) << platform::ToUtf8(address);
    }
  }
  for (const wchar_t* fine : {L"169.254.1.2", L"printer.local", L"fe80::1", L"Host-1"})
    EXPECT_TRUE(postinstall::IsUsableDashboardAddress(fine)) << platform::ToUtf8(fine);
}

TEST_F(PostInstallTest, QueueNameReachesTheSampleCardCommandWholeInQuotes) {
  EXPECT_TRUE(postinstall::RunSampleCardPrint(kQueue));
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 113),
            "/C rundll32 C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22UI.dll,PrintSampleCard "
            "\"Arden Card Printer (Copy 2)\"");
  EXPECT_EQ(machine.Get<sim::Rundll32>().SampleCardsPrinted(), std::vector<std::wstring>{kQueue});
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 111), "Success");
}

TEST_F(PostInstallTest, SampleCardIsNotRunWithoutDriverFolderOrWithAnUnquotableName) {
  machine.faults().Inject("GetPrinterDriverDirectoryW", {.error = 1801, .times = 1});
  EXPECT_FALSE(postinstall::RunSampleCardPrint(kQueue));
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 111), "Failure");
  for (const wchar_t* name : {L"Card \" & calc & \"", L"Card %PATH%", L"Card\r\ncalc"}) {
    EXPECT_FALSE(postinstall::RunSampleCardPrint(name)) << platform::ToUtf8(name);
    EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 110));
  }
  EXPECT_TRUE(Runs().empty());
  EXPECT_EQ(Arg(TraceGroup::Provisioning, 114), "False");
}

}  // namespace

namespace {

// The sample-card entry and the print UI share the simulated rundll32, whichever came first.
void ExpectBothRundll32Entries(sim::Machine& machine) {
  machine.Get<sim::FileSystem>().WriteTextFile(kUserInterfaceLibrary, "MZ");
  machine.Get<sim::FileSystem>().WriteTextFile(L"C:\\d\\vlx22drv.inf", "[Version]");
  EXPECT_TRUE(RunCmdCommand(L"/C rundll32 printui.dll,PrintUIEntry /ia /m \"Arden Card Printer\" /f \"C:\\d\\vlx22drv.inf\""));
  EXPECT_EQ(machine.Get<sim::Spooler>().drivers.size(), 1u);
  EXPECT_TRUE(postinstall::RunSampleCardPrint(kQueue));
  EXPECT_EQ(machine.Get<sim::Rundll32>().SampleCardsPrinted(), std::vector<std::wstring>{kQueue});
}

TEST_F(PostInstallTest, PrintUiRunsBesideTheSampleCardEntry) { ExpectBothRundll32Entries(machine); }

class Rundll32OrderTest : public SimTest {};
TEST_F(Rundll32OrderTest, SampleCardEntryAfterThePrintTools) {
  machine.Get<sim::PrintTools>();
  machine.Get<sim::Rundll32>();
  machine.Get<sim::Spooler>().AddQueue({kQueue, L"USB VLX22 Port (Copy 1)", L"Arden Card Printer"});
  ExpectBothRundll32Entries(machine);
}

// Two printers whose passes finish together, with both requests set: one sample card and one
// web page, as for one printer alone. The first pass to clear a request is held there for a
// second of simulated time; the other pass, on the stepped clock, goes on in that second and
// must not see the request still set.
TEST_F(PostInstallTest, TwoPassesFinishingTogetherCarryOutEachRequestOnce) {
  const std::wstring other = L"Arden Card Printer (Copy 3)";
  machine.Get<sim::Spooler>().AddQueue({other, L"USB VLX22 Port (Copy 2)", L"Arden Card Printer"});
  PrinterInfo info;
  info.PortType = 1;
  info.PrinterAddress = L"169.254.11.2";
  info.FirmwareNumber = L"D2.10.3";
  machine.Get<sim::BidiChannel>().SetTextAnswer(other, info.ToXml().value());
  Settings("[Global]\r\nPrintSampleCard=1\r\nDisplayDashboard=1\r\n");
  machine.faults().BeforeCall("WritePrivateProfileStringW", L"PrinterSettings.ini", [] { platform::Sleep(1000); });

  machine.clock().StartStepping();
  std::vector<sim::Thread> passes;
  {
    sim::Clock::Participation starting(machine.clock());
    for (const std::wstring& queue : {kQueue, other})
      passes.emplace_back(machine.clock(), [queue] { postinstall::RunPostInstallTasks(queue); });
  }
  for (auto& pass : passes) pass.Join();
  machine.clock().StopStepping();
  EXPECT_EQ(machine.clock().Stalls(), 0u);

  EXPECT_EQ(machine.Get<sim::Rundll32>().SampleCardsPrinted().size(), 1u);
  int pages = 0;
  for (const auto& run : Runs()) pages += run.commandLine.starts_with(L"cmd.exe /c start \"link\" http://");
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 140).size(), 1u);
  EXPECT_EQ(fs().ReadTextFile(kSettings), "[Global]\r\nPrintSampleCard=0\r\nDisplayDashboard=0\r\n");
}

}  // namespace
