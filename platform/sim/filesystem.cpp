#include "platform/sim/filesystem.h"

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/text.h"

namespace sim {

namespace {
std::vector<std::wstring> Split(const std::wstring& key) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find(L'\\', start);
    if (end == std::wstring::npos) end = key.size();
    if (end > start) parts.push_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}
// The parent of a path as given (letter case kept), for creating missing folders.
std::wstring GivenParent(std::wstring path) {
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  const auto slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}
}  // namespace

FileSystem::FileSystem(Machine& machine) : machine_(machine) { AddDrive(L'C'); }

std::wstring FileSystem::Key(const std::wstring& path) {
  std::wstring k;
  for (wchar_t c : path) {
    if (c == L'/') c = L'\\';
    if (c == L'\\' && !k.empty() && k.back() == L'\\') continue;
    k.push_back(c);
  }
  while (!k.empty() && k.back() == L'\\') k.pop_back();
  return platform::ToUpperAscii(k);
}

std::wstring FileSystem::Parent(const std::wstring& key) {
  auto pos = key.rfind(L'\\');
  return pos == std::wstring::npos ? std::wstring() : key.substr(0, pos);
}

void FileSystem::AddDrive(wchar_t letter) {
  std::lock_guard lock(mutex_);
  std::wstring root{letter, L':'};
  FsNode node;
  node.kind = FsNode::Kind::Folder;
  node.path = root + L"\\";
  nodes_.emplace(platform::ToUpperAscii(root), node);
}

void FileSystem::CreateFolderLocked(const std::wstring& path) {
  std::wstring key = Key(path);
  auto parts = Split(key);
  // The same components in the letter case they were given in, for the nodes' paths.
  std::wstring given = path;
  for (auto& c : given)
    if (c == L'/') c = L'\\';
  const auto givenParts = Split(given);
  std::wstring cur, curGiven;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    cur += (i ? L"\\" : L"") + parts[i];
    curGiven += (i ? L"\\" : L"") + (i < givenParts.size() ? givenParts[i] : parts[i]);
    if (nodes_.count(cur)) continue;
    FsNode node;
    node.kind = FsNode::Kind::Folder;
    node.path = curGiven;
    nodes_.emplace(cur, node);
  }
}

void FileSystem::CreateFolder(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  CreateFolderLocked(path);
}

void FileSystem::WriteFile(const std::wstring& path, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  std::wstring key = Key(path);
  CreateFolderLocked(GivenParent(path));
  auto it = nodes_.find(key);
  if (it != nodes_.end() && it->second.kind == FsNode::Kind::File) {
    it->second.data->bytes = std::move(bytes);
    return;
  }
  FsNode node;
  node.path = path;
  node.data = std::make_shared<FileData>();
  node.data->bytes = std::move(bytes);
  nodes_[key] = std::move(node);
}

