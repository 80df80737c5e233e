// The printer-information document against the build's DOM: libxml2 held to MSXML 6's rules on
// the simulated machine, MSXML 6 under Wine. Documents are compared by what they hold; of their
// bytes, only the line ends are checked.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/PrinterInfo.h"
#include "common/PrinterInfoFacts.h"
#include "platform/com.h"
#include "platform/types.h"
#include "tests/support/Backend.h"
#include "tests/support/XmlTree.h"

#ifdef _WIN32
#include "platform/win32/windows_clean.h"
#endif

namespace {

// Wine's MSXML 6 (its msxml3 on libxml2) departs from the documented MSXML 6 in a few places;
// a row that says so holds the documented behaviour on the simulated machine and on Windows,
// and is skipped under Wine with its reason.
bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

constexpr char kWineDepth[] = "Wine's MSXML loads 257 levels (libxml2's limit) and refuses from 258";

class PrinterInfoXml : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::Succeeded(platform::CoInitializeEx(platform::kCoinitApartmentThreaded))); }
  void TearDown() override { platform::CoUninitialize(); }
  testing_backend::Scope scope;
};

xmltree::Node Text(std::wstring value) { return {platform::kXmlNodeText, L"#text", std::move(value)}; }
xmltree::Node Element(std::wstring name, std::wstring value) {
  return {platform::kXmlNodeElement, std::move(name), std::move(value)};
}

void ExpectPrologue(const xmltree::Tree& tree) {
  ASSERT_TRUE(tree.loaded);
  ASSERT_EQ(tree.top.size(), 3u);
  EXPECT_EQ(tree.top[0].type, platform::kXmlNodeProcessingInstruction);
  EXPECT_EQ(tree.top[0].name, L"xml");
  EXPECT_EQ(tree.top[0].value, L"version=\"1.0\"");
  EXPECT_EQ(tree.top[1], (xmltree::Node{platform::kXmlNodeComment, L"#comment", L"Printer options2 xml file."}));
  EXPECT_EQ(tree.top[2].type, platform::kXmlNodeElement);
  EXPECT_EQ(tree.top[2].name, L"PrinterInfo");
}

// The root's children: "\n\t" before every element, "\n" at the end; returns the elements.
std::vector<xmltree::Node> Elements(const xmltree::Tree& tree) {
  std::vector<xmltree::Node> elements;
  EXPECT_EQ(tree.root.size() % 2, 1u);
  for (std::size_t i = 0; i + 1 < tree.root.size(); i += 2) {
    EXPECT_EQ(tree.root[i], Text(L"\n\t")) << "before child " << i + 1;
    elements.push_back(tree.root[i + 1]);
  }
  if (!tree.root.empty()) EXPECT_EQ(tree.root.back(), Text(L"\n"));
  return elements;
}

TEST_F(PrinterInfoXml, ANewRecordGives110ElementsWithTheConstructionValues) {
  PrinterInfo info;
  const auto text = info.ToXml();
  ASSERT_TRUE(text.has_value());
  const auto tree = xmltree::Read(*text);
  ExpectPrologue(tree);
  const auto elements = Elements(tree);
  ASSERT_EQ(elements.size(), 110u);
  std::size_t i = 0;
  for (const auto& fact : printerinfo::DocumentOrder()) {
    SCOPED_TRACE(fact.name);
    std::wstring expected = L"0";
    std::wstring name = fact.name;
    if (fact.kind == printerinfo::FactKind::RibbonSequence) name = L"RibbonSequenceNumber";
    if (fact.kind == printerinfo::FactKind::Text) expected = info.*fact.text;
    EXPECT_EQ(elements[i], Element(name, expected));
    ++i;
  }
  EXPECT_EQ(elements[8], Element(L"PrinterAddress", L"0.0.0.0"));
  EXPECT_EQ(elements[13], Element(L"Magstripe", L"None"));
  EXPECT_EQ(elements[15], Element(L"Smartcard", L"None"));
  EXPECT_EQ(elements[88], Element(L"RibbonSequenceNumber", L"0"));
  EXPECT_EQ(elements[89].name, L"RVMX1");
}

