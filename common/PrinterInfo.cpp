#include "common/PrinterInfo.h"

#include <cwctype>
#include <stdexcept>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "common/ErrorConvention.h"
#include "common/PrinterInfoFacts.h"
#include "common/XmlHelpers.h"
#include "platform/codepage.h"

namespace {

constexpr char kModule[] = "common\\PrinterInfo";
constexpr char kDiagnosticsFolder[] = "c:\\ArdenDriverLog";
constexpr char kDiagnosticsFile[] = "\\PrinterInfo.xml";
constexpr wchar_t kIndent[] = L"\n\t";

#define RAISE_IF_FAILED(expr)                                          \
  do {                                                                 \
    const std::int32_t hr_ = (expr);                                   \
    if (platform::Failed(hr_)) RaiseHResult(hr_, kModule, __LINE__);   \
  } while (0)

// Base-10 text to a 32-bit number the way the printer's documents have always been read:
// leading white space, an optional sign, digits up to the first non-digit; the rest is ignored.
std::int32_t ParseNumber(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  const std::size_t firstDigit = i;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - L'0');
    if (magnitude > 2147483648LL) throw std::out_of_range("stol argument out of range");
  }
  if (i == firstDigit) throw std::invalid_argument("invalid stol argument");
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) throw std::out_of_range("stol argument out of range");
  return static_cast<std::int32_t>(value);
}

// A document type declaration can only stand in the prolog: before the first element, after
// the declaration, comments, processing instructions and white space.
bool CarriesDocumentType(const std::wstring& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == 0xFEFF) ++i;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
      ++i;
    } else if (text.compare(i, 4, L"<!--") == 0) {
      const std::size_t end = text.find(L"-->", i + 4);
      if (end == std::wstring::npos) return false;
      i = end + 3;
    } else if (text.compare(i, 2, L"<?") == 0) {
      const std::size_t end = text.find(L"?>", i + 2);
      if (end == std::wstring::npos) return false;
      i = end + 2;
    } else {
      return text.compare(i, 9, L"<!DOCTYPE") == 0;
    }
  }
  return false;
}

}  // namespace

PrinterInfo::PrinterInfo() = default;

PrinterInfo::~PrinterInfo() { ReleaseDom(); }

void PrinterInfo::SetKeepXmlCopy(bool flag) { keepXmlCopy = flag; }

void PrinterInfo::ReleaseDom() {
  currentElement.reset();
  rootElement.reset();
  rootChildren_.clear();
  document.reset();
}

// ---- writer ----

std::int32_t PrinterInfo::AddLongElement(const std::wstring& name, std::int32_t value) {
  std::int32_t hr = xmlhelpers::CreateChildElement(*document, name, kIndent, *rootElement, &currentElement);
  if (platform::Failed(hr)) {
    TRACE_EVENT(PrinterInfo, 26, hr);
    return hr;
  }
  hr = xmlhelpers::AddTextNode(*document, std::to_wstring(value), *currentElement);
  if (platform::Failed(hr)) TRACE_EVENT(PrinterInfo, 27, hr);
  currentElement.reset();
  return hr;
}

std::int32_t PrinterInfo::AddStringElement(const std::wstring& name, std::wstring value) {
  std::int32_t hr = xmlhelpers::CreateChildElement(*document, name, kIndent, *rootElement, &currentElement);
  if (platform::Failed(hr)) {
    TRACE_EVENT(PrinterInfo, 29, hr);
    return hr;
  }
  hr = xmlhelpers::AddTextNode(*document, value, *currentElement);
  if (platform::Failed(hr)) TRACE_EVENT(PrinterInfo, 30, hr);
  currentElement.reset();
  return hr;
}

std::int32_t PrinterInfo::BuildDocument(std::optional<std::wstring>& text) {
  RAISE_IF_FAILED(platform::CreateXmlDocument(document));
  RAISE_IF_FAILED(xmlhelpers::AddProcessingInstruction(*document, L"xml", L"version='1.0'"));
  RAISE_IF_FAILED(xmlhelpers::AddComment(*document, L"Printer options2 xml file."));
  xmlhelpers::CreateElement(*document, rootName, rootElement);

  for (const auto& fact : printerinfo::DocumentOrder()) {
    switch (fact.kind) {
      case printerinfo::FactKind::Number:
        RAISE_IF_FAILED(AddLongElement(fact.name, this->*fact.number));
        break;
      case printerinfo::FactKind::Text:
        RAISE_IF_FAILED(AddStringElement(fact.name, this->*fact.text));
        break;
      case printerinfo::FactKind::RibbonSequence:
        RAISE_IF_FAILED(AddLongElement(printerinfo::kRibbonSequenceCountName,
                                       static_cast<std::int32_t>(RibbonSequence.size())));
        for (std::size_t i = 0; i < RibbonSequence.size(); ++i)
          RAISE_IF_FAILED(AddStringElement(printerinfo::RibbonSequenceEntryName(i), RibbonSequence[i]));
        break;
    }
    // The short form: a printer reporting status 1 says nothing else.
    if (fact.number == &PrinterInfo::PrinterStatus && PrinterStatus == 1) break;
  }

  RAISE_IF_FAILED(xmlhelpers::AddTextNode(*document, L"\n", *rootElement));
  xmlhelpers::AppendChild(*rootElement, *document);

  std::wstring xml;
  std::int32_t result = document->GetXml(xml);
  if (platform::Succeeded(result)) {
    TRACE_EVENT(PrinterInfo, 32, platform::WideToAnsi(xml));
    text = std::move(xml);
  }
  if (keepXmlCopy) {
    const std::string path = std::string(kDiagnosticsFolder) + kDiagnosticsFile;
    result = document->Save(platform::AnsiToWide(path, platform::kCpThreadAcp));
    RAISE_IF_FAILED(result);
  }
  return result;
}