void FileSystem::WriteTextFile(const std::wstring& path, const std::string& bytes) {
  WriteFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::optional<std::vector<std::uint8_t>> FileSystem::ReadFile(const std::wstring& path) const {
  std::lock_guard lock(mutex_);
  std::wstring key;
  if (ResolveLocked(path, true, key) != Resolve::Found) return std::nullopt;
  auto& node = nodes_.at(key);
  if (node.kind != FsNode::Kind::File) return std::nullopt;
  return node.data->bytes;
}

std::optional<std::string> FileSystem::ReadTextFile(const std::wstring& path) const {
  auto bytes = ReadFile(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool FileSystem::Exists(const std::wstring& path) const {
  std::lock_guard lock(mutex_);
  return nodes_.count(Key(path)) != 0;
}

bool FileSystem::Remove(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  std::wstring key = Key(path);
  auto it = nodes_.find(key);
  if (it == nodes_.end()) return false;
  const std::wstring prefix = key + L"\\";
  for (auto child = nodes_.lower_bound(prefix); child != nodes_.end() && child->first.starts_with(prefix);) {
    if (child->second.data) --child->second.data->links;
    child = nodes_.erase(child);
  }
  if (it->second.data) --it->second.data->links;
  nodes_.erase(key);
  return true;
}

void FileSystem::CreateSymbolicLink(const std::wstring& link, const std::wstring& target, bool toFolder) {
  std::lock_guard lock(mutex_);
  std::wstring key = Key(link);
  CreateFolderLocked(GivenParent(link));
  FsNode node;
  node.kind = FsNode::Kind::Link;
  node.path = link;
  node.linkTarget = target;
  node.linkToFolder = toFolder;
  node.data = std::make_shared<FileData>();
  nodes_[key] = std::move(node);
}

void FileSystem::CreateHardLink(const std::wstring& newName, const std::wstring& existing) {
  std::lock_guard lock(mutex_);
  auto& source = nodes_.at(Key(existing));
  FsNode node = source;
  node.path = newName;
  ++node.data->links;
  nodes_[Key(newName)] = std::move(node);
}

std::optional<FsNode> FileSystem::Node(const std::wstring& path) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(Key(path));
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::wstring> FileSystem::List(const std::wstring& folder) const {
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> out;
  const std::wstring prefix = Key(folder) + L"\\";
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end() && it->first.starts_with(prefix); ++it)
    if (it->first.find(L'\\', prefix.size()) == std::wstring::npos) out.push_back(it->second.path);
  return out;
}

void FileSystem::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(Key(path));
  if (it != nodes_.end()) it->second.extraAttributes = attributes;
}

void FileSystem::SetShortPath(const std::wstring& path, const std::wstring& shortPath) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(Key(path));
  if (it != nodes_.end()) it->second.shortPath = shortPath;
}

namespace {
std::wstring LastComponent(const std::wstring& path) {
  std::wstring p = path;
  while (!p.empty() && p.back() == L'\\') p.pop_back();
  const auto slash = p.find_last_of(L'\\');
  return slash == std::wstring::npos ? p : p.substr(slash + 1);
}
}  // namespace