TEST_F(PrinterInfoXml, StatusOneGivesTheShortForm) {
  PrinterInfo info;
  info.PrinterStatus = 1;
  info.MessageNumber = 12;
  const auto tree = xmltree::Read(info.ToXml().value());
  ExpectPrologue(tree);
  EXPECT_EQ(tree.root, (std::vector<xmltree::Node>{Text(L"\n\t"), Element(L"PrinterStatus", L"1"), Text(L"\n")}));
}

TEST_F(PrinterInfoXml, NegativeNumbersMarkupAndRibbonSequenceRoundTrip) {
  PrinterInfo info;
  info.MessageNumber = -5;
  info.RibbonRemaining = -2147483647 - 1;
  info.PrinterModel = L"A<B & C>\"'";
  info.FirmwareNumber = L"F&W <1.2>";
  info.RibbonSequence = {L"YMCKO", L"K", L"O&<"};
  const auto text = info.ToXml().value();
  EXPECT_EQ(info.ToXml().value(), text) << "the same record writes the same text";

  const auto elements = Elements(xmltree::Read(text));
  ASSERT_EQ(elements.size(), 113u);
  EXPECT_EQ(elements[1], Element(L"MessageNumber", L"-5"));
  EXPECT_EQ(elements[88], Element(L"RibbonSequenceNumber", L"3"));
  EXPECT_EQ(elements[89], Element(L"RibbonSequence_0000", L"YMCKO"));
  EXPECT_EQ(elements[90], Element(L"RibbonSequence_0001", L"K"));
  EXPECT_EQ(elements[91], Element(L"RibbonSequence_0002", L"O&<"));
  EXPECT_EQ(elements[92].name, L"RVMX1");

  PrinterInfo copy;
  copy.FromXml(text);
  EXPECT_EQ(copy.MessageNumber, -5);
  EXPECT_EQ(copy.RibbonRemaining, -2147483647 - 1);
  EXPECT_EQ(copy.PrinterModel, L"A<B & C>\"'");
  EXPECT_EQ(copy.FirmwareNumber, L"F&W <1.2>");
  EXPECT_EQ(copy.RibbonSequence, info.RibbonSequence);
}

TEST_F(PrinterInfoXml, AFullRecordRoundTripsEveryReadFact) {
  PrinterInfo info;
  int n = 2;
  for (const auto& fact : printerinfo::DocumentOrder()) {
    if (fact.kind == printerinfo::FactKind::Number) info.*fact.number = n++;
    if (fact.kind == printerinfo::FactKind::Text) info.*fact.text = std::wstring(fact.name) + L" text";
  }
  PrinterInfo copy;
  copy.FromXml(info.ToXml().value());
  for (const auto& fact : printerinfo::DocumentOrder()) {
    SCOPED_TRACE(fact.name);
    if (fact.number == &PrinterInfo::RibbonRegionCode) {
      EXPECT_EQ(copy.RibbonRegionCode, 0) << "written but not read back";
    } else if (fact.kind == printerinfo::FactKind::Number) {
      EXPECT_EQ(copy.*fact.number, info.*fact.number);
    } else if (fact.kind == printerinfo::FactKind::Text) {
      EXPECT_EQ(copy.*fact.text, info.*fact.text);
    }
  }
}

TEST_F(PrinterInfoXml, TheDiagnosticsCopyIsWrittenWhenItsFolderExists) {
  const std::wstring folder = L"c:\\ArdenDriverLog";
  testing_backend::RemoveTree(folder);
  PrinterInfo info;
  info.SetKeepXmlCopy(true);
  info.FirmwareNumber = L"F1.2";
  EXPECT_TRUE(info.ToXml().has_value()) << "a failed copy still returns the text";

  testing_backend::CreateFolder(folder);
  const auto text = info.ToXml();
  const auto saved = testing_backend::ReadFileBytes(folder + L"\\PrinterInfo.xml");
  testing_backend::RemoveTree(folder);
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(saved.has_value());
  EXPECT_NE(saved->find("<FirmwareNumber>F1.2</FirmwareNumber>"), std::string::npos);
}

