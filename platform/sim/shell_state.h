#pragma once
// The simulated shell: folders by CSIDL and the shell links that were saved.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct SavedShellLink {
  std::wstring path;  // as saved
  std::wstring target, description, arguments;
  int show = 0;
  bool saveCompleted = false;
};

class Shell {
 public:
  explicit Shell(Machine& machine);

  // Folder of each CSIDL; a CSIDL that is absent fails with E_INVALIDARG. Faults:
  // "SHGetFolderPathW" and "SHGetSpecialFolderLocation" with the subject "csidl=<decimal>;".
  std::map<int, std::wstring> folders;

  void RecordLink(SavedShellLink link);
  void MarkSaveCompleted(const std::wstring& path);
  std::vector<SavedShellLink> Links() const;

  std::mutex& mutex() const { return mutex_; }

 private:
  mutable std::mutex mutex_;
  std::vector<SavedShellLink> links_;
};

std::wstring CsidlSubject(int csidl);

}  // namespace sim