// Keys of the nodes along the path, resolving components given in short form.
static std::optional<std::vector<std::wstring>> NodeKeys(const std::map<std::wstring, FsNode>& nodes,
                                                         const std::wstring& path) {
  std::vector<std::wstring> keys;
  std::wstring current;
  for (const auto& part : Split(FileSystem::Key(path))) {
    std::wstring next = current.empty() ? part : current + L"\\" + part;
    if (!nodes.count(next)) {
      next.clear();
      const std::wstring prefix = current + L"\\";
      for (auto it = nodes.lower_bound(prefix); it != nodes.end() && it->first.starts_with(prefix); ++it)
        if (it->first.find(L'\\', prefix.size()) == std::wstring::npos && !it->second.shortPath.empty() &&
            platform::ToUpperAscii(LastComponent(it->second.shortPath)) == part)
          next = it->first;
      if (next.empty() || current.empty()) return std::nullopt;
    }
    keys.push_back(next);
    current = next;
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

std::optional<std::wstring> FileSystem::LongPathOf(const std::wstring& path) const {
  std::lock_guard lock(mutex_);
  auto keys = NodeKeys(nodes_, path);
  if (!keys) return std::nullopt;
  std::wstring out;
  for (const auto& k : *keys) out += (out.empty() ? L"" : L"\\") + LastComponent(nodes_.at(k).path);
  if (path.ends_with(L'\\')) out += L'\\';
  return out;
}

std::optional<std::wstring> FileSystem::ShortPathOf(const std::wstring& path) const {
  std::lock_guard lock(mutex_);
  auto keys = NodeKeys(nodes_, path);
  if (!keys) return std::nullopt;
  std::wstring out;
  for (const auto& k : *keys) {
    const auto& node = nodes_.at(k);
    out += (out.empty() ? L"" : L"\\") + LastComponent(node.shortPath.empty() ? node.path : node.shortPath);
  }
  if (path.ends_with(L'\\')) out += L'\\';
  return out;
}

FileSystem::Resolve FileSystem::ResolveLocked(const std::wstring& path, bool followLast, std::wstring& key) const {
  std::wstring k = Key(path);
  for (int hops = 0; hops < 32; ++hops) {
    auto parts = Split(k);
    if (parts.empty() || !nodes_.count(parts[0])) return Resolve::MissingPath;
    std::wstring cur = parts[0];
    bool restarted = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      cur += L"\\" + parts[i];
      const bool last = i + 1 == parts.size();
      auto it = nodes_.find(cur);
      if (it == nodes_.end()) {
        key = cur;
        return last ? Resolve::MissingLast : Resolve::MissingPath;
      }
      if (it->second.kind == FsNode::Kind::Link && (!last || followLast)) {
        std::wstring rest;
        for (std::size_t j = i + 1; j < parts.size(); ++j) rest += L"\\" + parts[j];
        k = Key(it->second.linkTarget) + rest;
        restarted = true;
        break;
      }
      if (!last && it->second.kind == FsNode::Kind::File) return Resolve::MissingPath;
    }
    if (!restarted) {
      key = cur;
      return Resolve::Found;
    }
  }
  return Resolve::MissingPath;
}

namespace {
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kFileExecute = 0x0020;
constexpr std::uint32_t kDelete = 0x00010000u;
constexpr std::uint32_t kGenericExecute = 0x20000000u;
constexpr std::uint32_t kGenericAll = 0x10000000u;

// The data rights an access mask asks for, generic rights mapped as for files.
std::uint32_t DataRights(std::uint32_t access) {
  using namespace platform;
  if (access & kGenericAll) access |= kFileReadData | kFileWriteData | kFileAppendData | kFileExecute | kDelete;
  if (access & kGenericRead) access |= kFileReadData;
  if (access & kGenericWrite) access |= kFileWriteData | kFileAppendData;
  if (access & kGenericExecute) access |= kFileExecute;
  return access & (kFileReadData | kFileWriteData | kFileAppendData | kFileExecute | kDelete);
}

// The sharing check of an open against the opens already there: only opens that read,
// write, execute or delete take part in it (one for attributes alone conflicts with none).
bool SharingAllows(const ShareAccess& existing, std::uint32_t access, std::uint32_t share) {
  using namespace platform;
  const std::uint32_t wanted = DataRights(access);
  if (!wanted) return true;
  for (const auto& weak : existing.opens) {
    const auto other = weak.lock();
    if (!other || other->closed) continue;
    const std::uint32_t held = DataRights(other->access);
    if (!held) continue;
    if ((wanted & (kFileReadData | kFileExecute)) && !(other->share & kFileShareRead)) return false;
    if ((wanted & (kFileWriteData | kFileAppendData)) && !(other->share & kFileShareWrite)) return false;
    if ((wanted & kDelete) && !(other->share & kFileShareDelete)) return false;
    if ((held & (kFileReadData | kFileExecute)) && !(share & kFileShareRead)) return false;
    if ((held & (kFileWriteData | kFileAppendData)) && !(share & kFileShareWrite)) return false;
    if ((held & kDelete) && !(share & kFileShareDelete)) return false;
  }
  return true;
}

ShareAccess& ShareOf(FsNode& node) {
  if (node.data) return node.data->share;
  if (!node.folderShare) node.folderShare = std::make_shared<ShareAccess>();
  return *node.folderShare;
}

void Forget(ShareAccess& share) {
  std::erase_if(share.opens, [](const std::weak_ptr<FileObject>& w) {
    auto f = w.lock();
    return !f || f->closed;
  });
}
}  // namespace

static std::uint32_t AttributesOf(const FsNode& node) {
  switch (node.kind) {
    case FsNode::Kind::Folder:
      return platform::kFileAttributeDirectory | node.extraAttributes;
    case FsNode::Kind::Link:
      return platform::kFileAttributeReparsePoint | (node.linkToFolder ? platform::kFileAttributeDirectory : 0);
    case FsNode::Kind::File:
      return node.extraAttributes ? node.extraAttributes : 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  }
  return 0;
}

platform::Handle FileSystem::Open(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                                  std::uint32_t disposition, std::uint32_t flags, std::string securityDescriptor) {
  using namespace platform;
  std::lock_guard lock(mutex_);
  std::wstring key;
  const Resolve r = ResolveLocked(path, !(flags & kFileFlagOpenReparsePoint), key);
  if (r == Resolve::MissingPath) {
    SetLastError(kErrorPathNotFound);
    return InvalidHandleValue();
  }
  std::uint32_t lastError = 0;
  if (r == Resolve::Found) {
    FsNode& node = nodes_.at(key);
    if (node.kind == FsNode::Kind::Folder && !(flags & kFileFlagBackupSemantics)) {
      SetLastError(kErrorAccessDenied);
      return InvalidHandleValue();
    }
    if (disposition == kCreateNew) {
      SetLastError(kErrorFileExists);
      return InvalidHandleValue();
    }
    // Truncation writes, so CREATE_ALWAYS and TRUNCATE_EXISTING are checked as writers.
    const bool truncates = disposition == kCreateAlways || disposition == kTruncateExisting;
    // A name whose file is being deleted opens no more (STATUS_DELETE_PENDING).
    if (node.deletePending) {
      SetLastError(kErrorAccessDenied);
      return InvalidHandleValue();
    }
    // A read-only file refuses writing, appending, deleting and truncating.
    if (node.kind == FsNode::Kind::File && (node.extraAttributes & kFileAttributeReadOnly) &&
        (truncates || (access & (kGenericWrite | kFileWriteData | kFileAppendData | kDelete)))) {
      SetLastError(kErrorAccessDenied);
      return InvalidHandleValue();
    }
    if (!SharingAllows(ShareOf(node), access | (truncates ? kFileWriteData : 0), share)) {
      SetLastError(kErrorSharingViolation);
      return InvalidHandleValue();
    }
    if ((disposition == kCreateAlways || disposition == kTruncateExisting) && node.kind == FsNode::Kind::File)
      node.data->bytes.clear();
    if (disposition == kCreateAlways || disposition == kOpenAlways) lastError = kErrorAlreadyExists;
  } else {
    if (disposition == kOpenExisting || disposition == kTruncateExisting) {
      SetLastError(kErrorFileNotFound);
      return InvalidHandleValue();
    }
    FsNode node;
    node.path = path;
    node.data = std::make_shared<FileData>();
    node.securityDescriptor = std::move(securityDescriptor);
    nodes_.emplace(key, std::move(node));
  }
  FsNode& node = nodes_.at(key);
  auto file = std::make_shared<FileObject>();
  file->fs = this;
  file->access = access;
  file->share = share;
  ShareAccess& opens = ShareOf(node);
  Forget(opens);
  opens.opens.push_back(file);
  file->data = node.data;
  file->key = key;
  file->attributes = AttributesOf(node);
  file->canRead = access & (kGenericRead | kFileReadData);
  file->canWrite = access & (kGenericWrite | kFileWriteData | kFileAppendData);
  file->append = (access & kFileAppendData) && !(access & (kGenericWrite | kFileWriteData));
  platform::Handle h = machine_.handles().Insert(file);
  SetLastError(lastError);
  return h;
}

bool FileSystem::Write(FileObject& file, const std::uint8_t* bytes, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (!file.canWrite || !file.data) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return false;
  }
  auto& data = file.data->bytes;
  if (file.append) {
    data.insert(data.end(), bytes, bytes + size);
    return true;
  }
  if (data.size() < file.position + size) data.resize(file.position + size);
  std::copy(bytes, bytes + size, data.begin() + static_cast<std::ptrdiff_t>(file.position));
  file.position += size;
  return true;
}