// The xml property ends every line with CR LF, the line ends inside text included.
TEST_F(PrinterInfoXml, TheXmlPropertyEndsLinesWithCarriageReturnAndLineFeed) {
  PrinterInfo info;
  info.PrinterStatus = 1;
  const auto text = info.ToXml();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(xmltree::Normalise(*text).find(L'\r'), std::wstring::npos) << "every CR is followed by LF";
  std::size_t lineEnds = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] != L'\n') continue;
    ++lineEnds;
    EXPECT_TRUE(i > 0 && (*text)[i - 1] == L'\r') << "LF at " << i << " without CR";
  }
  EXPECT_EQ(lineEnds, 5u) << "after the declaration, the comment and the root; before and after PrinterStatus";
}

// ---- the reader's table ----

std::wstring Doc(const std::wstring& children, const std::wstring& root = L"PrinterInfo") {
  return L"<?xml version='1.0'?>\n<!--Printer options2 xml file.-->\n<" + root + L">" + children + L"\n</" + root +
         L">\n";
}

// The record every case starts from: facts a document could change, all set.
void Prefill(PrinterInfo& info) {
  info.PrinterStatus = 3;
  info.MessageNumber = 4;
  info.JobQueueState = 5;
  info.PrinterModel = L"before";
  info.PrintEngineType = 7;
  info.RibbonRegionCode = 8;
  info.CustomMonoChromePanelSupport = 9;
  info.RibbonSequence = {L"old"};
}

// Only PrintEngineType (0) and RibbonSequence (emptied) differ from the prefilled record.
void ExpectNothingReadButTheTwo(const PrinterInfo& info) {
  EXPECT_EQ(info.PrinterStatus, 3);
  EXPECT_EQ(info.MessageNumber, 4);
  EXPECT_EQ(info.JobQueueState, 5);
  EXPECT_EQ(info.PrinterModel, L"before");
  EXPECT_EQ(info.CustomMonoChromePanelSupport, 9);
  EXPECT_EQ(info.PrintEngineType, 0);
  EXPECT_TRUE(info.RibbonSequence.empty());
}

struct ReaderCase {
  const char* name;
  std::wstring text;
  std::function<void(const PrinterInfo&)> check;
  const char* wineDiffers = nullptr;
};

const std::wstring kLaughs =
    L"<?xml version='1.0'?>\n<!DOCTYPE PrinterInfo [\n <!ENTITY a \"aaaaaaaaaa\">\n"
    L" <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    L" <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    L" <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
    L" <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n]>\n"
    L"<PrinterInfo>\n\t<PrinterStatus>2</PrinterStatus>\n\t<PrinterModel>&i;</PrinterModel>\n</PrinterInfo>\n";

// A document whose deepest element is `depth` levels down (the root is level 1): PrinterModel
// at level 2 holds a chain of elements reaching that level, with "y" at the bottom.
std::wstring NestedDoc(int depth) {
  std::wstring open, close;
  for (int level = 3; level <= depth; ++level) {
    open += L"<x>";
    close += L"</x>";
  }
  return L"<PrinterInfo><MessageNumber>6</MessageNumber><PrinterModel>" + open + L"y" + close +
         L"</PrinterModel></PrinterInfo>";
}

