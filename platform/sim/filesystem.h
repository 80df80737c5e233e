#pragma once
// The simulated machine's file system: drives, folders, files, symbolic links and
// junctions (followed like Windows follows them) and hard links (several names, one file).
// Paths are Windows paths, compared without regard to letter case.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/handle_table.h"

namespace sim {

class Machine;
struct FileObject;

// The opens of one file or folder, for the sharing check every open makes against the others.
struct ShareAccess {
  std::vector<std::weak_ptr<FileObject>> opens;
};

struct FileData {
  std::vector<std::uint8_t> bytes;
  int links = 1;  // names that refer to this file
  ShareAccess share;  // shared by its hard links, as they name one file
};

struct FsNode {
  enum class Kind { File, Folder, Link } kind = Kind::File;
  std::wstring path;                 // as created, for listings
  std::shared_ptr<FileData> data;    // files (shared by hard links) and links' own data
  std::wstring linkTarget;           // links: absolute target path
  bool linkToFolder = false;         // links: a junction or folder symlink
  std::uint32_t extraAttributes = 0; // hidden, read-only, ...
  std::wstring shortPath;            // 8.3 form of the whole path, if the volume made one
  std::string securityDescriptor;    // SDDL given when the file or folder was created
  std::shared_ptr<ShareAccess> folderShare;  // folders: their opens (files keep theirs in data)
  // Deleted while handles that share delete were open: the name stays, refusing every open,
  // until the last of them closes.
  bool deletePending = false;
};

// An open file or folder.
class FileSystem;
struct FileObject : KernelObject {
  FileSystem* fs = nullptr;        // told when the handle closes
  std::shared_ptr<FileData> data;  // null for a folder
  std::wstring key;                // the opened node's key
  std::uint32_t attributes = 0;
  bool append = false;
  bool canWrite = false;
  bool canRead = false;
  std::uint64_t position = 0;
  std::uint32_t access = 0;  // as asked, generic rights included
  std::uint32_t share = 0;   // FILE_SHARE_* given to the open
  std::atomic<bool> closed{false};  // set by CloseHandle, outside the file system's lock
  void OnHandleClosed() override;
};

class FileSystem {
 public:
  explicit FileSystem(Machine& machine);

  // Set-up and inspection for tests and scenarios. Parent folders are created as needed.
  void AddDrive(wchar_t letter);
  void CreateFolder(const std::wstring& path);
  void WriteFile(const std::wstring& path, std::vector<std::uint8_t> bytes);
  void WriteTextFile(const std::wstring& path, const std::string& bytes);
  std::optional<std::vector<std::uint8_t>> ReadFile(const std::wstring& path) const;
  std::optional<std::string> ReadTextFile(const std::wstring& path) const;
  bool Exists(const std::wstring& path) const;
  bool Remove(const std::wstring& path);
  void CreateSymbolicLink(const std::wstring& link, const std::wstring& target, bool toFolder);
  void CreateHardLink(const std::wstring& newName, const std::wstring& existing);
  // Node at the path itself (links not followed), for inspection.
  std::optional<FsNode> Node(const std::wstring& path) const;
  std::vector<std::wstring> List(const std::wstring& folder) const;
  // Attributes beyond the kind (read-only, hidden, ...) of the node at the path itself.
  void SetAttributes(const std::wstring& path, std::uint32_t attributes);
  // 8.3 names: the short form of the whole path that the volume gave a node.
  void SetShortPath(const std::wstring& path, const std::wstring& shortPath);
  // An existing path with each component, given in long or short form, in its long form /
  // in its short form where the volume made one (links not followed). nullopt when the path
  // does not exist. A trailing backslash is kept.
  std::optional<std::wstring> LongPathOf(const std::wstring& path) const;
  std::optional<std::wstring> ShortPathOf(const std::wstring& path) const;

  // Seam operations; they set the last error on failure.
  // A file the call creates keeps `securityDescriptor` (SDDL). An open whose access or sharing
  // conflicts with an open handle of the same file fails with ERROR_SHARING_VIOLATION.
  platform::Handle Open(const std::wstring& path, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t flags, std::string securityDescriptor = {});
  bool Write(FileObject& file, const std::uint8_t* bytes, std::size_t size);
  // nullopt (ERROR_ACCESS_DENIED) when the handle was not opened for reading.
  std::optional<std::size_t> Read(FileObject& file, std::uint8_t* buffer, std::size_t size);
  std::uint32_t Attributes(const std::wstring& path) const;
  bool MakeFolder(const std::wstring& path, std::string securityDescriptor = {});
  bool DeleteFileAt(const std::wstring& path);
  // A handle of `file` was closed: a delete-pending name goes with the last one.
  void OnFileClosed(const FileObject& file);
  // RemoveDirectoryW, as another user of the machine would call it: the folder must be empty
  // (ERROR_DIR_NOT_EMPTY), and it is opened for DELETE, so an open handle that does not share
  // delete refuses it (ERROR_SHARING_VIOLATION).
  bool RemoveEmptyFolderAt(const std::wstring& path);
  std::uint32_t LinkCount(const FileObject& file) const;

  static std::wstring Key(const std::wstring& path);
  static std::wstring Parent(const std::wstring& key);

  std::mutex& mutex() const { return mutex_; }

 private:
  enum class Resolve { Found, MissingLast, MissingPath };
  // Follows links in every component, and in the last one only if followLast.
  Resolve ResolveLocked(const std::wstring& path, bool followLast, std::wstring& key) const;
  // The node a deletion of `path` names (a final link itself), or null with
  // ERROR_FILE_NOT_FOUND; and whether its open handles let it be opened for DELETE
  // (ERROR_SHARING_VIOLATION when not).
  std::map<std::wstring, FsNode>::iterator FindForDeletionLocked(const std::wstring& path);
  bool DeletionSharingAllowsLocked(FsNode& node);
  void CreateFolderLocked(const std::wstring& path);

  Machine& machine_;
  mutable std::mutex mutex_;
  std::map<std::wstring, FsNode> nodes_;
};

}  // namespace sim
