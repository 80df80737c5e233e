// Rules the simulated machine keeps at the seam: text cut at its first NUL, the command
// interpreter's splitting of a line, and the levels EnumPrintersW accepts a flag at.
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/last_error.h"
#include "platform/printer.h"
#include "platform/printer_enum.h"
#include "platform/processes.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/sim/command_interpreter.h"
#include "platform/sim/processes.h"
#include "platform/sim/registry.h"
#include "platform/sim/spooler.h"
#include "platform/types.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"
#include "tests/support/SimTest.h"

namespace {

std::wstring WithTail(const std::wstring& text, const std::wstring& tail) { return text + L'\0' + tail; }

class SeamRulesTest : public SimTest {
 protected:
  sim::Processes& processes() { return machine.Get<sim::Processes>(); }
  // Runs a command line as CreateProcessW does; the exit code, or nullopt when none started.
  std::optional<std::uint32_t> Run(std::wstring commandLine) {
    platform::ProcessInformation info;
    if (!platform::CreateProcess(L"", commandLine, 0, nullptr, L"", platform::GetStartupInfo(), info))
      return std::nullopt;
    std::uint32_t code = 0;
    // No time limit: a free-running clock turns a simulated one into milliseconds of real
    // time, which a loaded machine can spend before the programs have run.
    EXPECT_EQ(platform::WaitForSingleObject(info.process, platform::kInfinite), platform::kWaitObject0);
    EXPECT_TRUE(platform::GetExitCodeProcess(info.process, code));
    platform::CloseHandle(info.thread);
    platform::CloseHandle(info.process);
    return code;
  }
  // The command lines of the programs that ran, other than the interpreter itself.
  std::vector<std::wstring> ProgramsRun() {
    std::vector<std::wstring> out;
    for (const auto& run : machine.Get<sim::Processes>().Runs())
      if (sim::ImageNameOf(run.applicationName, run.commandLine) != L"cmd.exe") out.push_back(run.commandLine);
    return out;
  }
  void RegisterExitingWith(const std::wstring& image, std::uint32_t code) {
    processes().RegisterProgram(image, [code](const std::wstring&, std::uint32_t) { return code; });
  }
};

TEST_F(SeamRulesTest, TextWithNulIsCutAtTheNul) {
  auto& registry = machine.Get<sim::Registry>();
  registry.CreateKey(L"SOFTWARE\\Arden");
  platform::RegistryKey key = nullptr;
  EXPECT_EQ(platform::RegOpenKeyEx(platform::kHkeyLocalMachine, WithTail(L"SOFTWARE\\Arden", L"\\Missing"), 0,
                                   platform::kKeyRead, key),
            platform::kErrorSuccess);
  platform::RegCloseKey(key);

  machine.Get<sim::Spooler>().AddQueue({L"Card Queue", L"P1", L"Driver"});
  platform::Handle printer = nullptr;
  ASSERT_TRUE(platform::OpenPrinter(WithTail(L"Card Queue", L" (Copy 1)"), printer));
  platform::ClosePrinter(printer);

  const std::wstring profile = L"C:\\settings.ini";
  ASSERT_TRUE(platform::WritePrivateProfileString(WithTail(L"global", L"x"), WithTail(L"Count", L"y"), L"7",
                                                  WithTail(profile, L".bak")));
  EXPECT_EQ(platform::GetPrivateProfileInt(L"global", L"Count", 0, profile), 7u);

  // The command line ends at the NUL: what follows it never reaches the interpreter.
  RegisterExitingWith(L"first.exe", 0);
  RegisterExitingWith(L"second.exe", 0);
  EXPECT_EQ(Run(WithTail(L"cmd.exe /C first.exe", L" & second.exe")), 0u);
  EXPECT_EQ(ProgramsRun(), (std::vector<std::wstring>{L"first.exe"}));
}

struct LineCase {
  const wchar_t* line;
  std::vector<std::wstring> ran;  // command lines of the programs run, in order
  std::uint32_t exitCode;
};

TEST_F(SeamRulesTest, InterpreterSplitsTheLineAsCmdDoes) {
  const LineCase cases[] = {
      {L"ok.exe & fails.exe", {L"ok.exe ", L"fails.exe"}, 1},
      {L"fails.exe && ok.exe", {L"fails.exe "}, 1},
      {L"ok.exe && other.exe", {L"ok.exe ", L"other.exe"}, 0},
      {L"fails.exe || other.exe", {L"fails.exe ", L"other.exe"}, 0},
      {L"ok.exe || other.exe", {L"ok.exe "}, 0},
      {L"ok.exe | fails.exe", {L"ok.exe ", L"fails.exe"}, 1},
      {L"fails.exe && ok.exe | other.exe", {L"fails.exe "}, 1},  // the whole pipeline is skipped
      {L"ok.exe \"a & other.exe\"", {L"ok.exe \"a & other.exe\""}, 0},
      {L"ok.exe a^&other.exe", {L"ok.exe a&other.exe"}, 0},
      {L"ok.exe & exit 7 & other.exe", {L"ok.exe "}, 7},
      {L"ok.exe &", {L"ok.exe "}, 0},
      {L"&& ok.exe", {}, 255},
      {L"ok.exe ||", {}, 255},
      {L"ok.exe | | other.exe", {}, 255},
      {L"missing.exe & ok.exe", {L"ok.exe"}, 0},
  };
  RegisterExitingWith(L"ok.exe", 0);
  RegisterExitingWith(L"fails.exe", 1);
  RegisterExitingWith(L"other.exe", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.line, c.line + std::wcslen(c.line)));
    const std::size_t before = ProgramsRun().size();
    EXPECT_EQ(Run(std::wstring(L"cmd.exe /C ") + c.line), c.exitCode);
    const auto all = ProgramsRun();
    EXPECT_EQ(std::vector<std::wstring>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.ran);
  }
}

TEST_F(SeamRulesTest, NetworkPrintersAreEnumeratedAtLevelOneOnly) {
  machine.Get<sim::Spooler>().AddQueue({L"Q", L"P1", L"Driver"});
  std::vector<platform::PrinterInfo2> printers;
  std::uint32_t needed = 0, returned = 0;
  for (std::uint32_t flags : {platform::kPrinterEnumNetwork, platform::kPrinterEnumLocal | platform::kPrinterEnumNetwork,
                              platform::kPrinterEnumLocal | platform::kPrinterEnumConnections | platform::kPrinterEnumNetwork}) {
    SCOPED_TRACE(flags);
    EXPECT_FALSE(platform::EnumPrinters2(flags, 4096, printers, needed, returned));
    EXPECT_EQ(platform::GetLastError(), 124u);  // ERROR_INVALID_LEVEL
    EXPECT_EQ(returned, 0u);
    ASSERT_EQ(machine.contracts().Take().size(), 1u);
  }
  EXPECT_TRUE(platform::EnumPrinters2(platform::kPrinterEnumLocal | platform::kPrinterEnumConnections, 4096, printers,
                                      needed, returned));
  EXPECT_EQ(returned, 1u);
}

}  // namespace
