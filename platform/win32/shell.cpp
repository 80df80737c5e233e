/*
 * Wraps the shell's folder, path and shortcut calls in signatures that use std::wstring and return
 * the HRESULT or a bool. COM objects sit behind small classes that hold one interface pointer
 * each. A shortcut starts with CreateShellLink, is filled through the setters, and reaches disk
 * through the PersistFile that QueryPersistFile returns. The path helpers copy a string into a
 * MAX_PATH buffer, let shlwapi edit it there and copy the result back.
 */
#include "platform/win32/windows_clean.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>

#include "platform/win32/undef_sdk_names.h"

#include "platform/shell.h"
#include "platform/shell_link.h"
#include "platform/win32/com_ptr.h"

namespace platform {

// Folder numbers and show commands are passed to the shell without translation, so the portable
// constants must equal the SDK's; a mismatch stops the build.
static_assert(kCsidlDesktop == CSIDL_DESKTOP && kCsidlDesktopDirectory == CSIDL_DESKTOPDIRECTORY);
static_assert(kCsidlFonts == CSIDL_FONTS && kCsidlCommonStartMenu == CSIDL_COMMON_STARTMENU);
static_assert(kCsidlCommonDesktopDirectory == CSIDL_COMMON_DESKTOPDIRECTORY);
static_assert(kCsidlCommonAppData == CSIDL_COMMON_APPDATA && kCsidlSystem == CSIDL_SYSTEM);
static_assert(kShgfpTypeCurrent == SHGFP_TYPE_CURRENT && kSwShowNormal == SW_SHOWNORMAL && kMaxPath == MAX_PATH);

namespace {

class Win32ShellMalloc final : public ShellMalloc {
 public:
  explicit Win32ShellMalloc(IMalloc* m) : malloc_(m) {}
  // The list must come from the shell's allocator, as one from SHGetSpecialFolderLocation does.
  void Free(ItemIdList list) override { malloc_->Free(list); }

 private:
  win32::ComPtr<IMalloc> malloc_;
};

class Win32PersistFile final : public PersistFile {
 public:
  explicit Win32PersistFile(IPersistFile* p) : file_(p) {}
  // With remember true the path becomes the link's current file; with false only a copy is written
  // there.
  std::int32_t Save(const std::wstring& path, bool remember) override {
    return file_->Save(path.c_str(), remember ? TRUE : FALSE);
  }
  std::int32_t SaveCompleted(const std::wstring& path) override { return file_->SaveCompleted(path.c_str()); }

 private:
  win32::ComPtr<IPersistFile> file_;
};

class Win32ShellLink final : public ShellLink {
 public:
  explicit Win32ShellLink(IShellLinkW* l) : link_(l) {}
  std::int32_t SetPath(const std::wstring& t) override { return link_->SetPath(t.c_str()); }
  std::int32_t SetDescription(const std::wstring& d) override { return link_->SetDescription(d.c_str()); }
  std::int32_t SetArguments(const std::wstring& a) override { return link_->SetArguments(a.c_str()); }
  std::int32_t SetShowCmd(int show) override { return link_->SetShowCmd(show); }
  // Asks the same link object for its file interface, so a later Save writes whatever the setters
  // have stored by then. On failure out keeps its old value.
  std::int32_t QueryPersistFile(std::unique_ptr<PersistFile>& out) override {
    IPersistFile* p = nullptr;
    const HRESULT hr = link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&p));
    if (SUCCEEDED(hr)) out = std::make_unique<Win32PersistFile>(p);
    return hr;
  }

 private:
  win32::ComPtr<IShellLinkW> link_;
};

}  // namespace

std::int32_t SHGetFolderPath(int csidl, std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  const HRESULT hr = ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer);
  if (SUCCEEDED(hr)) path = buffer;
  return hr;
}

bool PathAppend(std::wstring& path, const std::wstring& more) {
  wchar_t buffer[MAX_PATH] = {};
  // One slot stays free for the terminator: MAX_PATH is 260, so 259 characters pass and 260 are
  // refused. The zeroed buffer supplies that terminator, because copy writes none.
  if (path.size() >= MAX_PATH) return false;
  path.copy(buffer, path.size());
  if (!::PathAppendW(buffer, more.c_str())) return false;
  path = buffer;
  return true;
}

namespace {
// Runs a shlwapi call that edits a MAX_PATH buffer in place.
template <typename Call>
void EditPathBuffer(std::wstring& path, Call call) {
  wchar_t buffer[MAX_PATH] = {};
  // Longer input is cut rather than refused: a 300-character path enters the call as its first 259
  // characters.
  path.copy(buffer, std::min<std::size_t>(path.size(), MAX_PATH - 1));
  call(buffer);
  path = buffer;
}
}  // namespace

void PathStripPath(std::wstring& path) { EditPathBuffer(path, [](wchar_t* b) { ::PathStripPathW(b); }); }
void PathRemoveExtension(std::wstring& path) { EditPathBuffer(path, [](wchar_t* b) { ::PathRemoveExtensionW(b); }); }

// True for a directory as well as for a file.
bool PathFileExists(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }

std::int32_t SHGetMalloc(std::unique_ptr<ShellMalloc>& out) {
  IMalloc* m = nullptr;
  const HRESULT hr = ::SHGetMalloc(&m);
  if (SUCCEEDED(hr)) out = std::make_unique<Win32ShellMalloc>(m);
  return hr;
}

std::int32_t SHGetSpecialFolderLocation(int csidl, ItemIdList& out) {
  PIDLIST_ABSOLUTE list = nullptr;
  const HRESULT hr = ::SHGetSpecialFolderLocation(::GetDesktopWindow(), csidl, &list);
  // Assigned whatever the result, so a failed call does not leave the caller's old list here. A
  // returned list belongs to the caller, who releases it through ShellMalloc::Free.
  out = list;
  return hr;
}

bool SHGetPathFromIDList(ItemIdList list, std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  const BOOL ok = ::SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(list), buffer);
  // Also assigned when the conversion fails, for example for a virtual folder without a file
  // system path, so callers must test the bool.
  path = buffer;
  return ok != FALSE;
}

// The calling thread must have initialised COM first.
std::int32_t CreateShellLink(std::unique_ptr<ShellLink>& out) {
  IShellLinkW* link = nullptr;
  const HRESULT hr =
      ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link));
  if (SUCCEEDED(hr)) out = std::make_unique<Win32ShellLink>(link);
  return hr;
}

}  // namespace platform
