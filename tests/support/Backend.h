#pragma once
// What a test needs of the machine it runs on, for tests that run against both the
// simulated machine and the real calls under Wine.
#include <optional>
#include <string>

namespace testing_backend {

// Prepares a fresh machine for one test (a new simulated machine, or nothing on Windows).
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

bool IsSimulated();
void CreateFolder(const std::wstring& path);
// Removes a file, a link or a folder with everything in it; no error if it is absent.
void RemoveTree(const std::wstring& path);
std::optional<std::string> ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool CreateHardLink(const std::wstring& newName, const std::wstring& existing);
// Folder symbolic links need privileges Wine may not grant: false when not possible here.
bool CreateFolderLink(const std::wstring& link, const std::wstring& target);
bool CreateFileLink(const std::wstring& link, const std::wstring& target);

// A library whose version resource holds ProductVersion "8.7.1" as its last string (in the
// Wine suite, the one the build makes with the resource compiler), and one without a resource.
std::wstring VersionedLibrary();
std::wstring LibraryWithoutVersion();

}  // namespace testing_backend