const ReaderCase kReaderCases[] = {
    {"ShortFormChangesOnlyPrinterStatus", Doc(L"\n\t<PrinterStatus>1</PrinterStatus>\n\t<MessageNumber>6</MessageNumber>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.PrinterStatus, 1);
       EXPECT_EQ(i.MessageNumber, 4);
       EXPECT_EQ(i.PrintEngineType, 7);
       EXPECT_EQ(i.RibbonSequence, std::vector<std::wstring>{L"old"});
     }},
    {"NumberRulesLeadingBlanksSignTrailingLetters",
     Doc(L"<PrinterStatus>2</PrinterStatus><MessageNumber> 42abc</MessageNumber><JobQueueState>+17</JobQueueState>"
         L"<PowerState>-0012x</PowerState>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.MessageNumber, 42);
       EXPECT_EQ(i.JobQueueState, 17);
       EXPECT_EQ(i.PowerState, -12);
     }},
    {"EmptyMessageNumberStopsTheReadingAfterPrinterStatus",
     Doc(L"<PrinterStatus>2</PrinterStatus><MessageNumber></MessageNumber><JobQueueState>11</JobQueueState>"
         L"<PrintEngineType>3</PrintEngineType>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.PrinterStatus, 2);
       EXPECT_EQ(i.MessageNumber, 4);
       EXPECT_EQ(i.JobQueueState, 5);
       EXPECT_EQ(i.PrintEngineType, 7);
       EXPECT_EQ(i.RibbonSequence, std::vector<std::wstring>{L"old"});
     }},
    {"BeyondThirtyTwoBitsStopsTheReading",
     Doc(L"<PrinterStatus>2</PrinterStatus><MessageNumber>2147483648</MessageNumber><JobQueueState>11</JobQueueState>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.PrinterStatus, 2);
       EXPECT_EQ(i.MessageNumber, 4);
       EXPECT_EQ(i.JobQueueState, 5);
     }},
    {"LowestThirtyTwoBitNumberIsRead",
     Doc(L"<MessageNumber>-2147483648</MessageNumber><JobQueueState>11</JobQueueState>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.MessageNumber, -2147483647 - 1);
       EXPECT_EQ(i.JobQueueState, 11);
       EXPECT_EQ(i.PrinterStatus, 3) << "absent: kept";
     }},
    {"MissingPrintEngineTypeBecomesZeroOthersAreKept", Doc(L"<JobQueueState>11</JobQueueState>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.PrintEngineType, 0);
       EXPECT_EQ(i.JobQueueState, 11);
       EXPECT_EQ(i.MessageNumber, 4);
       EXPECT_EQ(i.PrinterModel, L"before");
     }},
    {"RibbonRegionCodeIsIgnored", Doc(L"<RibbonRegionCode>55</RibbonRegionCode><PrintEngineType>2</PrintEngineType>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.RibbonRegionCode, 8);
       EXPECT_EQ(i.PrintEngineType, 2);
     }},
    {"RibbonSequenceOfTwoInOrder",
     Doc(L"<RibbonSequenceNumber>2</RibbonSequenceNumber><RibbonSequence_0001>second</RibbonSequence_0001>"
         L"<RibbonSequence_0000>first</RibbonSequence_0000>"),
     [](const PrinterInfo& i) { EXPECT_EQ(i.RibbonSequence, (std::vector<std::wstring>{L"first", L"second"})); }},
    {"RibbonSequenceCountZeroGivesEmpty",
     Doc(L"<RibbonSequenceNumber>0</RibbonSequenceNumber><RibbonSequence_0000>x</RibbonSequence_0000>"),
     [](const PrinterInfo& i) { EXPECT_TRUE(i.RibbonSequence.empty()); }},
    {"RibbonSequenceNegativeCountGivesEmpty",
     Doc(L"<RibbonSequenceNumber>-3</RibbonSequenceNumber><RibbonSequence_0000>x</RibbonSequence_0000>"),
     [](const PrinterInfo& i) { EXPECT_TRUE(i.RibbonSequence.empty()); }},
    {"RibbonSequenceCountBeyondTheEntriesEndsAtTheFirstMissing",
     Doc(L"<RibbonSequenceNumber>2000000000</RibbonSequenceNumber><RibbonSequence_0000>x</RibbonSequence_0000>"
         L"<RVMX1>4</RVMX1>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.RibbonSequence, std::vector<std::wstring>{L"x"});
       EXPECT_EQ(i.RVMX1, 4);
     }},
    {"RootOfAnotherNameIsNotRead", Doc(L"<PrinterStatus>2</PrinterStatus><MessageNumber>6</MessageNumber>", L"Other"),
     ExpectNothingReadButTheTwo},
    {"TextThatIsNotXml", L"this is not a printer document <", ExpectNothingReadButTheTwo},
    {"EmptyText", L"", ExpectNothingReadButTheTwo},
    {"ElementsDeeperThanTheRootAreNotFound", Doc(L"<Group><MessageNumber>6</MessageNumber></Group>"),
     ExpectNothingReadButTheTwo},
    {"TwoElementsOfOneNameTheFirstIsRead",
     Doc(L"<MessageNumber>6</MessageNumber><MessageNumber>7</MessageNumber><PrinterModel>a</PrinterModel>"
         L"<PrinterModel>b</PrinterModel>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.MessageNumber, 6);
       EXPECT_EQ(i.PrinterModel, L"a");
     }},
    {"EntityExpansionIsRefused", kLaughs, ExpectNothingReadButTheTwo},
    {"ExternalEntityIsRefused",
     L"<?xml version='1.0'?><!DOCTYPE PrinterInfo [<!ENTITY x SYSTEM \"file:///c:/windows/win.ini\">]>"
     L"<PrinterInfo><PrinterModel>&x;</PrinterModel><MessageNumber>6</MessageNumber></PrinterInfo>",
     ExpectNothingReadButTheTwo},
    {"EntitiesAndCharacterReferencesOfXmlAreRead",
     Doc(L"<MessageNumber>6</MessageNumber><PrinterModel>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;</PrinterModel>"),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.MessageNumber, 6);
       EXPECT_EQ(i.PrinterModel, L"<&>\"'AB");
     }},
    {"BareAmpersandIsRefused", Doc(L"<MessageNumber>6</MessageNumber><PrinterModel>A & B</PrinterModel>"),
     ExpectNothingReadButTheTwo},
    {"UndeclaredEntityIsRefused", Doc(L"<MessageNumber>6</MessageNumber><PrinterModel>&nbsp;</PrinterModel>"),
     ExpectNothingReadButTheTwo},
    {"ForbiddenControlCharacterIsRefused",
     Doc(L"<MessageNumber>6</MessageNumber><PrinterModel>a\x01" L"b</PrinterModel>"), ExpectNothingReadButTheTwo},
    {"DeclarationAfterACommentIsRefused",
     L"<!--c--><?xml version='1.0'?><PrinterInfo><MessageNumber>6</MessageNumber></PrinterInfo>",
     ExpectNothingReadButTheTwo},
    {"ElementsTwoHundredFiftySixDeepAreRead", NestedDoc(256),
     [](const PrinterInfo& i) {
       EXPECT_EQ(i.MessageNumber, 6);
       EXPECT_EQ(i.PrinterModel, L"y");
     }},
    {"ElementsTwoHundredFiftySevenDeepAreRefused", NestedDoc(257), ExpectNothingReadButTheTwo, kWineDepth},
    {"DocumentTypeAfterACommentIsRefused",
     L"<!-- c --><!DOCTYPE PrinterInfo><PrinterInfo><MessageNumber>6</MessageNumber></PrinterInfo>",
     ExpectNothingReadButTheTwo},
};

