#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/shell.h"
#include "platform/shell_link.h"
#include "platform/sim/seam_text.h"
#include "platform/sim/com_apartments.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/sim/shell_state.h"
#include "platform/types.h"

namespace sim {

Shell::Shell(Machine&)
    : folders{{platform::kCsidlDesktop, L"C:\\Windows\\system32\\config\\systemprofile\\Desktop"},
              {platform::kCsidlDesktopDirectory, L"C:\\Windows\\system32\\config\\systemprofile\\Desktop"},
              {platform::kCsidlFonts, L"C:\\Windows\\Fonts"},
              {platform::kCsidlCommonStartMenu, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
              {platform::kCsidlCommonDesktopDirectory, L"C:\\Users\\Public\\Desktop"},
              {platform::kCsidlCommonAppData, L"C:\\ProgramData"},
              {platform::kCsidlSystem, L"C:\\Windows\\system32"}} {}

void Shell::RecordLink(SavedShellLink link) {
  std::lock_guard lock(mutex_);
  links_.push_back(std::move(link));
}
void Shell::MarkSaveCompleted(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  for (auto& l : links_)
    if (l.path == path) l.saveCompleted = true;
}
std::vector<SavedShellLink> Shell::Links() const {
  std::lock_guard lock(mutex_);
  return links_;
}

std::wstring CsidlSubject(int csidl) { return L"csidl=" + std::to_wstring(csidl) + L";"; }

}  // namespace sim

namespace platform {

namespace {
sim::Shell& ShellOf() { return sim::Current().Get<sim::Shell>(); }
sim::FileSystem& Fs() { return sim::Current().Get<sim::FileSystem>(); }

bool LookUp(int csidl, std::wstring& path) {
  std::lock_guard lock(ShellOf().mutex());
  auto it = ShellOf().folders.find(csidl);
  if (it == ShellOf().folders.end()) return false;
  path = it->second;
  return true;
}

struct SimItemList {
  std::wstring path;
};

class SimShellMalloc final : public ShellMalloc {
 public:
  void Free(ItemIdList list) override { delete static_cast<SimItemList*>(list); }
};

constexpr std::int32_t kCoENotInitialized = static_cast<std::int32_t>(0x800401F0);

class SimPersistFile final : public PersistFile {
 public:
  explicit SimPersistFile(std::shared_ptr<sim::SavedShellLink> link) : link_(std::move(link)) {}
  std::int32_t Save(const std::wstring& path, bool) override {
    if (auto fault = sim::InjectedFault("IPersistFile::Save", path)) return fault->hresult;
    Handle h = Fs().Open(path, kGenericWrite, kFileShareRead, kCreateAlways, kFileAttributeNormal);
    if (!IsValidHandle(h)) return HResultFromWin32(GetLastError());
    static const std::uint8_t header[] = {0x4C, 0, 0, 0};  // a shell link file starts with its size, 0x4C
    if (auto file = sim::Current().handles().Get<sim::FileObject>(h)) Fs().Write(*file, header, sizeof header);
    CloseHandle(h);
    sim::SavedShellLink saved = *link_;
    saved.path = path;
    ShellOf().RecordLink(std::move(saved));
    return kSOk;
  }
  std::int32_t SaveCompleted(const std::wstring& path) override {
    ShellOf().MarkSaveCompleted(path);
    return kSOk;
  }

 private:
  std::shared_ptr<sim::SavedShellLink> link_;
};

class SimShellLink final : public ShellLink {
 public:
  std::int32_t SetPath(const std::wstring& target) override { return Set(link_->target, target, "SetPath"); }
  std::int32_t SetDescription(const std::wstring& d) override { return Set(link_->description, d, "SetDescription"); }
  std::int32_t SetArguments(const std::wstring& a) override { return Set(link_->arguments, a, "SetArguments"); }
  std::int32_t SetShowCmd(int show) override {
    link_->show = show;
    return kSOk;
  }
  std::int32_t QueryPersistFile(std::unique_ptr<PersistFile>& out) override {
    if (auto fault = sim::InjectedFault("IShellLinkW::QueryInterface")) return fault->hresult;
    out = std::make_unique<SimPersistFile>(link_);
    return kSOk;
  }

 private:
  std::int32_t Set(std::wstring& field, const std::wstring& value, const char* call) {
    if (auto fault = sim::InjectedFault(std::string("IShellLinkW::") + call, value)) return fault->hresult;
    field = value;
    return kSOk;
  }
  std::shared_ptr<sim::SavedShellLink> link_ = std::make_shared<sim::SavedShellLink>();
};

}  // namespace

std::int32_t SHGetFolderPath(int csidl, std::wstring& path) {
  if (auto fault = sim::InjectedFault("SHGetFolderPathW", sim::CsidlSubject(csidl))) return fault->hresult;
  if (!LookUp(csidl, path)) return kEInvalidArg;
  return kSOk;
}

bool PathAppend(std::wstring& path, const std::wstring& more) {
  std::size_t skip = 0;
  if (!more.starts_with(L"\\\\"))
    while (skip < more.size() && more[skip] == L'\\') ++skip;
  std::wstring joined = path;
  if (!joined.empty() && joined.back() != L'\\' && skip < more.size()) joined += L'\\';
  joined += more.substr(skip);
  if (joined.size() >= kMaxPath) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  path = std::move(joined);
  return true;
}

void PathStripPath(std::wstring& path) {
  if (auto slash = path.find_last_of(L"\\/:"); slash != std::wstring::npos && slash + 1 < path.size())
    path.erase(0, slash + 1);
}

void PathRemoveExtension(std::wstring& path) {
  // PathFindExtensionW: the last "." after which no blank and no folder separator comes.
  std::size_t dot = std::wstring::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'\\' || path[i] == L' ')
      dot = std::wstring::npos;
    else if (path[i] == L'.')
      dot = i;
  }
  if (dot != std::wstring::npos) path.erase(dot);
}

bool PathFileExists(const std::wstring& pathArgument) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("PathFileExistsW", path)) return false;
  return Fs().Attributes(path) != kInvalidFileAttributes;
}

std::int32_t SHGetMalloc(std::unique_ptr<ShellMalloc>& out) {
  if (auto fault = sim::InjectedFault("SHGetMalloc")) return fault->hresult;
  out = std::make_unique<SimShellMalloc>();
  return kSOk;
}

std::int32_t SHGetSpecialFolderLocation(int csidl, ItemIdList& out) {
  out = nullptr;
  if (auto fault = sim::InjectedFault("SHGetSpecialFolderLocation", sim::CsidlSubject(csidl))) return fault->hresult;
  std::wstring path;
  if (!LookUp(csidl, path)) return kEInvalidArg;
  out = new SimItemList{path};
  return kSOk;
}

bool SHGetPathFromIDList(ItemIdList list, std::wstring& path) {
  if (!list || sim::InjectedFault("SHGetPathFromIDListW")) return false;
  path = static_cast<SimItemList*>(list)->path;
  return true;
}

std::int32_t CreateShellLink(std::unique_ptr<ShellLink>& out) {
  if (auto fault = sim::InjectedFault("CoCreateInstance", L"ShellLink")) return fault->hresult;
  if (sim::Current().Get<sim::ComApartments>().Current().count == 0) return kCoENotInitialized;
  out = std::make_unique<SimShellLink>();
  return kSOk;
}

}  // namespace platform
