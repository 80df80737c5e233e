// The queries of Win32_TCPIPPrinterPort, read as "WQL (SQL for WMI)" and "LIKE Operator"
// describe them: SELECT * or a list of properties, FROM the class, and at most one condition
// "property = 'text'" or "property LIKE 'pattern'" (% any run, _ one character, [set], [^set],
// [a-z]); a string in single or double quotes, a backslash taking the next character as it is;
// keywords, property names and comparisons without regard to case. Any other query is refused
// with WBEM_E_INVALID_QUERY: the stand-in never guesses.
#include <cwctype>

#include "tests/wine/wbem/WbemStandIn.h"

namespace wbemstandin {
namespace {

// Answers a small part of WQL from the registry. Reader walks the query from left to right with
// one position that its token calls share, each skipping blanks first. IsStandInQuery takes a
// quick look to decide whether the query belongs here; RunPortQuery then parses it strictly and
// opens the registry only once the whole text has been accepted. Each port key that passes the
// condition becomes one instance in the rows.
struct Reader {
  const std::wstring& q;
  std::size_t at = 0;
  void Blanks() {
    while (at < q.size() && std::iswspace(q[at])) ++at;
  }
  std::wstring Word() {
    Blanks();
    const std::size_t start = at;
    while (at < q.size() && (std::iswalnum(q[at]) || q[at] == L'_')) ++at;
    // An empty word means the position rests on a character no word can hold, or at the end.
    return q.substr(start, at - start);
  }
  bool Take(wchar_t c) {
    Blanks();
    if (at < q.size() && q[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool String(std::wstring& out) {
    Blanks();
    if (at >= q.size() || (q[at] != L'\'' && q[at] != L'"')) return false;
    const wchar_t quote = q[at++];
    out.clear();
    while (at < q.size() && q[at] != quote) {
      // In 'it\'s' the backslash is skipped and the quote after it copied, so out becomes it's and
      // the text does not end early.
      if (q[at] == L'\\' && at + 1 < q.size()) ++at;
      out += q[at++];
    }
    if (at >= q.size()) return false;
    ++at;
    return true;
  }
  bool AtEnd() {
    Blanks();
    return at == q.size();
  }
};

bool Is(const std::wstring& word, const wchar_t* keyword) { return ::lstrcmpiW(word.c_str(), keyword) == 0; }
wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

bool Like(const std::wstring& text, std::size_t t, const std::wstring& pattern, std::size_t p) {
  while (p < pattern.size()) {
    const wchar_t c = pattern[p];
    if (c == L'%') {
      for (std::size_t k = t; k <= text.size(); ++k)
        if (Like(text, k, pattern, p + 1)) return true;
      return false;
    }
    if (t >= text.size()) return false;
    if (c == L'[') {
      const std::size_t close = pattern.find(L']', p + 1);
      if (close == std::wstring::npos) return false;
      std::size_t i = p + 1;
      const bool negate = i < close && pattern[i] == L'^';
      if (negate) ++i;
      bool match = false;
      for (; i < close; ++i) {
        // A hyphen makes a range only with a character after it inside the set, so [a-] matches a
        // or a hyphen.
        if (i + 2 < close && pattern[i + 1] == L'-') {
          match = match || (Fold(text[t]) >= Fold(pattern[i]) && Fold(text[t]) <= Fold(pattern[i + 2]));
          i += 2;
        } else {
          match = match || Fold(text[t]) == Fold(pattern[i]);
        }
      }
      // Rejects both a miss in a plain set and a hit in a negated one.
      if (match == negate) return false;
      p = close + 1;
    } else {
      if (c != L'_' && Fold(c) != Fold(text[t])) return false;
      ++p;
    }
    ++t;
  }
  return t == text.size();
}

std::wstring ReadText(HKEY key, const wchar_t* name) {
  wchar_t buffer[512] = {};
  // One character is held back, so the zero from the initializer stays at the end.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != 0) return L"";
  return buffer;
}

DWORD ReadNumber(HKEY key, const wchar_t* name) {
  // An absent value leaves this 0 as the answer.
  DWORD value = 0, size = sizeof(value);
  ::RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

VARIANT Bstr(const std::wstring& text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = ::SysAllocString(text.c_str());
  return v;
}

VARIANT I4(DWORD n) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = static_cast<LONG>(n);
  return v;
}

}  // namespace

bool IsStandInQuery(const std::wstring& query) {
  Reader r{query};
  if (!Is(r.Word(), L"SELECT")) return false;
  while (r.at < query.size()) {
    std::wstring w = r.Word();
    if (Is(w, L"FROM")) return Is(r.Word(), L"Win32_TCPIPPrinterPort");
    // Steps over a character Word cannot take, such as * or a comma; without this the loop would
    // stand still.
    if (w.empty()) ++r.at;
  }
  return false;
}

HRESULT RunPortQuery(const std::wstring& query, std::vector<IWbemClassObject*>& rows) {
  Reader r{query};
  r.Word();  // SELECT
  if (!r.Take(L'*')) {
    // Listed names are checked for form only; the rows carry the same four values whatever was
    // asked for.
    do {
      if (r.Word().empty()) return WBEM_E_INVALID_QUERY;
    } while (r.Take(L','));
  }
  if (!Is(r.Word(), L"FROM") || !Is(r.Word(), L"Win32_TCPIPPrinterPort")) return WBEM_E_INVALID_QUERY;
  std::wstring property, op, literal;
  if (!r.AtEnd()) {
    if (!Is(r.Word(), L"WHERE")) return WBEM_E_INVALID_QUERY;
    property = r.Word();
    if (r.Take(L'=')) op = L"=";
    else if (Is(r.Word(), L"LIKE")) op = L"LIKE";
    if (property.empty() || op.empty() || !r.String(literal) || !r.AtEnd()) return WBEM_E_INVALID_QUERY;
    if (!Is(property, L"Name") && !Is(property, L"HostAddress")) return WBEM_E_INVALID_QUERY;
  }

  HKEY ports = nullptr;
  // No ports key means no ports, which is a successful query with no rows.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPortsKey, 0, KEY_READ, &ports) != 0) return WBEM_S_NO_ERROR;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call replaces length with the length of the name found, so it must be reset on each
    // pass.
    DWORD length = static_cast<DWORD>(std::size(name));
    if (::RegEnumKeyExW(ports, i, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(ports, name, 0, KEY_READ, &key) != 0) continue;
    std::wstring host = ReadText(key, L"HostName");
    if (host.empty()) host = ReadText(key, L"IPAddress");
    const DWORD portNumber = ReadNumber(key, L"PortNumber"), protocol = ReadNumber(key, L"Protocol");
    ::RegCloseKey(key);
    if (!op.empty()) {
      // The port's key is closed by now, so skipping a row leaves no handle open.
      const std::wstring value = Is(property, L"Name") ? std::wstring(name) : host;
      const bool match = op == L"=" ? ::lstrcmpiW(value.c_str(), literal.c_str()) == 0 : Like(value, 0, literal, 0);
      if (!match) continue;
    }
    std::vector<std::pair<std::wstring, VARIANT>> values = {
        {L"Name", Bstr(name)}, {L"HostAddress", Bstr(host)}, {L"PortNumber", I4(portNumber)}, {L"Protocol", I4(protocol)}};
    rows.push_back(NewInstance(L"Win32_TCPIPPrinterPort", values));
    // NewInstance stored copies, so the strings made for this row are freed here.
    for (auto& [n, v] : values) ::VariantClear(&v);
  }
  ::RegCloseKey(ports);
  return WBEM_S_NO_ERROR;
}

}  // namespace wbemstandin