class PrinterInfoReader : public PrinterInfoXml, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(PrinterInfoReader, ReadsTheDocumentIntoTheRecord) {
  if (GetParam().wineDiffers && UnderWine()) GTEST_SKIP() << GetParam().wineDiffers;
  PrinterInfo info;
  Prefill(info);
  info.FromXml(GetParam().text);
  GetParam().check(info);
  EXPECT_EQ(info.document, nullptr);
  EXPECT_EQ(info.rootElement, nullptr);
}

// Below FromXml's own refusal, the DOM itself is set to refuse a DTD.
TEST_F(PrinterInfoXml, TheDomRefusesADocumentTypeDeclarationWhenProhibited) {
  std::unique_ptr<platform::XmlDocument> doc;
  ASSERT_EQ(platform::CreateXmlDocument(doc), 0);
  ASSERT_EQ(doc->PutAsync(false), 0);
  ASSERT_EQ(doc->SetProhibitDtd(true), 0);
  ASSERT_EQ(doc->PutResolveExternals(false), 0);
  bool loaded = true;
  EXPECT_TRUE(platform::Succeeded(doc->LoadXml(kLaughs, loaded)));
  EXPECT_FALSE(loaded);
  std::unique_ptr<platform::XmlNode> root;
  EXPECT_EQ(doc->GetDocumentElement(root), platform::kSFalse);
  EXPECT_EQ(root, nullptr);
}

