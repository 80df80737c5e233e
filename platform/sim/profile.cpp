// Profile files on the simulated machine, read and written as Windows does: the file's own
// encoding is kept (UTF-16LE with FF FE, UTF-8 with its mark, else ANSI), links are followed.
#include <algorithm>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/profile.h"
#include "platform/sim/seam_text.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/text.h"

namespace platform {

namespace {

// The profile API knows two kinds of file: Unicode (UTF-16LE with its byte-order mark) and
// ANSI. A UTF-8 byte-order mark is no mark to it: those bytes are ANSI text of the first line.
enum class Encoding { Ansi, Utf16 };

struct ProfileText {
  Encoding encoding = Encoding::Ansi;
  std::vector<std::wstring> lines;
};

ProfileText Decode(const std::vector<std::uint8_t>& bytes) {
  ProfileText out;
  std::wstring text;
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    out.encoding = Encoding::Utf16;
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    text = FromUtf16(units);
  } else {
    text = AnsiToWide(std::string(bytes.begin(), bytes.end()));
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    out.lines.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

std::vector<std::uint8_t> Encode(const ProfileText& profile) {
  std::wstring text;
  for (const auto& line : profile.lines) text += line + L"\r\n";
  std::vector<std::uint8_t> out;
  switch (profile.encoding) {
    case Encoding::Utf16: {
      out = {0xFF, 0xFE};
      auto body = ToUtf16LeBytes(text);
      out.insert(out.end(), body.begin(), body.end());
      break;
    }
    case Encoding::Ansi: {
      auto body = WideToAnsi(text);
      out.assign(body.begin(), body.end());
      break;
    }
  }
  return out;
}

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == L' ' || s[b] == L'\t')) ++b;
  while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t')) --e;
  return s.substr(b, e - b);
}

bool IsSection(const std::wstring& line, std::wstring* name = nullptr) {
  const std::wstring t = Trim(line);
  if (t.size() < 2 || t.front() != L'[') return false;
  auto close = t.find(L']');
  if (close == std::wstring::npos) return false;
  if (name) *name = Trim(t.substr(1, close - 1));
  return true;
}

// Index of the section's header line, or npos.
std::size_t FindSection(const ProfileText& p, const std::wstring& section) {
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    std::wstring name;
    if (IsSection(p.lines[i], &name) && EqualsIgnoreCase(name, section)) return i;
  }
  return std::wstring::npos;
}

// Index of the key's line within the section starting at `header`, or npos; `end` is set to
// the index after the section's last non-blank line.
std::size_t FindKey(const ProfileText& p, std::size_t header, const std::wstring& key, std::size_t& end) {
  end = header + 1;
  for (std::size_t i = header + 1; i < p.lines.size() && !IsSection(p.lines[i]); ++i) {
    if (Trim(p.lines[i]).empty()) continue;
    end = i + 1;
    auto eq = p.lines[i].find(L'=');
    if (eq != std::wstring::npos && EqualsIgnoreCase(Trim(p.lines[i].substr(0, eq)), Trim(key))) return i;
  }
  return std::wstring::npos;
}

std::uint32_t ParseInteger(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] <= L' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  std::uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == L'0') {
    const wchar_t p = static_cast<wchar_t>(text[i + 1] | 0x20);
    if (p == L'x') base = 16;
    if (p == L'o') base = 8;
    if (p == L'b') base = 2;
    if (base != 10) i += 2;
  }
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    std::uint32_t digit;
    const wchar_t c = text[i];
    if (c >= L'0' && c <= L'9')
      digit = static_cast<std::uint32_t>(c - L'0');
    else if ((c | 0x20) >= L'a' && (c | 0x20) <= L'f')
      digit = static_cast<std::uint32_t>((c | 0x20) - L'a' + 10);
    else
      break;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return negative ? 0u - value : value;
}

}  // namespace

std::uint32_t GetPrivateProfileInt(const std::wstring& sectionArgument, const std::wstring& keyArgument, std::int32_t defaultValue,
                                   const std::wstring& pathArgument) {
  const std::wstring section = sim::AsPassed(sectionArgument);
  const std::wstring key = sim::AsPassed(keyArgument);
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("GetPrivateProfileIntW", path)) return static_cast<std::uint32_t>(defaultValue);
  auto bytes = sim::Current().Get<sim::FileSystem>().ReadFile(path);
  if (!bytes) {
    SetLastError(kErrorFileNotFound);
    return static_cast<std::uint32_t>(defaultValue);
  }
  const ProfileText p = Decode(*bytes);
  const std::size_t header = FindSection(p, section);
  std::size_t end = 0;
  const std::size_t line = header == std::wstring::npos ? header : FindKey(p, header, key, end);
  if (line == std::wstring::npos) return static_cast<std::uint32_t>(defaultValue);
  std::wstring value = Trim(p.lines[line].substr(p.lines[line].find(L'=') + 1));
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (value.empty()) return static_cast<std::uint32_t>(defaultValue);
  return ParseInteger(value);
}

bool WritePrivateProfileString(const std::wstring& sectionArgument, const std::wstring& keyArgument, const std::wstring& valueArgument,
                               const std::wstring& pathArgument) {
  const std::wstring section = sim::AsPassed(sectionArgument);
  const std::wstring key = sim::AsPassed(keyArgument);
  const std::wstring value = sim::AsPassed(valueArgument);
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("WritePrivateProfileStringW", path)) return false;
  auto& fs = sim::Current().Get<sim::FileSystem>();
  // The sharing the call asks for is not documented; it lets readers and writers share the file.
  Handle h = fs.Open(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite, kOpenAlways,
                     kFileAttributeNormal);
  if (!IsValidHandle(h)) return false;
  auto file = sim::Current().handles().Get<sim::FileObject>(h);
  {
    std::lock_guard lock(fs.mutex());
    ProfileText p = Decode(file->data->bytes);
    while (!p.lines.empty() && Trim(p.lines.back()).empty()) p.lines.pop_back();
    std::size_t header = FindSection(p, section);
    const std::wstring entry = key + L"=" + value;
    if (header == std::wstring::npos) {
      if (!p.lines.empty()) p.lines.push_back(L"");
      p.lines.push_back(L"[" + section + L"]");
      p.lines.push_back(entry);
    } else {
      std::size_t end = 0;
      const std::size_t line = FindKey(p, header, key, end);
      if (line != std::wstring::npos)
        p.lines[line] = entry;
      else
        p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(end), entry);
    }
    file->data->bytes = Encode(p);
  }
  CloseHandle(h);
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace platform
