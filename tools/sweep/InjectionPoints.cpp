/*
 * Turns the log of one run into the list of failures to try, then writes the command line that
 * repeats any one of them. InjectionPoints numbers each call so that the fault can be aimed at it
 * again.
 */
#include "tools/sweep/InjectionPoints.h"

#include <map>

#include "platform/text.h"
#include "tools/sweep/ErrorTable.h"

namespace sweep {

// A single quote can't be escaped inside single quotes, so each one closes the string, adds \' and
// reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<Injection> InjectionPoints(const std::vector<sim::Faults::LoggedCall>& calls, const SweepBounds& bounds) {
  std::vector<Injection> points;
  std::map<std::string, std::vector<std::wstring>> earlier;  // per call name, upper-case subjects so far
  std::map<std::pair<std::string, std::wstring>, int> repeats;
  for (const auto& c : calls) {
    auto& before = earlier[c.call];
    const std::wstring subject = platform::ToUpperAscii(c.subject);
    int occurrence = 0;
    // Containment, not equality: after "C:\A\B", a first call on "C:\A" already has occurrence 1.
    for (const auto& s : before)
      if (s.find(subject) != std::wstring::npos) ++occurrence;
    // Recorded before the skip below, so later occurrences still count calls that are not
    // injected.
    before.push_back(subject);
    // With maxRepeats 2 the counter reads 0, 1, 2, and the third call is skipped.
    if (bounds.maxRepeats > 0 && repeats[{c.call, subject}]++ >= bounds.maxRepeats) continue;
    for (const auto& error : ErrorsFor(c.call)) {
      points.push_back({c.call, c.subject, occurrence, error.name});
      if (bounds.firstErrorOnly) break;
    }
  }
  return points;
}

std::string ReplayLine(const std::string& program, const std::string& scenarioArguments, const Injection& injection,
                       const std::optional<sim::Schedule>& schedule) {
  std::string line = program;
  if (!scenarioArguments.empty()) line += " " + scenarioArguments;
  line += " --inject " + ShellQuote(injection.call) + " --error " + injection.error;
  if (!injection.subject.empty()) line += " --subject " + ShellQuote(platform::ToUtf8(injection.subject));
  line += " --occurrence " + std::to_string(injection.occurrence);
  return line + ScheduleArguments(schedule);
}

std::string ScheduleArguments(const std::optional<sim::Schedule>& schedule) {
  if (!schedule) return " --free-running";
  std::string text = " --schedule-seed " + std::to_string(schedule->seed);
  if (schedule->strategy == sim::ScheduleStrategyKind::Pct) text += " --strategy pct";
  return text;
}

}  // namespace sweep
