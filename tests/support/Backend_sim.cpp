#include <memory>

#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/sim/version_resources.h"
#include "tests/support/Backend.h"

namespace testing_backend {

namespace {
std::unique_ptr<sim::Machine> g_machine;
sim::FileSystem& Fs() { return sim::Current().Get<sim::FileSystem>(); }
}  // namespace

Scope::Scope() { g_machine = std::make_unique<sim::Machine>(); }
Scope::~Scope() { g_machine.reset(); }

bool IsSimulated() { return true; }
void CreateFolder(const std::wstring& path) { Fs().CreateFolder(path); }
void RemoveTree(const std::wstring& path) { Fs().Remove(path); }
std::optional<std::string> ReadFileBytes(const std::wstring& path) { return Fs().ReadTextFile(path); }
void WriteFileBytes(const std::wstring& path, const std::string& bytes) { Fs().WriteTextFile(path, bytes); }
bool CreateHardLink(const std::wstring& newName, const std::wstring& existing) {
  Fs().CreateHardLink(newName, existing);
  return true;
}
bool CreateFolderLink(const std::wstring& link, const std::wstring& target) {
  Fs().CreateSymbolicLink(link, target, true);
  return true;
}
bool CreateFileLink(const std::wstring& link, const std::wstring& target) {
  Fs().CreateSymbolicLink(link, target, false);
  return true;
}

std::wstring VersionedLibrary() {
  const std::wstring path = L"C:\\TestData\\versioned.dll";
  sim::Current().Get<sim::VersionResources>().AddFile(
      path, sim::BuildVersionResource({{L"FileDescription", L"Version resource test library"},
                                       {L"FileVersion", L"8.7.1"},
                                       {L"ProductVersion", L"8.7.1"}},
                                      L"8.7.1.0"));
  return path;
}

std::wstring LibraryWithoutVersion() {
  const std::wstring path = L"C:\\TestData\\plain.dll";
  sim::Current().Get<sim::VersionResources>().AddFile(path, std::nullopt);
  return path;
}

}  // namespace testing_backend
