#include "platform/sim/wql.h"

#include <cwctype>

namespace sim {

namespace {

wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c))); }

class Scanner {
 public:
  explicit Scanner(const std::wstring& t) : t_(t) {}
  void SkipBlanks() {
    while (i_ < t_.size() && std::iswspace(static_cast<std::wint_t>(t_[i_]))) ++i_;
  }
  bool AtEnd() {
    SkipBlanks();
    return i_ == t_.size();
  }
  // A keyword followed by a blank or the end.
  bool Keyword(const wchar_t* word) {
    SkipBlanks();
    std::size_t j = i_;
    for (const wchar_t* w = word; *w; ++w, ++j)
      if (j >= t_.size() || Fold(t_[j]) != Fold(*w)) return false;
    if (j < t_.size() && (std::iswalnum(static_cast<std::wint_t>(t_[j])) || t_[j] == L'_')) return false;
    i_ = j;
    return true;
  }
  bool Symbol(wchar_t c) {
    SkipBlanks();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::optional<std::wstring> Identifier() {
    SkipBlanks();
    std::size_t start = i_;
    while (i_ < t_.size() && (std::iswalnum(static_cast<std::wint_t>(t_[i_])) || t_[i_] == L'_')) ++i_;
    if (i_ == start) return std::nullopt;
    return t_.substr(start, i_ - start);
  }
  std::optional<std::wstring> Literal() {
    SkipBlanks();
    if (i_ >= t_.size() || (t_[i_] != L'\'' && t_[i_] != L'"')) return std::nullopt;
    const wchar_t quote = t_[i_++];
    std::wstring out;
    while (i_ < t_.size()) {
      wchar_t c = t_[i_++];
      // A backslash escapes only a backslash and the two quotes; before anything else it is
      // itself text.
      if (c == L'\\' && i_ < t_.size() && (t_[i_] == L'\\' || t_[i_] == L'"' || t_[i_] == L'\'')) {
        out += t_[i_++];
      } else if (c == quote) {
        return out;
      } else {
        out += c;
      }
    }
    return std::nullopt;  // unterminated
  }

 private:
  const std::wstring& t_;
  std::size_t i_ = 0;
};

// Matches value[vi..] against pattern[pi..].
std::optional<bool> Like(const std::wstring& v, std::size_t vi, const std::wstring& p, std::size_t pi) {
  while (pi < p.size()) {
    const wchar_t c = p[pi];
    if (c == L'%') {
      while (pi < p.size() && p[pi] == L'%') ++pi;
      if (pi == p.size()) return true;
      for (std::size_t k = vi; k <= v.size(); ++k) {
        auto r = Like(v, k, p, pi);
        if (!r) return std::nullopt;
        if (*r) return true;
      }
      return false;
    }
    if (c == L'[') {
      std::size_t close = pi + 1;
      bool negate = false;
      if (close < p.size() && p[close] == L'^') {
        negate = true;
        ++close;
      }
      const std::size_t setStart = close;
      // The first character of a set is taken literally, even "]".
      if (close < p.size()) ++close;
      while (close < p.size() && p[close] != L']') ++close;
      if (close >= p.size() || close == setStart) return std::nullopt;
      if (vi >= v.size()) return false;
      const wchar_t x = Fold(v[vi]);
      bool in = false;
      for (std::size_t k = setStart; k < close; ++k) {
        if (k + 2 < close && p[k + 1] == L'-') {
          if (x >= Fold(p[k]) && x <= Fold(p[k + 2])) in = true;
          k += 2;
        } else if (Fold(p[k]) == x) {
          in = true;
        }
      }
      if (in == negate) return false;
      ++vi;
      pi = close + 1;
      continue;
    }
    if (vi >= v.size()) return false;
    if (c != L'_' && Fold(c) != Fold(v[vi])) return false;
    ++vi;
    ++pi;
  }
  return vi == v.size();
}

bool ValidPattern(const std::wstring& p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != L'[') continue;
    std::size_t close = i + 1;
    if (close < p.size() && p[close] == L'^') ++close;
    if (close < p.size()) ++close;
    while (close < p.size() && p[close] != L']') ++close;
    if (close >= p.size()) return false;
    i = close;
  }
  return true;
}

}  // namespace

bool WqlEquals(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::optional<bool> WqlLike(const std::wstring& value, const std::wstring& pattern) {
  if (!ValidPattern(pattern)) return std::nullopt;
  return Like(value, 0, pattern, 0);
}

std::optional<WqlQuery> ParseWql(const std::wstring& text) {
  Scanner s(text);
  WqlQuery q;
  if (!s.Keyword(L"Select") || !s.Symbol(L'*') || !s.Keyword(L"From")) return std::nullopt;
  auto cls = s.Identifier();
  if (!cls) return std::nullopt;
  q.className = *cls;
  if (s.AtEnd()) return q;
  if (!s.Keyword(L"Where")) return std::nullopt;
  auto prop = s.Identifier();
  if (!prop) return std::nullopt;
  q.hasCondition = true;
  q.property = *prop;
  if (s.Keyword(L"Like"))
    q.like = true;
  else if (!s.Symbol(L'='))
    return std::nullopt;
  auto lit = s.Literal();
  if (!lit || !s.AtEnd()) return std::nullopt;
  q.literal = *lit;
  if (q.like && !ValidPattern(q.literal)) return std::nullopt;
  return q;
}

}  // namespace sim
