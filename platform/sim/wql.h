#pragma once
// The part of WQL the simulated WMI understands: "Select * From <class>" with an optional
// "Where <property> = <literal>" or "Where <property> Like <literal>". Literals are quoted
// with ' or " and take backslash escapes (a backslash, \" and \' only); Like patterns know
// %, _, [set], [^set] and ranges.
// Comparisons ignore letter case, as WMI's do.
#include <optional>
#include <string>

namespace sim {

struct WqlQuery {
  std::wstring className;
  bool hasCondition = false;
  std::wstring property;
  bool like = false;      // Like rather than =
  std::wstring literal;   // unescaped
};

// nullopt for anything outside that grammar (the query is then invalid).
std::optional<WqlQuery> ParseWql(const std::wstring& text);
// nullopt when the pattern is malformed (an unclosed "[").
std::optional<bool> WqlLike(const std::wstring& value, const std::wstring& pattern);
bool WqlEquals(const std::wstring& a, const std::wstring& b);

}  // namespace sim
