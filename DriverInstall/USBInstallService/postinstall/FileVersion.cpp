#include "DriverInstall/USBInstallService/postinstall/FileVersion.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/version_info.h"

namespace postinstall {

namespace {

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::uint16_t U16At(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// One block of a version resource: wLength, wValueLength, wType, szKey, padding, value,
// padding, children.
struct Block {
  std::u16string key;
  std::size_t value = 0;     // offset of the value
  std::size_t children = 0;  // offset of the first child
  std::size_t end = 0;       // offset after the block
};

// False when the block does not fit between `at` and `limit`.
bool ReadBlock(std::span<const std::uint8_t> b, std::size_t at, std::size_t limit, Block& out) {
  if (at + 6 > limit) return false;
  const std::size_t length = U16At(b, at);
  const std::size_t valueLength = U16At(b, at + 2);
  const bool text = U16At(b, at + 4) == 1;
  if (length < 6 || at + length > limit) return false;
  out.end = at + length;
  out.key.clear();
  std::size_t pos = at + 6;
  for (;; pos += 2) {
    if (pos + 2 > out.end) return false;
    const char16_t unit = U16At(b, pos);
    if (unit == 0) break;
    out.key.push_back(unit);
  }
  out.value = Align4(pos + 2);
  out.children = std::min(out.end, Align4(out.value + (text ? valueLength * 2 : valueLength)));
  return true;
}

template <typename Visit>
void ForEachChild(std::span<const std::uint8_t> b, const Block& parent, Visit visit) {
  Block child;
  for (std::size_t at = parent.children; ReadBlock(b, at, parent.end, child); at = Align4(child.end))
    if (visit(child)) return;
}

// Leading characters of a field: an optional sign, then decimal digits; 0 otherwise.
std::int32_t LeadingNumber(const std::string& field) {
  std::size_t i = 0;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  std::int64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
    value = std::min<std::int64_t>(value * 10 + (field[i] - '0'), std::int64_t{1} << 31);
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

bool IsNewer(const FileVersion& package, const FileVersion& installed) {
  if (installed.major != package.major) return installed.major < package.major;
  if (installed.minor != package.minor) return installed.minor < package.minor;
  return installed.build < package.build;
}

std::u16string FindProductVersionValue(std::span<const std::uint8_t> resource) {
  Block root;
  if (!ReadBlock(resource, 0, resource.size(), root)) return {};
  std::u16string found;
  ForEachChild(resource, root, [&](const Block& info) {
    if (info.key != u"StringFileInfo") return false;
    ForEachChild(resource, info, [&](const Block& table) {
      ForEachChild(resource, table, [&](const Block& entry) {
        if (entry.key != u"ProductVersion") return false;
        for (std::size_t pos = entry.value; pos + 2 <= entry.end && U16At(resource, pos) != 0; pos += 2)
          found.push_back(U16At(resource, pos));
        return true;
      });
      return !found.empty();
    });
    return !found.empty();
  });
  return found;
}

std::vector<std::string> SplitString(std::string text, const std::string& delimiter) {
  std::vector<std::string> parts;
  if (delimiter.empty()) return parts;
  for (std::size_t pos = text.find(delimiter); pos != std::string::npos; pos = text.find(delimiter)) {
    parts.push_back(text.substr(0, pos));
    text.erase(0, pos + delimiter.size());
  }
  return parts;
}

int ReadFileProductVersion(const std::wstring& path, FileVersion& version) {
  version.major = version.minor = version.build = 0;
  const std::uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) {
    TRACE_EVENT(InstallEnvironment, 26);
    return 1;
  }
  try {
    std::vector<std::uint8_t> resource(size);
    if (!platform::GetFileVersionInfo(path, resource)) {
      TRACE_EVENT(InstallEnvironment, 27);
      return 1;
    }
    // The value's own text, with a closing "." so that its last number counts as a field.
    std::string text;
    for (char16_t unit : FindProductVersionValue(resource)) text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    const std::vector<std::string> fields = SplitString(text + ".", ".");
    if (fields.size() >= 3) {
      version.major = LeadingNumber(fields[0]);
      version.minor = LeadingNumber(fields[1]);
      version.build = LeadingNumber(fields[2]);
      TRACE_EVENT(InstallEnvironment, 28, fields[0] + "." + fields[1] + "." + fields[2]);
    }
    return 0;
  } catch (const std::exception& e) {
    TRACE_EVENT(InstallEnvironment, 29, e.what());
  } catch (...) {
    TRACE_EVENT(InstallEnvironment, 30);
  }
  return 1;
}

}  // namespace postinstall
