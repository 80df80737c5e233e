#pragma once
// Drives of the simulated machine with their types, and the process's current directory.
// The drives' folders live in sim::FileSystem; drive C: is a fixed disk from the start.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

class Machine;

class Volumes {
 public:
  explicit Volumes(Machine& machine);

  // Adds the drive to the file system too. type: platform::kDriveFixed, kDriveCdrom, ...
  void AddDrive(wchar_t letter, std::uint32_t type);
  std::map<wchar_t, std::uint32_t> Drives() const;

  // Empty: GetCurrentDirectoryW fails.
  void SetCurrentDirectory(std::wstring path);
  std::wstring CurrentDirectory() const;

 private:
  Machine& machine_;
  mutable std::mutex mutex_;
  std::map<wchar_t, std::uint32_t> drives_;
  std::wstring currentDirectory_ = L"C:\\Windows\\System32";
};

}  // namespace sim
