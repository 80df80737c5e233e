#pragma once
// Product versions of the driver's libraries, read from their version resources.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace postinstall {

struct FileVersion {
  virtual ~FileVersion() = default;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
};

// True when `package` is newer than `installed`: major, then minor, then build decide.
bool IsNewer(const FileVersion& package, const FileVersion& installed);

// 0 on success, 1 on failure; `version` is cleared first and stays 0.0.0 when nothing is read.
// The three numbers come from the ProductVersion string of the resource ("8.7.1.234" reads
// 8.7.1; the revision is never read).
int ReadFileProductVersion(const std::wstring& path, FileVersion& version);

// The ProductVersion string of a VS_VERSIONINFO block (the bytes GetFileVersionInfoW gives);
// empty when there is none. Every length in the block is checked against the bytes.
std::u16string FindProductVersionValue(std::span<const std::uint8_t> resource);

// The parts of `text` before each `delimiter`; the text after the last one is not a part.
std::vector<std::string> SplitString(std::string text, const std::string& delimiter);

}  // namespace postinstall
