/*
 * Runs the printer and driver installation commands against the simulated spooler. The constructor
 * registers two static functions as programs, and each gets the whole command line, splits it into
 * words and reports its outcome as the exit code. An injected fault returns before any simulated
 * time is spent or the spooler is changed. Simulated time passes before the spooler's lock is
 * taken, so a slow tool does not hold up other spooler users; the checks on queues, drivers and
 * ports then share one hold of that lock with the change they permit.
 */
#include "platform/sim/print_tools.h"

#include "platform/sim/filesystem.h"
#include "platform/sim/latencies.h"
#include "platform/sim/machine.h"
#include "platform/sim/processes.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"
#include "platform/types.h"

namespace sim {

namespace {
constexpr std::uint32_t kErrorUnknownPrinterDriver = 1797;
constexpr std::uint32_t kErrorUnknownPort = 1796;
constexpr std::uint32_t kErrorPrinterAlreadyExists = 1802;

// Finds the first word equal to the option, ignoring case, and returns the word after it, even if
// that is itself an option: "/m /f x" gives "/f" for /m. An option at the very end is present with
// an empty value.
std::wstring OptionValue(const std::vector<std::wstring>& words, const wchar_t* option, bool& present) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (platform::EqualsIgnoreCase(words[i], option)) {
      present = true;
      return i + 1 < words.size() ? words[i + 1] : std::wstring();
    }
  present = false;
  return {};
}
bool HasOption(const std::vector<std::wstring>& words, const wchar_t* option) {
  bool present = false;
  OptionValue(words, option, present);
  return present;
}
}  // namespace

PrintTools::PrintTools(Machine& machine) {
  auto& processes = machine.Get<Processes>();
  processes.RegisterProgram(L"rundll32.exe", &PrintTools::RunDll32);
  processes.RegisterProgram(L"pnputil.exe", &PrintTools::PnpUtil);
}

std::vector<std::wstring> PrintTools::SplitCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> words;
  std::wstring word;
  bool inQuotes = false, inWord = false;
  for (wchar_t c : commandLine) {
    if (c == L'"') {
      inQuotes = !inQuotes;
      // Set by the quote itself, so a pair of quotes with nothing between them still yields an
      // empty word. Quotes inside a word only join: a"b c"d becomes ab cd.
      inWord = true;
    } else if (c == L' ' && !inQuotes) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::wstring PrintTools::ResolvePath(const std::wstring& path) {
  return Current().Get<FileSystem>().LongPathOf(path).value_or(L"");
}

std::uint32_t PrintTools::RunDll32(const std::wstring& commandLine, std::uint32_t) {
  const auto words = SplitCommandLine(commandLine);
  if (words.size() < 2 || !platform::EqualsIgnoreCase(words[1], L"printui.dll,PrintUIEntry"))
    return platform::kErrorFileNotFound;
  if (auto fault = InjectedFault("PrintUIEntry", commandLine)) return fault->error;
  auto& spooler = Current().Get<Spooler>();
  bool hasModel = false;
  const std::wstring model = OptionValue(words, L"/m", hasModel);
  const Latencies& latency = Current().Get<Latencies>();
  if (HasOption(words, L"/ia")) {
    Spend(latency.printUiDriverInstall);
    bool hasInf = false;
    const std::wstring inf = OptionValue(words, L"/f", hasInf);
    // The time above is spent even when this refuses the request. A missing /m or /f comes back as
    // an empty string and so fails here too.
    if (model.empty() || inf.empty() || ResolvePath(inf).empty()) return kErrorUnknownPrinterDriver;
    spooler.InstallDriverFiles(ResolvePath(inf));
    std::lock_guard lock(spooler.mutex);
    // Repeating the installation keeps the first record of a model, with the inf path given then.
    if (!spooler.FindDriverLocked(model)) spooler.drivers.push_back({model, inf});
    return 0;
  }
  if (HasOption(words, L"/if")) {
    Spend(latency.printUiQueueInstall);
    bool hasName = false, hasPort = false;
    const std::wstring queue = OptionValue(words, L"/b", hasName);
    const std::wstring port = OptionValue(words, L"/r", hasPort);
    std::lock_guard lock(spooler.mutex);
    // The order of these checks decides the exit code when several things are wrong: a taken name
    // is reported before an unknown driver, and that before an unknown port.
    if (queue.empty()) return platform::kErrorInvalidParameter;
    // The spooler refuses a second printer of a name (AddPrinter): the queue of that name stays
    // as it was, on its own port, and the tool fails.
    if (spooler.FindQueueLocked(queue)) return kErrorPrinterAlreadyExists;
    if (!spooler.FindDriverLocked(model)) return kErrorUnknownPrinterDriver;
    if (!spooler.FindPortLocked(port)) return kErrorUnknownPort;
    spooler.queues.push_back({queue, port, model});
    return 0;
  }
  return platform::kErrorInvalidParameter;
}

std::uint32_t PrintTools::PnpUtil(const std::wstring& commandLine, std::uint32_t) {
  const auto words = SplitCommandLine(commandLine);
  if (auto fault = InjectedFault("pnputil", commandLine)) return fault->error;
  // Exactly three words are accepted, so an inf path with blanks has to be quoted.
  if (words.size() != 3 || words[1] != L"-a") return platform::kErrorInvalidParameter;
  if (ResolvePath(words[2]).empty()) return platform::kErrorFileNotFound;
  Spend(Current().Get<Latencies>().pnputilAdd);
  auto& spooler = Current().Get<Spooler>();
  std::lock_guard lock(spooler.mutex);
  spooler.driverStore.push_back(words[2]);
  return 0;
}

}  // namespace sim
