#pragma once
// The simulated command interpreter, registered as the program "cmd.exe" the first time a
// process is created on the machine (a test that registers its own "cmd.exe" earlier keeps
// it). It understands "/C <line>" (also /K, any letter case). The line is split as cmd splits
// it, outside quotes and "^" escapes: "a & b" runs both, "a && b" runs b when a ended with 0,
// "a || b" when it did not, "a | b" runs both and ends with b's code; an operator without a
// command before it (or a dangling "&&", "||", "|") is a syntax error that runs nothing and
// ends with 255. Each command is
//   exit [/b] N          ends the interpreter with exit code N;
//   start ["title"] [/switches] target [args]
//                        starts the target as a child process in the interpreter's session,
//                        without waiting for it, when it is a registered program (a web
//                        address just is recorded); 0;
//   program [args]       runs the registered program as a child process, which gets
//                        "program [args]" as its command line, and waits for its end; its exit
//                        code, or 9009 when there is no such program.
// A child is a process of its own, in the interpreter's job: ending the interpreter leaves it
// running; ending the job ends both.
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

class Machine;
struct Process;

class CommandInterpreter {
 public:
  explicit CommandInterpreter(Machine& machine);
  static std::uint32_t Run(const std::wstring& commandLine, std::uint32_t sessionId);
};

// A program's start of another program: looks it up by the file name of the first word of
// the command line and starts it as a child of the calling program's process.
struct ProgramStart {
  std::wstring applicationName;
  std::wstring commandLine;
  std::uint32_t sessionId = 0;
  bool asConsoleUser = false;
};
// The child's process; null when there is no such program.
std::shared_ptr<Process> StartChild(const ProgramStart& start);
// Starts the child and waits for its end; false when there is no such program. Throws
// ProcessTerminated when the calling program's own process is ended meanwhile.
bool RunProgram(const ProgramStart& start, std::uint32_t& exitCode);

// The image name a command line or application name starts: the file name of the first
// word (quotes honoured), with ".exe" added when it has no extension.
std::wstring ImageNameOf(const std::wstring& applicationName, const std::wstring& commandLine);

}  // namespace sim