std::optional<std::size_t> FileSystem::Read(FileObject& file, std::uint8_t* buffer, std::size_t size) {
  std::lock_guard lock(mutex_);
  if (!file.canRead) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return std::nullopt;
  }
  if (!file.data) return 0;
  auto& data = file.data->bytes;
  if (file.position >= data.size()) return 0;
  std::size_t n = std::min<std::size_t>(size, data.size() - file.position);
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(file.position), n, buffer);
  file.position += n;
  return n;
}

std::uint32_t FileSystem::Attributes(const std::wstring& path) const {
  std::lock_guard lock(mutex_);
  std::wstring key;
  if (ResolveLocked(path, false, key) != Resolve::Found) return platform::kInvalidFileAttributes;
  return AttributesOf(nodes_.at(key));
}

bool FileSystem::MakeFolder(const std::wstring& path, std::string securityDescriptor) {
  std::lock_guard lock(mutex_);
  std::wstring key;
  const Resolve r = ResolveLocked(path, false, key);
  if (r == Resolve::Found) {
    platform::SetLastError(platform::kErrorAlreadyExists);
    return false;
  }
  if (r == Resolve::MissingPath) {
    platform::SetLastError(platform::kErrorPathNotFound);
    return false;
  }
  FsNode node;
  node.kind = FsNode::Kind::Folder;
  node.path = path;
  node.securityDescriptor = std::move(securityDescriptor);
  nodes_.emplace(key, std::move(node));
  return true;
}

