#include "platform/sim/command_interpreter.h"

#include <cwctype>

#include "platform/sim/machine.h"
#include "platform/sim/processes.h"
#include "platform/text.h"

namespace sim {

namespace {

constexpr std::uint32_t kCommandNotFound = 9009;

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
  std::uint32_t exitCode = 0;
  if (!target.empty() && RunProgram({L"", rest, sessionId, sessionId != 0}, exitCode)) return 0;
  Current().Get<Processes>().Record(
      {L"", rest, sessionId, sessionId != 0, 0, Current().clock().NowMs()});
  return 0;
}

}  // namespace

CommandInterpreter::CommandInterpreter(Machine& machine) {
  machine.Get<Processes>().RegisterProgram(L"cmd.exe", &CommandInterpreter::Run);
}

std::uint32_t CommandInterpreter::Run(const std::wstring& commandLine, std::uint32_t sessionId) {
  std::wstring rest;
  FirstWord(commandLine, &rest);  // the interpreter itself
  std::wstring command;
  const std::wstring option = FirstWord(rest, &command);
  if (!platform::EqualsIgnoreCase(option, L"/c") && !platform::EqualsIgnoreCase(option, L"/k")) return 0;
  std::wstring arguments;
  const std::wstring verb = FirstWord(command, &arguments);
  if (platform::EqualsIgnoreCase(verb, L"exit")) return ParseExitCode(arguments);
  if (platform::EqualsIgnoreCase(verb, L"start")) return Start(arguments, sessionId);
  std::uint32_t exitCode = 0;
  if (!RunProgram({L"", command, sessionId, sessionId != 0}, exitCode)) return kCommandNotFound;
  return exitCode;
}

std::wstring ImageNameOf(const std::wstring& applicationName, const std::wstring& commandLine) {
  std::wstring path = applicationName.empty() ? FirstWord(commandLine) : applicationName;
  auto slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (!name.empty() && name.find(L'.') == std::wstring::npos) name += L".exe";
  return name;
}

bool RunProgram(const ProgramStart& start, std::uint32_t& exitCode) {
  auto& processes = Current().Get<Processes>();
  const std::uint64_t startMs = Current().clock().NowMs();
  auto program = processes.FindProgram(ImageNameOf(start.applicationName, start.commandLine));
  if (!program) return false;
  exitCode = (*program)(start.commandLine, start.sessionId);
  processes.Record({start.applicationName, start.commandLine, start.sessionId, start.asConsoleUser, exitCode, startMs});
  return true;
}

}  // namespace sim