// The document is a node too (IXMLDOMNode on a DOMDocument): NODE_DOCUMENT, "#document", a
// null value, and as its text the text and CDATA below it, not the comments' or instructions'
// data. The simulated DOM must answer a walk that starts at the document as MSXML does.
TEST_F(PrinterInfoXml, TheDocumentAnswersAsItsOwnNode) {
  std::unique_ptr<platform::XmlDocument> doc;
  ASSERT_EQ(platform::CreateXmlDocument(doc), 0);
  ASSERT_EQ(doc->PutAsync(false), 0);
  bool loaded = false;
  ASSERT_EQ(doc->LoadXml(L"<?xml version='1.0'?><!--note--><?pi data?><r>one<b>two</b><![CDATA[three]]></r>", loaded), 0);
  ASSERT_TRUE(loaded);
  int type = 0;
  EXPECT_EQ(doc->GetNodeType(type), platform::kSOk);
  EXPECT_EQ(type, platform::kXmlNodeDocument);
  std::wstring name;
  EXPECT_EQ(doc->GetNodeName(name), platform::kSOk);
  EXPECT_EQ(name, L"#document");
  std::wstring value = L"before";
  EXPECT_EQ(doc->GetNodeValue(value), platform::kSFalse) << "null";
  EXPECT_EQ(value, L"");
  std::wstring text;
  EXPECT_EQ(doc->GetText(text), platform::kSOk);
  EXPECT_EQ(text, L"onetwothree");
}

// ---- what loadXML itself accepts and refuses (MSXML 6's defaults) ----

struct LoadCase {
  const char* name;
  std::wstring text;
  bool loaded;
  const char* wineDiffers = nullptr;
};

std::wstring Nested(int depth) {
  std::wstring text;
  for (int i = 0; i < depth; ++i) text += L"<a>";
  for (int i = 0; i < depth; ++i) text += L"</a>";
  return text;
}

const LoadCase kLoadCases[] = {
    {"WellFormedWithDeclarationCommentInstructionAndCdata",
     L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--c--><?pi data?><a b=\"&amp;\"><![CDATA[<&>]]>&#xE9;</a>", true},
    {"DepthOf256", Nested(256), true},
    {"DepthOf257", Nested(257), false, kWineDepth},
    {"DepthOf258", Nested(258), false},
    {"BareAmpersand", L"<a>A & B</a>", false},
    {"BareLessThan", L"<a>A < B</a>", false},
    {"UndeclaredEntity", L"<a>&nbsp;</a>", false},
    {"ControlCharacter", L"<a>\x01</a>", false},
    {"ControlCharacterReference", L"<a>&#1;</a>", false},
    {"DeclarationAfterWhiteSpace", L" <?xml version=\"1.0\"?><a/>", false},
    {"DeclarationAfterAComment", L"<!--c--><?xml version=\"1.0\"?><a/>", false},
    {"UndeclaredNamespacePrefix", L"<p:a/>", false, "Wine's MSXML loads an element whose prefix is not declared"},
    {"TwoRootElements", L"<a/><b/>", false},
    {"TextAfterTheRoot", L"<a/>b", false},
    {"MismatchedEndTag", L"<a></b>", false},
    {"DuplicateAttribute", L"<a b=\"1\" b=\"2\"/>", false},
    {"DocumentTypeWithoutASubset", L"<!DOCTYPE a><a/>", false, "Wine's MSXML ignores ProhibitDTD"},
    {"DocumentTypeWithAnEntity", L"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", false,
     "Wine's MSXML ignores ProhibitDTD"},
};

class XmlDomLoad : public PrinterInfoXml, public ::testing::WithParamInterface<LoadCase> {};

// The settings FromXml uses: no DTD, nothing resolved, white space not preserved.
TEST_P(XmlDomLoad, LoadsOnlyAWellFormedDocumentWithinTheDefaults) {
  if (GetParam().wineDiffers && UnderWine()) GTEST_SKIP() << GetParam().wineDiffers;
  std::unique_ptr<platform::XmlDocument> doc;
  ASSERT_EQ(platform::CreateXmlDocument(doc), 0);
  ASSERT_EQ(doc->PutAsync(false), 0);
  ASSERT_EQ(doc->SetProhibitDtd(true), 0);
  ASSERT_EQ(doc->PutResolveExternals(false), 0);
  bool loaded = !GetParam().loaded;
  const std::int32_t hr = doc->LoadXml(GetParam().text, loaded);
  EXPECT_EQ(loaded, GetParam().loaded);
  EXPECT_EQ(hr, GetParam().loaded ? platform::kSOk : platform::kSFalse);
  std::unique_ptr<platform::XmlNode> root;
  EXPECT_EQ(doc->GetDocumentElement(root), GetParam().loaded ? platform::kSOk : platform::kSFalse);
  EXPECT_EQ(root != nullptr, GetParam().loaded) << "a refused text leaves an empty document";
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlDomLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, PrinterInfoReader, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
