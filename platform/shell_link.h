#pragma once
// Shell links: CoCreateInstance(CLSID_ShellLink, IID_IShellLinkW) and its IPersistFile.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class PersistFile {
 public:
  virtual ~PersistFile() = default;  // releases the interface
  virtual std::int32_t Save(const std::wstring& path, bool remember) = 0;
  virtual std::int32_t SaveCompleted(const std::wstring& path) = 0;
};

class ShellLink {
 public:
  virtual ~ShellLink() = default;  // releases the interface
  virtual std::int32_t SetPath(const std::wstring& target) = 0;
  virtual std::int32_t SetDescription(const std::wstring& description) = 0;
  virtual std::int32_t SetArguments(const std::wstring& arguments) = 0;
  virtual std::int32_t SetShowCmd(int show) = 0;
  // QueryInterface for IPersistFile.
  virtual std::int32_t QueryPersistFile(std::unique_ptr<PersistFile>& out) = 0;
};

// In-process server; needs COM initialised on the thread.
std::int32_t CreateShellLink(std::unique_ptr<ShellLink>& out);

}  // namespace platform