std::map<std::wstring, FsNode>::iterator FileSystem::FindForDeletionLocked(const std::wstring& path) {
  std::wstring key;
  if (ResolveLocked(path, false, key) != Resolve::Found) {
    platform::SetLastError(platform::kErrorFileNotFound);
    return nodes_.end();
  }
  return nodes_.find(key);
}

// Deleting opens the name for DELETE: an open handle that does not share delete refuses it.
bool FileSystem::DeletionSharingAllowsLocked(FsNode& node) {
  if (SharingAllows(ShareOf(node), kDelete,
                    platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete))
    return true;
  platform::SetLastError(kErrorSharingViolation);
  return false;
}

bool FileSystem::DeleteFileAt(const std::wstring& path) {
  std::lock_guard lock(mutex_);
  auto it = FindForDeletionLocked(path);
  if (it == nodes_.end()) return false;
  if (it->second.kind == FsNode::Kind::Folder || (it->second.extraAttributes & platform::kFileAttributeReadOnly)) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return false;
  }
  if (it->second.deletePending) {
    platform::SetLastError(platform::kErrorAccessDenied);
    return false;
  }
  if (!DeletionSharingAllowsLocked(it->second)) return false;
  // Open handles (all sharing delete) keep the name until the last one closes.
  ShareAccess& opens = ShareOf(it->second);
  Forget(opens);
  if (!opens.opens.empty()) {
    it->second.deletePending = true;
    return true;
  }
  if (it->second.data) --it->second.data->links;
  nodes_.erase(it);
  return true;
}

void FileObject::OnHandleClosed() {
  closed = true;
  if (fs) fs->OnFileClosed(*this);
}

void FileSystem::OnFileClosed(const FileObject& file) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(file.key);
  if (it == nodes_.end() || !it->second.deletePending) return;
  ShareAccess& opens = ShareOf(it->second);
  Forget(opens);
  if (!opens.opens.empty()) return;
  if (it->second.data) --it->second.data->links;
  nodes_.erase(it);
}

bool FileSystem::RemoveEmptyFolderAt(const std::wstring& path) {
  constexpr std::uint32_t kErrorDirectory = 267;  // the name is not a folder
  constexpr std::uint32_t kErrorDirNotEmpty = 145;
  std::lock_guard lock(mutex_);
  auto it = FindForDeletionLocked(path);
  if (it == nodes_.end()) return false;
  if (it->second.kind != FsNode::Kind::Folder) {
    platform::SetLastError(kErrorDirectory);
    return false;
  }
  const std::wstring prefix = it->first + L"\\";
  if (auto child = nodes_.lower_bound(prefix); child != nodes_.end() && child->first.starts_with(prefix)) {
    platform::SetLastError(kErrorDirNotEmpty);
    return false;
  }
  if (!DeletionSharingAllowsLocked(it->second)) return false;
  nodes_.erase(it);
  return true;
}

std::uint32_t FileSystem::LinkCount(const FileObject& file) const {
  std::lock_guard lock(mutex_);
  return file.data ? static_cast<std::uint32_t>(file.data->links) : 1;
}

}  // namespace sim
