#pragma once
// The driver's sample-card entry of the simulated "rundll32.exe": runs
// "<library>,<entry> <arguments>" by dispatching on the library's file name and the entry
// ("vlx22UI.dll,PrintSampleCard"); every other entry goes on to the print tools' rundll32
// (print_tools.h). Created on first use of Get<Rundll32>(), which takes over the program's
// registration; more entries can be added by any facility.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Machine;

class Rundll32 {
 public:
  // Gets the full library path and the text after the entry name (blanks trimmed).
  using Entry = std::function<std::uint32_t(const std::wstring& library, const std::wstring& arguments,
                                            std::uint32_t sessionId)>;
  explicit Rundll32(Machine& machine);

  // `name` is "<library file name>,<entry>", matched without letter case.
  void AddEntry(const std::wstring& name, Entry entry);

  // The driver's sample-card entry: the queue each card was printed on.
  std::vector<std::wstring> SampleCardsPrinted() const;

 private:
  std::uint32_t Run(const std::wstring& commandLine, std::uint32_t sessionId);
  mutable std::mutex mutex_;
  std::map<std::wstring, Entry> entries_;  // key: upper case
  std::function<std::uint32_t(const std::wstring&, std::uint32_t)> fallback_;
  std::vector<std::wstring> sampleCards_;
};

}  // namespace sim
