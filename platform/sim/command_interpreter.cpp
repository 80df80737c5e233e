#include "platform/sim/command_interpreter.h"

#include <cwctype>
#include <optional>
#include <vector>

#include "platform/jobs.h"
#include "platform/processes.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_jobs.h"
#include "platform/sim/processes.h"
#include "platform/text.h"

namespace sim {

namespace {

constexpr std::uint32_t kCommandNotFound = 9009;
constexpr std::uint32_t kSyntaxError = 255;

std::wstring TrimLeft(const std::wstring& s, std::size_t from = 0) {
  while (from < s.size() && s[from] == L' ') ++from;
  return s.substr(from);
}

// Splits off the first word (quotes honoured); `rest` gets what follows, blanks trimmed.
std::wstring FirstWord(const std::wstring& text, std::wstring* rest = nullptr) {
  std::wstring t = TrimLeft(text);
  std::wstring word;
  std::size_t i = 0;
  if (!t.empty() && t[0] == L'"') {
    auto close = t.find(L'"', 1);
    word = t.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    i = close == std::wstring::npos ? t.size() : close + 1;
  } else {
    auto blank = t.find(L' ');
    word = t.substr(0, blank);
    i = blank == std::wstring::npos ? t.size() : blank;
  }
  if (rest) *rest = TrimLeft(t, i);
  return word;
}

std::uint32_t ParseExitCode(const std::wstring& text) {
  std::wstring rest;
  std::wstring word = FirstWord(text, &rest);
  if (platform::EqualsIgnoreCase(word, L"/b")) word = FirstWord(rest);
  std::uint32_t value = 0;
  bool negative = false;
  std::size_t i = 0;
  if (i < word.size() && word[i] == L'-') negative = true, ++i;
  for (; i < word.size() && std::iswdigit(word[i]); ++i) value = value * 10 + static_cast<std::uint32_t>(word[i] - L'0');
  return negative ? 0u - value : value;
}


std::uint32_t Start(const std::wstring& arguments, std::uint32_t sessionId) {
  std::wstring rest = TrimLeft(arguments);
  if (!rest.empty() && rest[0] == L'"') FirstWord(rest, &rest);  // the window title
  while (!rest.empty() && rest[0] == L'/') FirstWord(rest, &rest);
  std::wstring targetRest;
  const std::wstring target = FirstWord(rest, &targetRest);
  // start does not wait for the program it starts.
  if (!target.empty() && StartChild({L"", rest, sessionId, sessionId != 0})) return 0;
  Current().Get<Processes>().Record(
      {L"", rest, sessionId, sessionId != 0, 0, Current().clock().NowMs()});
  return 0;
}

// One command of a line: exit, start, or a program.
struct Outcome {
  std::uint32_t exitCode = 0;
  bool exitInterpreter = false;
};
Outcome RunOne(const std::wstring& command, std::uint32_t sessionId) {
  std::wstring arguments;
  const std::wstring verb = FirstWord(command, &arguments);
  if (platform::EqualsIgnoreCase(verb, L"exit")) return {ParseExitCode(arguments), true};
  if (platform::EqualsIgnoreCase(verb, L"start")) return {Start(arguments, sessionId)};
  std::uint32_t exitCode = 0;
  if (!RunProgram({L"", command, sessionId, sessionId != 0}, exitCode)) return {kCommandNotFound};
  return {exitCode};
}

enum class Joint { First, Always, IfSucceeded, IfFailed };
struct Pipeline {
  Joint joint = Joint::First;
  std::vector<std::wstring> commands;  // joined by "|"
};

// Splits a line at "&", "&&", "||" and "|" outside quotes; "^" outside quotes takes the next
// character literally. nullopt: an operator with no command before it (or "&&", "||", "|"
// with none after it), which cmd refuses as a syntax error before running anything.
std::optional<std::vector<Pipeline>> SplitLine(const std::wstring& line) {
  std::vector<Pipeline> pipelines(1);
  std::wstring current;
  bool quoted = false;
  const auto endCommand = [&]() {
    const bool empty = current.find_first_not_of(L" \t") == std::wstring::npos;
    pipelines.back().commands.push_back(TrimLeft(current));
    current.clear();
    return !empty;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const wchar_t c = line[i];
    if (c == L'"') quoted = !quoted;
    if (quoted || (c != L'&' && c != L'|' && c != L'^')) {
      current += c;
      continue;
    }
    if (c == L'^') {
      if (i + 1 < line.size()) current += line[++i];
      continue;
    }
    if (!endCommand()) return std::nullopt;
    const bool doubled = i + 1 < line.size() && line[i + 1] == c;
    if (c == L'|' && !doubled) continue;  // the next command of the same pipeline
    if (doubled) ++i;
    pipelines.push_back({c == L'&' ? (doubled ? Joint::IfSucceeded : Joint::Always) : Joint::IfFailed, {}});
  }
  const bool lastEmpty = !endCommand();
  if (lastEmpty) {
    // "a &" is a whole line; a dangling "&&", "||" or "|" is not.
    const bool afterAmpersand = pipelines.size() > 1 && pipelines.back().commands.size() == 1 &&
                                pipelines.back().joint == Joint::Always;
    if (!afterAmpersand) return std::nullopt;
    pipelines.pop_back();
  }
  return pipelines;
}

}  // namespace

CommandInterpreter::CommandInterpreter(Machine& machine) {
  machine.Get<Processes>().RegisterProgram(L"cmd.exe", &CommandInterpreter::Run);
}

std::uint32_t CommandInterpreter::Run(const std::wstring& commandLine, std::uint32_t sessionId) {
  std::wstring rest;
  FirstWord(commandLine, &rest);  // the interpreter itself
  std::wstring line;
  const std::wstring option = FirstWord(rest, &line);
  if (!platform::EqualsIgnoreCase(option, L"/c") && !platform::EqualsIgnoreCase(option, L"/k")) return 0;
  if (line.find_first_not_of(L" \t") == std::wstring::npos) return 0;
  auto pipelines = SplitLine(line);
  if (!pipelines) return kSyntaxError;
  std::uint32_t exitCode = 0;
  for (const auto& pipeline : *pipelines) {
    if (pipeline.joint == Joint::IfSucceeded && exitCode != 0) continue;
    if (pipeline.joint == Joint::IfFailed && exitCode == 0) continue;
    // Every command of a pipeline runs; the pipeline ends with the last one's code.
    for (const auto& command : pipeline.commands) {
      const Outcome outcome = RunOne(command, sessionId);
      if (outcome.exitInterpreter) return outcome.exitCode;
      exitCode = outcome.exitCode;
    }
  }
  return exitCode;
}

std::wstring ImageNameOf(const std::wstring& applicationName, const std::wstring& commandLine) {
  std::wstring path = applicationName.empty() ? FirstWord(commandLine) : applicationName;
  auto slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  // A command line's first word gets ".exe" when it has no extension; an application name is
  // the module's file name as written: "no default extension is assumed".
  if (applicationName.empty() && !name.empty() && name.find(L'.') == std::wstring::npos) name += L".exe";
  return name;
}

std::shared_ptr<Process> StartChild(const ProgramStart& start) {
  auto& processes = Current().Get<Processes>();
  auto program = processes.FindProgram(ImageNameOf(start.applicationName, start.commandLine));
  if (!program) return nullptr;
  // A child is in its parent's job, unless the job lets children break away silently.
  std::shared_ptr<JobObject> job;
  if (auto parent = Processes::Current()) {
    std::lock_guard lock(Hub().mutex);
    // A process whose end has begun runs nothing more ("TerminateProcess ... terminates all
    // of its threads"): its child is never made, so none escapes the end of its job.
    if (parent->terminating) throw ProcessTerminated{};
    job = parent->job;
    while (job && (job->limitFlags & platform::kJobObjectLimitSilentBreakawayOk)) job = job->parent;
  }
  return processes.Create({start.applicationName, start.commandLine, start.sessionId, start.asConsoleUser,
                           platform::kStillActive, Current().clock().NowMs()},
                          *program, std::move(job), false);
}

bool RunProgram(const ProgramStart& start, std::uint32_t& exitCode) {
  auto child = StartChild(start);
  if (!child) return false;
  Processes::WaitInProgram(Condition::kForever, [&] { return child->ended; });
  std::lock_guard lock(Hub().mutex);
  exitCode = child->exitCode;
  return true;
}

}  // namespace sim
