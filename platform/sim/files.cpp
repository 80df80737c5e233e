#include "platform/files.h"

#include "platform/last_error.h"
#include "platform/sim/seam_text.h"
#include "platform/sim/devices.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"

namespace platform {

namespace {
sim::FileSystem& Fs() { return sim::Current().Get<sim::FileSystem>(); }
std::shared_ptr<sim::FileObject> FileOf(Handle h) {
  auto file = sim::Current().handles().Get<sim::FileObject>(h);
  if (!file) SetLastError(kErrorInvalidHandle);
  return file;
}
}  // namespace

Handle CreateFile(const std::wstring& pathArgument, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                  std::uint32_t flagsAndAttributes) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("CreateFileW", path)) return InvalidHandleValue();
  if (sim::IsDevicePath(path)) {
    if (auto h = sim::Current().Get<sim::Devices>().TryOpen(path, access)) return *h;
    SetLastError(kErrorFileNotFound);
    return InvalidHandleValue();
  }
  return Fs().Open(path, access, share, disposition, flagsAndAttributes);
}

bool WriteFile(Handle file, std::span<const std::uint8_t> bytes, std::uint32_t* written) {
  if (written) *written = 0;
  auto f = FileOf(file);
  if (!f) return false;
  if (auto fault = sim::InjectedFault("WriteFile", f->key)) return false;
  if (!Fs().Write(*f, bytes.data(), bytes.size())) return false;
  if (written) *written = static_cast<std::uint32_t>(bytes.size());
  return true;
}

bool ReadFile(Handle file, std::span<std::uint8_t> buffer, std::uint32_t* read) {
  if (read) *read = 0;
  auto f = FileOf(file);
  if (!f) return false;
  if (sim::InjectedFault("ReadFile", f->key)) return false;
  auto n = Fs().Read(*f, buffer.data(), buffer.size());
  if (!n) return false;
  if (read) *read = static_cast<std::uint32_t>(*n);
  return true;
}

bool GetFileInformationByHandle(Handle file, FileInformation& info) {
  auto f = FileOf(file);
  if (!f) return false;
  if (sim::InjectedFault("GetFileInformationByHandle", f->key)) return false;
  std::lock_guard lock(Fs().mutex());
  info.attributes = f->attributes;
  info.size = f->data ? f->data->bytes.size() : 0;
  info.numberOfLinks = f->data ? static_cast<std::uint32_t>(f->data->links) : 1;
  return true;
}

std::uint32_t GetFileAttributes(const std::wstring& pathArgument) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("GetFileAttributesW", path)) return kInvalidFileAttributes;
  auto attributes = Fs().Attributes(path);
  if (attributes == kInvalidFileAttributes) SetLastError(kErrorFileNotFound);
  return attributes;
}

bool CreateDirectory(const std::wstring& pathArgument) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("CreateDirectoryW", path)) return false;
  return Fs().MakeFolder(path);
}

bool DeleteFile(const std::wstring& pathArgument) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("DeleteFileW", path)) return false;
  return Fs().DeleteFileAt(path);
}

}  // namespace platform
