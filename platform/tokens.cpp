#include "platform/tokens.h"

namespace platform {

namespace {
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}
void WriteU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::size_t EntryOffset(std::uint32_t index) { return kTokenPrivilegesHeaderSize + index * kLuidAndAttributesSize; }
}  // namespace

// Callers keep index below PrivilegeCount and within the record; these read nothing else.
std::uint32_t PrivilegeCount(std::span<const std::uint8_t> record) {
  return record.size() < kTokenPrivilegesHeaderSize ? 0 : ReadU32(record, 0);
}

LuidAndAttributes ReadPrivilege(std::span<const std::uint8_t> record, std::uint32_t index) {
  const std::size_t at = EntryOffset(index);
  return {{ReadU32(record, at), static_cast<std::int32_t>(ReadU32(record, at + 4))}, ReadU32(record, at + 8)};
}

void WritePrivilege(std::span<std::uint8_t> record, std::uint32_t index, const LuidAndAttributes& entry) {
  const std::size_t at = EntryOffset(index);
  WriteU32(record, at, entry.luid.lowPart);
  WriteU32(record, at + 4, static_cast<std::uint32_t>(entry.luid.highPart));
  WriteU32(record, at + 8, entry.attributes);
}

void WritePrivilegeCount(std::span<std::uint8_t> record, std::uint32_t count) { WriteU32(record, 0, count); }

}  // namespace platform
