/*
 * Rebuilds the readable text of a recorded event from its message GUID, its number and its raw
 * argument bytes. Decode finds the group through GroupOfGuid and the entry through Find, then
 * alternates literal pieces of the format text with values rendered by Format. When a step fails,
 * the result carries a diagnostic text and known stays false.
 */
#include "tools/tracefmt/TraceDecoder.h"

#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "tools/tracefmt/TraceCatalogueTable.h"

namespace tracefmt {

std::optional<diag::TraceGroup> GroupOfGuid(const platform::Guid& guid) {
  for (std::size_t g = 0; g < diag::kTraceGroupCount; ++g)
    if (diag::MessageGuid(static_cast<diag::TraceGroup>(g)) == guid) return static_cast<diag::TraceGroup>(g);
  return std::nullopt;
}

namespace {

// A literal piece of a format text: "%%" stands for one percent sign.
std::string Unescape(std::string piece) {
  // Searching on from p + 1 keeps the surviving percent sign from pairing with the next one, so
  // "%%%%" becomes "%%" and not "%".
  for (std::size_t p = piece.find("%%"); p != std::string::npos; p = piece.find("%%", p + 1)) piece.erase(p, 1);
  return piece;
}

// Starts at the last byte because the least significant one comes first: 01 02 gives 0x0201, or
// 513.
std::uint64_t Little(const std::vector<std::uint8_t>& b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

std::optional<std::string> Format(const std::vector<std::uint8_t>& bytes, ArgKind kind, const std::string& conv) {
  char buf[32];
  switch (kind) {
    case ArgKind::I32:
    case ArgKind::U64:
    case ArgKind::Bool: {
      const std::size_t expected = kind == ArgKind::I32 ? 4 : kind == ArgKind::U64 ? 8 : 1;
      // The size must match the kind exactly; a shorter or longer argument is rejected, not padded
      // or cut.
      if (bytes.size() != expected) return std::nullopt;
      const std::uint64_t v = Little(bytes);
      // The narrowing cast restores the sign: FF FF FF FF is read as 4294967295 and printed as -1.
      if (conv == "d")
        std::snprintf(buf, sizeof buf, "%d", static_cast<std::int32_t>(v));
      else if (conv == "I64d")
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
      else if (conv == "x" || conv == "I64x")
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
      else
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
      return std::string(buf);
    }
    case ArgKind::NStr:
      // The terminating zero must be present and is dropped from the result, so an empty string
      // arrives as one zero byte.
      if (bytes.empty() || bytes.back() != 0) return std::nullopt;
      return std::string(bytes.begin(), bytes.end() - 1);
    case ArgKind::WStr:
      // The size test comes first because the later ones index the last two bytes, which must form
      // a zero UTF-16 unit.
      if (bytes.size() < 2 || bytes.size() % 2 || bytes[bytes.size() - 1] || bytes[bytes.size() - 2])
        return std::nullopt;
      return platform::ToUtf8(platform::FromUtf16LeBytes(bytes));
  }
  return std::nullopt;
}

}  // namespace

DecodedEvent Decode(const platform::Guid& messageGuid, std::uint16_t number,
                    const std::vector<std::vector<std::uint8_t>>& arguments) {
  DecodedEvent out;
  out.number = number;
  auto group = GroupOfGuid(messageGuid);
  const EventDescription* event = group ? Find(*group, number) : nullptr;
  if (!event) {
    out.text = "unknown event " + platform::GuidToString(messageGuid) + " " + std::to_string(number);
    return out;
  }
  out.group = *group;
  out.flag = event->flag;
  const auto holes = Placeholders(event->text);
  // Both counts must agree before the loop, which uses one index for holes, kinds and arguments.
  if (arguments.size() != event->kinds.size() || holes.size() != event->kinds.size()) {
    out.text = "malformed event " + std::string(diag::GroupName(*group)) + " " + std::to_string(number);
    return out;
  }
  std::string text;
  std::size_t from = 0;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    auto value = Format(arguments[i], event->kinds[i], holes[i].conversion);
    if (!value) {
      out.text = "malformed argument " + std::to_string(i + 1) + " of " + std::string(diag::GroupName(*group)) +
                 " " + std::to_string(number);
      // Drops the values already decoded, so a failed event never shows a partial list; group and
      // flag stay set.
      out.arguments.clear();
      return out;
    }
    // Only the literal piece is unescaped, so a "%%" inside an argument value is kept as recorded.
    text += Unescape(event->text.substr(from, holes[i].position - from)) + *value;
    from = holes[i].position + holes[i].length;
    out.arguments.push_back(*value);
  }
  text += Unescape(event->text.substr(from));
  out.text = text;
  out.known = true;
  return out;
}

}  // namespace tracefmt
