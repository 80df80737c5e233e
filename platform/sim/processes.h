#pragma once
// Programs on the simulated machine. Facilities that simulate a Windows tool register it
// as a program under its image name ("rundll32.exe", "pnputil.exe", "cmd.exe", ...); the
// process-creation calls look the program up, run it (it may act on the spooler, the file
// system, ...) and record what ran, in which session, with which exit code.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct ProgramRun {
  std::wstring applicationName;  // as passed (full path), may be empty
  std::wstring commandLine;
  std::uint32_t sessionId = 0;   // 0: the service's session; else the console user's
  bool asConsoleUser = false;
  std::uint32_t exitCode = 0;
  std::uint64_t startMs = 0;
};

class Processes {
 public:
  explicit Processes(Machine&) {}

  // A program gets the command line and the session; returns its exit code.
  using Program = std::function<std::uint32_t(const std::wstring& commandLine, std::uint32_t sessionId)>;
  // imageName is matched without letter case against the file name of the application
  // name, or of the first word of the command line.
  void RegisterProgram(std::wstring imageName, Program program);
  std::optional<Program> FindProgram(const std::wstring& imageName) const;
  // Puts `program` in place of the one registered under the name (or adds it); returns the
  // one it replaced, so a program can hand on what it does not handle itself.
  std::optional<Program> ReplaceProgram(const std::wstring& imageName, Program program);

  void Record(ProgramRun run);
  std::vector<ProgramRun> Runs() const;

  // Programs that show a message box in the service's session, where nobody can dismiss it:
  // a command line holding one of these texts (any letter case) starts a process that does
  // nothing and never ends until it is terminated.
  std::vector<std::wstring> neverEnding;
  int terminated = 0;  // processes ended by TerminateProcess

  // The console session and whether a user is logged on there.
  std::uint32_t consoleSessionId = 1;
  bool consoleUserLoggedOn = true;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::wstring, Program>> programs_;
  std::vector<ProgramRun> runs_;
};

}  // namespace sim
