// The serial number reaches a WQL Like pattern. It comes from a USB device path, so a
// printer (or anything claiming to be one) chooses it: the query built from it must match
// exactly the host addresses that contain it, whatever characters it holds.
#include <algorithm>
#include <cwctype>
#include <random>
#include <set>

#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "platform/sim/wql.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

// The yardstick for the queries: a plain substring search that knows nothing of WQL, so an
// escaping mistake cannot hide in it. Both sides are folded to upper case because Like ignores
// case; "xab1" contains "AB".
bool ContainsIgnoringCase(const std::wstring& haystack, const std::wstring& needle) {
  auto fold = [](wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c))); };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [&](wchar_t a, wchar_t b) { return fold(a) == fold(b); }) != haystack.end();
}

// Compares two answers to the same question: PortsMatchedBy runs the query the system really
// builds, and Expected works it out by substring search. Both return host addresses, not port
// names.
class WqlEscapeTest : public ProvisioningTest {
 protected:
  // Every port whose host address the system's own query for `serial` returns.
  std::set<std::wstring> PortsMatchedBy(const std::wstring& serial) {
    // Called only for the query it leaves in the log; its answer says whether a port was found,
    // not which ones, so the query is run again below to collect all rows.
    FindProvisionedPort(printing(), serial);
    const std::wstring query = wmi().Queries().back();
    std::unique_ptr<platform::WbemEnumerator> rows;
    EXPECT_EQ(printing().ExecQuery(L"WQL", query, platform::kWbemFlagReturnImmediately, rows), platform::kSOk)
        << platform::ToUtf8(query);
    std::set<std::wstring> names;
    // A query that was refused gives no enumerator. The empty set then fails the caller's
    // comparison instead of crashing here.
    if (!rows) return names;
    for (;;) {
      std::unique_ptr<platform::WbemClassObject> row;
      std::uint32_t returned = 0;
      rows->Next(platform::kWbemInfinite, 1, row, returned);
      if (!returned) break;
      platform::Variant host;
      row->Get(L"HostAddress", 0, host);
      names.insert(host.text);
    }
    return names;
  }
  std::set<std::wstring> Expected(const std::wstring& serial, const std::vector<std::wstring>& hosts) {
    // Searches for PortSearchKey(serial), not the serial itself, because the key is what the query
    // looks for.
    std::set<std::wstring> out;
    for (const auto& h : hosts)
      if (ContainsIgnoringCase(h, PortSearchKey(serial))) out.insert(h);
    return out;
  }
  // Numbered names keep the ports apart even when host addresses repeat, as some decoys do: "%"
  // and "_" both become "Z".
  void AddPorts(const std::vector<std::wstring>& hosts) {
    int n = 0;
    for (const auto& h : hosts) spooler().AddPort({L"Port " + std::to_wstring(n++), h});
  }
};

// Quotes, backslashes, Like wildcards, bracket sets, non-ASCII letters and whole clauses. If the
// quote in the last one closed the literal, the rest would ask for every host address.
const std::vector<std::wstring> kHostile = {
    L"O'BRIEN",        L"AB\\CD",      L"50%",          L"A_C",           L"[AB]",
    L"A]B",            L"^AB",         L"A&B",          L"\u00dcn\u00ef\u00e7\u00f8d\u00e9\u4e2d",
    L"' OR Name LIKE '%", L"\\'",      L"%",            L"_",             L"[",
    L"[^a]",           L"\\",          L"'",            L"\"",            L"a-z",
    L"[a-z]",          L"%%__",        L"x' Or HostAddress Like '%"};

TEST_F(WqlEscapeTest, HostileSerialsMatchOnlyThemselves) {
  // Decoys: what a pattern character or a broken quote would let through.
  std::vector<std::wstring> hosts = kHostile;
  // A decoy has Z for each character that is not a letter or digit: "A_C" becomes "AZC", which an
  // unescaped underscore would match.
  for (const auto& s : kHostile) {
    std::wstring decoy = s;
    for (auto& c : decoy)
      if (!std::iswalnum(static_cast<std::wint_t>(c))) c = L'Z';
    hosts.push_back(decoy);
  }
  // A pattern that is too wide returns PLAIN; a dropped quote or backslash finds OBRIEN or ABCD;
  // "[AB]" read as a set finds B.
  hosts.push_back(L"PLAIN");
  hosts.push_back(L"OBRIEN");
  hosts.push_back(L"ABCD");
  hosts.push_back(L"B");
  AddPorts(hosts);
  for (const auto& serial : kHostile) {
    SCOPED_TRACE(platform::ToUtf8(serial));
    const auto matched = PortsMatchedBy(serial);
    EXPECT_EQ(matched, Expected(serial, hosts));
    // Equal sets could both be empty, so the serial's own port must be among the matches.
    EXPECT_TRUE(matched.count(serial));
  }
}

TEST_F(WqlEscapeTest, RandomSerialsMatchExactlyTheHostsThatContainThem) {
  const std::wstring alphabet = L"AB01'\\%_[]^&-\"  \u00e9\u4e2d";
  // The fixed seed gives the same serials on every run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  std::vector<std::wstring> serials;
  std::set<std::wstring> seen;
  while (serials.size() < 300) {
    // Lengths run from 1 to 30, which puts serials on both sides of the 24-character mark used
    // below.
    std::wstring s(1 + rng() % 30, L' ');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    if (seen.insert(s).second) serials.push_back(s);
  }
  AddPorts(serials);
  for (const auto& serial : serials) {
    SCOPED_TRACE(platform::ToUtf8(serial));
    const auto matched = PortsMatchedBy(serial);
    ASSERT_EQ(matched, Expected(serial, serials));
    // Longer serials are held only to the comparison above, which goes through PortSearchKey.
    if (serial.size() < 24) ASSERT_TRUE(matched.count(serial));
  }
}

// Checks the simulated matcher itself, since the tests above are only as good as its reading of
// patterns. A malformed pattern or query gives no value, which is distinct from "no match".
TEST(WqlLike, PatternCharactersBehaveAsWmiDocuments) {
  EXPECT_TRUE(*sim::WqlLike(L"ABC", L"a%"));
  EXPECT_TRUE(*sim::WqlLike(L"ABC", L"_B_"));
  EXPECT_TRUE(*sim::WqlLike(L"ABC", L"[a-c]BC"));
  EXPECT_FALSE(*sim::WqlLike(L"ABC", L"[^a]BC"));
  EXPECT_TRUE(*sim::WqlLike(L"%", L"[%]"));
  EXPECT_FALSE(*sim::WqlLike(L"x", L"[%]"));
  EXPECT_FALSE(sim::WqlLike(L"x", L"[x").has_value());
  EXPECT_FALSE(sim::ParseWql(L"Select * From Win32_TCPIPPrinterPort Where Name='a' Or Name='b'").has_value());
  EXPECT_FALSE(sim::ParseWql(L"Select * From Win32_TCPIPPrinterPort Where Name='a").has_value());
}

}  // namespace