std::optional<std::wstring> PrinterInfo::ToXml() {
  std::optional<std::wstring> text;
  ComApartmentGuard guard;
  const std::int32_t hr = RunWithHandler([&] { return BuildDocument(text); });
  if (platform::Failed(hr)) TRACE_EVENT(PrinterInfo, 33, hr);
  ReleaseDom();
  return text;
}

// ---- reader ----

void PrinterInfo::IndexRootChildren() {
  rootChildren_.clear();
  std::unique_ptr<platform::XmlNode> root;
  const std::int32_t hr = document->GetDocumentElement(root);
  RAISE_IF_FAILED(hr);
  if (hr != platform::kSOk || !root) return;  // an empty document: nothing is found
  std::wstring name;
  RAISE_IF_FAILED(root->GetNodeName(name));
  if (name != rootName) return;
  std::vector<std::unique_ptr<platform::XmlNode>> children;
  RAISE_IF_FAILED(root->GetChildNodes(children));
  for (auto& child : children) {
    int type = 0;
    RAISE_IF_FAILED(child->GetNodeType(type));
    if (type != platform::kXmlNodeElement) continue;
    RAISE_IF_FAILED(child->GetNodeName(name));
    rootChildren_.try_emplace(name, std::move(child));  // the first of a name wins
  }
  rootElement = std::move(root);
}

std::int32_t PrinterInfo::FindElement(const std::wstring& name, platform::XmlNode*& element) const {
  const auto it = rootChildren_.find(name);
  element = it == rootChildren_.end() ? nullptr : it->second.get();
  return element ? platform::kSOk : platform::kSFalse;
}

std::int32_t PrinterInfo::ReadLongElement(const std::wstring& name, std::int32_t& value) {
  const std::wstring path = rootName + L"/" + name;
  platform::XmlNode* element = nullptr;
  std::int32_t hr = FindElement(name, element);
  if (hr != platform::kSOk) {
    TRACE_EVENT(PrinterInfo, 16, hr, platform::WideToAnsi(path));
    return hr;
  }
  std::wstring text;
  hr = element->GetText(text);
  if (hr != platform::kSOk) {
    TRACE_EVENT(PrinterInfo, 17, hr, platform::WideToAnsi(path));
    return hr;
  }
  value = ParseNumber(text);
  return platform::kSOk;
}

std::int32_t PrinterInfo::ReadStringElement(const std::wstring& name, std::wstring& text) {
  const std::wstring path = name.empty() ? rootName + L"/" : rootName + L"/" + name;
  platform::XmlNode* element = nullptr;
  std::int32_t hr = FindElement(name, element);
  if (hr != platform::kSOk) {
    TRACE_EVENT(PrinterInfo, 18, hr, path);
    return hr;
  }
  std::wstring value;
  hr = element->GetText(value);
  if (hr != platform::kSOk) {
    TRACE_EVENT(PrinterInfo, 19, hr, path);
    return hr;
  }
  text = std::move(value);
  return platform::kSOk;
}

void PrinterInfo::ReadDocument() {
  IndexRootChildren();
  RAISE_IF_FAILED(ReadLongElement(L"PrinterStatus", PrinterStatus));
  if (PrinterStatus == 1) return;

  for (const auto& fact : printerinfo::ReadingOrder()) {
    if (fact.number == &PrinterInfo::PrintEngineType) {
      // Missing means 0 for this one fact, unlike every other.
      std::int32_t working = 0;
      const std::int32_t hr = ReadLongElement(fact.name, working);
      PrintEngineType = working;
      RAISE_IF_FAILED(hr);
      continue;
    }
    switch (fact.kind) {
      case printerinfo::FactKind::Number:
        RAISE_IF_FAILED(ReadLongElement(fact.name, this->*fact.number));
        break;
      case printerinfo::FactKind::Text:
        RAISE_IF_FAILED(ReadStringElement(fact.name, this->*fact.text));
        break;
      case printerinfo::FactKind::RibbonSequence: {
        std::int32_t count = 0;
        ReadLongElement(printerinfo::kRibbonSequenceCountName, count);
        RibbonSequence.clear();
        // The count is the printer's word only: the list ends at the first numbered entry
        // the document lacks, so a large count costs nothing beyond the entries present.
        for (std::int32_t i = 0; i < count; ++i) {
          std::wstring entry;
          const std::int32_t hr = ReadStringElement(printerinfo::RibbonSequenceEntryName(i), entry);
          RAISE_IF_FAILED(hr);
          if (hr != platform::kSOk) break;
          RibbonSequence.push_back(std::move(entry));
        }
        break;
      }
    }
  }
}

void PrinterInfo::FromXml(std::wstring text) {
  ComApartmentGuard guard;
  const std::int32_t hr = RunWithHandler([&] {
    RAISE_IF_FAILED(platform::CreateXmlDocument(document));
    RAISE_IF_FAILED(document->PutAsync(false));
    // The document comes from outside: no DTD, nothing fetched.
    RAISE_IF_FAILED(document->SetProhibitDtd(true));
    RAISE_IF_FAILED(document->PutResolveExternals(false));
    if (CarriesDocumentType(text)) {
      TRACE_EVENT(PrinterInfo, 35);
    } else {
      bool loaded = false;
      RAISE_IF_FAILED(document->LoadXml(text, loaded));
    }
    ReadDocument();
    return platform::kSOk;
  });
  if (platform::Failed(hr)) TRACE_EVENT(PrinterInfo, 34, hr);
  ReleaseDom();
  text.clear();
  text.shrink_to_fit();
}
