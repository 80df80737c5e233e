#include "platform/sim/seam_text.h"
#include "platform/sim/volumes.h"

#include <cerrno>
#include <cstring>
#include <cwctype>

#include "platform/drives.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/types.h"

namespace sim {

Volumes::Volumes(Machine& machine) : machine_(machine) { drives_[L'C'] = platform::kDriveFixed; }

void Volumes::AddDrive(wchar_t letter, std::uint32_t type) {
  letter = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(letter)));
  machine_.Get<FileSystem>().AddDrive(letter);
  std::lock_guard lock(mutex_);
  drives_[letter] = type;
}

std::map<wchar_t, std::uint32_t> Volumes::Drives() const {
  std::lock_guard lock(mutex_);
  return drives_;
}

void Volumes::SetCurrentDirectory(std::wstring path) {
  std::lock_guard lock(mutex_);
  currentDirectory_ = std::move(path);
}

std::wstring Volumes::CurrentDirectory() const {
  std::lock_guard lock(mutex_);
  return currentDirectory_;
}

}  // namespace sim

namespace platform {

namespace {
sim::Volumes& Vol() { return sim::Current().Get<sim::Volumes>(); }
sim::FileSystem& Fs() { return sim::Current().Get<sim::FileSystem>(); }
}  // namespace

std::uint32_t GetLogicalDriveStrings(std::vector<wchar_t>& buffer) {
  if (sim::InjectedFault("GetLogicalDriveStringsW")) return 0;
  std::wstring list;
  for (auto& [letter, type] : Vol().Drives()) {
    list += letter;
    list += L":\\";
    list += L'\0';
  }
  const auto needed = static_cast<std::uint32_t>(list.size() + 1);
  if (buffer.size() < needed) return needed;
  std::fill(buffer.begin(), buffer.end(), L'\0');
  std::copy(list.begin(), list.end(), buffer.begin());
  return static_cast<std::uint32_t>(list.size());
}

std::uint32_t GetDriveType(const std::wstring& rootArgument) {
  const std::wstring root = sim::AsPassed(rootArgument);
  // The root directory with its trailing backslash ("C:\\"); any other path names no root.
  if (root.size() != 3 || root[1] != L':' || root[2] != L'\\') return kDriveNoRootDir;
  const auto drives = Vol().Drives();
  auto it = drives.find(static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(root[0]))));
  return it == drives.end() ? kDriveNoRootDir : it->second;
}

bool GetCurrentDirectory(std::wstring& directory) {
  directory.clear();
  if (sim::InjectedFault("GetCurrentDirectoryW")) return false;
  directory = Vol().CurrentDirectory();
  if (directory.empty()) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  return true;
}

int WStat(const std::wstring& pathArgument) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (auto fault = sim::InjectedFault("_wstat", path)) return static_cast<int>(fault->error);
  if (path.empty() || path.find_first_of(L"*?\"<>|") != std::wstring::npos) return EINVAL;
  return Fs().Attributes(path) == kInvalidFileAttributes ? ENOENT : 0;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace platform
