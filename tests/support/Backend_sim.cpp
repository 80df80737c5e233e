#include <memory>

#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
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

}  // namespace testing_backend
