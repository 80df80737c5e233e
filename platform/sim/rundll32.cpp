#include "platform/sim/rundll32.h"

#include "platform/sim/filesystem.h"
#include "platform/sim/latencies.h"
#include "platform/sim/machine.h"
#include "platform/sim/print_tools.h"
#include "platform/sim/processes.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"

namespace sim {

namespace {
constexpr std::uint32_t kErrorModNotFound = 126;

std::wstring Trim(const std::wstring& s) {
  std::size_t b = s.find_first_not_of(L' ');
  if (b == std::wstring::npos) return {};
  return s.substr(b, s.find_last_not_of(L' ') - b + 1);
}
}  // namespace

Rundll32::Rundll32(Machine& machine) {
  // The driver's user-interface library prints a sample card on the quoted queue. Like
  // rundll32 itself, it fails when the library named is not on disk (exit code 126, the
  // module was not found), and it fails (exit code 1) when the queue does not exist.
  AddEntry(L"vlx22UI.dll,PrintSampleCard", [this](const std::wstring& library, const std::wstring& arguments,
                                                   std::uint32_t) {
    if (!Current().Get<FileSystem>().Exists(library)) return kErrorModNotFound;
    Spend(Current().Get<Latencies>().sampleCardPrint);
    std::wstring queue = arguments;
    if (queue.size() >= 2 && queue.front() == L'"' && queue.back() == L'"') queue = queue.substr(1, queue.size() - 2);
    {
      std::lock_guard lock(mutex_);
      sampleCards_.push_back(queue);
    }
    return Current().Get<Spooler>().Queue(queue) ? 0u : 1u;
  });
  auto previous = machine.Get<Processes>().ReplaceProgram(
      L"rundll32.exe", [this](const std::wstring& commandLine, std::uint32_t session) { return Run(commandLine, session); });
  if (previous)
    fallback_ = *previous;
  else
    fallback_ = &PrintTools::RunDll32;
}

void Rundll32::AddEntry(const std::wstring& name, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_[platform::ToUpperAscii(name)] = std::move(entry);
}

std::vector<std::wstring> Rundll32::SampleCardsPrinted() const {
  std::lock_guard lock(mutex_);
  return sampleCards_;
}

std::uint32_t Rundll32::Run(const std::wstring& commandLine, std::uint32_t sessionId) {
  // "rundll32[.exe] <library>,<entry>[ <arguments>]"
  const std::wstring rest = Trim(commandLine.substr(std::min(commandLine.find(L' '), commandLine.size())));
  const std::size_t comma = rest.find(L',');
  if (comma == std::wstring::npos) return fallback_(commandLine, sessionId);
  const std::wstring library = rest.substr(0, comma);
  const std::size_t blank = rest.find(L' ', comma);
  const std::wstring entryName = rest.substr(comma + 1, blank == std::wstring::npos ? std::wstring::npos : blank - comma - 1);
  const std::wstring arguments = blank == std::wstring::npos ? L"" : Trim(rest.substr(blank));
  const std::size_t slash = library.find_last_of(L"\\/");
  const std::wstring key = platform::ToUpperAscii(library.substr(slash == std::wstring::npos ? 0 : slash + 1) + L"," + entryName);
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) entry = it->second;
  }
  return entry ? entry(library, arguments, sessionId) : fallback_(commandLine, sessionId);
}

}  // namespace sim
