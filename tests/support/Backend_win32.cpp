#include <windows.h>
#undef CreateHardLink

#include <string>

#include "tests/support/Backend.h"

namespace testing_backend {

Scope::Scope() = default;
Scope::~Scope() = default;

bool IsSimulated() { return false; }

void CreateFolder(const std::wstring& path) {
  for (std::size_t pos = path.find(L'\\', 3); pos != std::wstring::npos; pos = path.find(L'\\', pos + 1))
    ::CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
  ::CreateDirectoryW(path.c_str(), nullptr);
}

void RemoveTree(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
      } while (::FindNextFileW(find, &data));
      ::FindClose(find);
    }
    ::RemoveDirectoryW(path.c_str());
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::RemoveDirectoryW(path.c_str());
  } else {
    ::DeleteFileW(path.c_str());
  }
}

std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ::CloseHandle(h);
  return out;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  ::CloseHandle(h);
}

bool CreateHardLink(const std::wstring& newName, const std::wstring& existing) {
  return ::CreateHardLinkW(newName.c_str(), existing.c_str(), nullptr) != FALSE;
}

bool CreateFolderLink(const std::wstring& link, const std::wstring& target) {
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != FALSE &&
         (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool CreateFileLink(const std::wstring& link, const std::wstring& target) {
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0) != FALSE &&
         (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {
std::wstring ExecutablePath() {
  wchar_t buffer[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return buffer;
}
}  // namespace

std::wstring VersionedLibrary() {
  std::wstring path = ExecutablePath();
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"versioned.dll";
}

std::wstring LibraryWithoutVersion() { return ExecutablePath(); }

}  // namespace testing_backend
