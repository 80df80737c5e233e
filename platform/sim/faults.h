#pragma once
// Fault injection: any seam call of the simulated machine can be made to fail with a
// chosen Win32 error or HRESULT, always, a number of times, or after some calls succeed,
// optionally only when its subject (a path, a name, a query) contains a given text.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Fault {
  std::uint32_t error = 0;   // Win32 error the call reports through the last error
  std::int32_t hresult = 0;  // HRESULT a COM-style call returns
  int skip = 0;              // matching calls that succeed before the fault fires
  int times = -1;            // how many matching calls fail; -1 = every one
  std::wstring subject;      // substring (case-insensitive) the call's subject must hold; empty = any
};

class Faults {
 public:
  void Inject(std::string call, Fault fault);
  // Runs `action` once, on the calling thread, when the next `call` whose subject contains
  // `subject` begins (before its fault check and its effect): another party acting at exactly
  // that moment, as a race on a real machine would have it.
  void BeforeCall(std::string call, std::wstring subject, std::function<void()> action);
  void Clear();
  // Consumes and returns the fault for this call, if one fires.
  std::optional<Fault> Check(std::string_view call, std::wstring_view subject = {});
  // How many times each call name was checked (so tests can see a call was never made).
  int CallCount(std::string_view call) const;
  // Every call name checked so far with its count, in the order first made.
  std::vector<std::pair<std::string, int>> CallCounts() const;
  // The ordered call log: once started, every checked call with its subject is appended, in
  // the order the calls began (off by default, so ordinary runs pay nothing for it).
  struct LoggedCall {
    std::string call;
    std::wstring subject;
  };
  void StartCallLog();
  std::vector<LoggedCall> CallLog() const;

 private:
  struct Rule {
    std::string call;
    Fault fault;
  };
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  struct Action {
    std::string call;
    std::wstring subject;
    std::function<void()> run;
  };
  std::vector<Action> actions_;
  std::vector<std::pair<std::string, int>> counts_;
  bool logging_ = false;
  std::vector<LoggedCall> log_;
};

}  // namespace sim
