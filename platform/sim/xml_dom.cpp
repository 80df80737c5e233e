// The XML DOM of the simulated machine, on libxml2, behaving as MSXML 6 does where the system
// can tell: loadXML refuses what MSXML 6 refuses (see xml_parser.h), returns S_FALSE and
// leaves an empty document; created nodes float free until appended; appended text nodes stay
// separate nodes; get_text concatenates the text below a node.
//
// Nodes outside the document's tree (created and not yet appended, or left behind by a later
// load, which MSXML keeps alive as long as they are referenced) live under a holder element
// that belongs to no tree and that no DOM call shows.
#include <libxml/tree.h>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/sim/xml_parser.h"
#include "platform/sim/xml_serialiser.h"
#include "platform/text.h"
#include "platform/types.h"
#include "platform/unique_handle.h"
#include "platform/xml_dom.h"

namespace {

const xmlChar* Utf8(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::wstring Wide(const xmlChar* s) { return platform::FromUtf8(s ? reinterpret_cast<const char*>(s) : ""); }

// Links `child` as the last child of `parent`; unlike xmlAddChild it never merges text nodes.
void LinkLast(xmlNodePtr parent, xmlNodePtr child) {
  xmlUnlinkNode(child);
  child->parent = parent;
  child->prev = parent->last;
  child->next = nullptr;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
}

struct DocState {
  sim::UniqueXmlDoc doc = sim::NewXmlDoc();
  xmlNodePtr holder = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("#unattached"));
  bool preserveWhiteSpace = false;
  bool prohibitDtd = true;  // MSXML 6's default

  DocState() = default;
  DocState(const DocState&) = delete;
  DocState& operator=(const DocState&) = delete;
  ~DocState() { xmlFreeNode(holder); }  // before the document its nodes point to

  xmlNodePtr DocNode() const { return reinterpret_cast<xmlNodePtr>(doc.get()); }

  // The new tree replaces the old one, whose nodes join the holder.
  void Replace(sim::UniqueXmlDoc next) {
    while (xmlNodePtr n = doc.get()->children) {
      xmlUnlinkNode(n);
      if (n->type == XML_DTD_NODE)
        xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(n));
      else
        LinkLast(holder, n);
    }
    doc = std::move(next);
    xmlSetTreeDoc(holder, doc.get());
  }
};

bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

class SimXmlNode : public platform::XmlNode {
 public:
  // A null node stands for the document itself, whichever tree it holds.
  SimXmlNode(std::shared_ptr<DocState> state, xmlNodePtr node) : state_(std::move(state)), node_(node) {}

  std::int32_t AppendChild(platform::XmlNode& child) override {
    if (auto fault = sim::InjectedFault("appendChild")) return fault->hresult;
    auto* simChild = dynamic_cast<SimXmlNode*>(&child);
    if (!simChild || simChild->state_ != state_) return platform::kEInvalidArg;
    xmlNodePtr parent = Node();
    xmlNodePtr c = simChild->node_;
    if (!c || !MayHold(parent, c)) return platform::kEFail;
    for (xmlNodePtr a = parent; a; a = a->parent)
      if (a == c) return platform::kEFail;  // a node cannot go below itself
    LinkLast(parent, c);
    return platform::kSOk;
  }

  std::int32_t GetText(std::wstring& text) override {
    if (auto fault = sim::InjectedFault("get_text")) return fault->hresult;
    const xmlNodePtr start = Node();
    std::string utf8;
    if (start->type == XML_ELEMENT_NODE || start->type == XML_DOCUMENT_NODE) {
      // Every text below the node, in document order, without recursion.
      for (xmlNodePtr n = start->children; n;) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
          utf8 += reinterpret_cast<const char*>(n->content);
        if (n->type == XML_ELEMENT_NODE && n->children) {
          n = n->children;
          continue;
        }
        while (n != start && !n->next) n = n->parent;
        if (n == start) break;
        n = n->next;
      }
      text = platform::FromUtf8(utf8);
    } else {
      text = HasValue(start) ? Wide(start->content) : std::wstring();
    }
    if (!state_->preserveWhiteSpace) {
      std::size_t b = 0, e = text.size();
      while (b < e && IsXmlSpace(text[b])) ++b;
      while (e > b && IsXmlSpace(text[e - 1])) --e;
      text = text.substr(b, e - b);
    }
    return platform::kSOk;
  }

  std::int32_t GetNodeType(int& type) override {
    switch (Node()->type) {
      case XML_DOCUMENT_NODE: type = platform::kXmlNodeDocument; break;
      case XML_ELEMENT_NODE: type = platform::kXmlNodeElement; break;
      case XML_TEXT_NODE: type = platform::kXmlNodeText; break;
      case XML_CDATA_SECTION_NODE: type = 4; break;
      case XML_ENTITY_REF_NODE: type = 5; break;
      case XML_PI_NODE: type = platform::kXmlNodeProcessingInstruction; break;
      case XML_COMMENT_NODE: type = platform::kXmlNodeComment; break;
      case XML_DTD_NODE: type = platform::kXmlNodeDocumentType; break;
      default: return platform::kEFail;
    }
    return platform::kSOk;
  }

  std::int32_t GetNodeName(std::wstring& name) override {
    const xmlNodePtr n = Node();
    switch (n->type) {
      case XML_DOCUMENT_NODE: name = L"#document"; break;
      case XML_TEXT_NODE: name = L"#text"; break;
      case XML_CDATA_SECTION_NODE: name = L"#cdata-section"; break;
      case XML_COMMENT_NODE: name = L"#comment"; break;
      case XML_ELEMENT_NODE:
        name = n->ns && n->ns->prefix ? Wide(n->ns->prefix) + L":" + Wide(n->name) : Wide(n->name);
        break;
      default: name = Wide(n->name); break;
    }
    return platform::kSOk;
  }

  std::int32_t GetNodeValue(std::wstring& value) override {
    const xmlNodePtr n = Node();
    if (!HasValue(n)) {
      value.clear();
      return platform::kSFalse;  // null
    }
    value = Wide(n->content);
    return platform::kSOk;
  }

  std::int32_t GetChildNodes(std::vector<std::unique_ptr<platform::XmlNode>>& children) override {
    children.clear();
    const xmlNodePtr parent = Node();
    if (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE) return platform::kSOk;
    for (xmlNodePtr n = parent->children; n; n = n->next) children.push_back(std::make_unique<SimXmlNode>(state_, n));
    return platform::kSOk;
  }

 private:
  xmlNodePtr Node() const { return node_ ? node_ : state_->DocNode(); }

  static bool HasValue(xmlNodePtr n) {
    return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE ||
           n->type == XML_PI_NODE;
  }

  // What DOM parents take: the document one element, comments and instructions; an element
  // any node but a document.
  bool MayHold(xmlNodePtr parent, xmlNodePtr child) const {
    if (parent->type == XML_ELEMENT_NODE) return true;
    if (parent->type != XML_DOCUMENT_NODE) return false;
    if (child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE) return true;
    if (child->type != XML_ELEMENT_NODE) return false;
    for (xmlNodePtr n = parent->children; n; n = n->next)
      if (n->type == XML_ELEMENT_NODE && n != child) return false;  // one root only
    return true;
  }

  std::shared_ptr<DocState> state_;
  xmlNodePtr node_;
};

class SimXmlDocument : public platform::XmlDocument {
 public:
  explicit SimXmlDocument(std::shared_ptr<DocState> state) : state_(std::move(state)), self_(state_, nullptr) {}

  std::int32_t AppendChild(platform::XmlNode& child) override { return self_.AppendChild(child); }
  std::int32_t GetText(std::wstring& text) override { return self_.GetText(text); }
  std::int32_t GetNodeType(int& type) override { return self_.GetNodeType(type); }
  std::int32_t GetNodeName(std::wstring& name) override { return self_.GetNodeName(name); }
  std::int32_t GetNodeValue(std::wstring& value) override { return self_.GetNodeValue(value); }
  std::int32_t GetChildNodes(std::vector<std::unique_ptr<platform::XmlNode>>& c) override {
    return self_.GetChildNodes(c);
  }

  std::int32_t PutAsync(bool) override { return platform::kSOk; }
  std::int32_t PutResolveExternals(bool) override { return platform::kSOk; }  // nothing is ever fetched
  std::int32_t PutPreserveWhiteSpace(bool preserve) override {
    state_->preserveWhiteSpace = preserve;
    return platform::kSOk;
  }
  std::int32_t SetProhibitDtd(bool prohibit) override {
    state_->prohibitDtd = prohibit;
    return platform::kSOk;
  }

  std::int32_t LoadXml(const std::wstring& text, bool& loaded) override {
    if (auto fault = sim::InjectedFault("loadXML")) return fault->hresult;
    sim::XmlLoadSettings settings;
    settings.prohibitDtd = state_->prohibitDtd;
    settings.preserveWhiteSpace = state_->preserveWhiteSpace;
    sim::UniqueXmlDoc parsed = sim::ParseXml(platform::ToUtf8(text), settings);
    loaded = static_cast<bool>(parsed);
    if (!parsed) parsed = sim::NewXmlDoc();
    if (!parsed) return platform::kEOutOfMemory;
    state_->Replace(std::move(parsed));
    return loaded ? platform::kSOk : platform::kSFalse;
  }

  std::int32_t CreateElement(const std::wstring& name, std::unique_ptr<platform::XmlNode>& element) override {
    if (auto fault = sim::InjectedFault("createElement", name)) return fault->hresult;
    return Adopt(xmlNewDocNode(state_->doc.get(), nullptr, Utf8(platform::ToUtf8(name)), nullptr), element);
  }
  std::int32_t CreateTextNode(const std::wstring& text, std::unique_ptr<platform::XmlNode>& node) override {
    if (auto fault = sim::InjectedFault("createTextNode", text)) return fault->hresult;
    return Adopt(xmlNewDocText(state_->doc.get(), Utf8(platform::ToUtf8(text))), node);
  }
  std::int32_t CreateComment(const std::wstring& text, std::unique_ptr<platform::XmlNode>& node) override {
    if (auto fault = sim::InjectedFault("createComment", text)) return fault->hresult;
    return Adopt(xmlNewDocComment(state_->doc.get(), Utf8(platform::ToUtf8(text))), node);
  }
  std::int32_t CreateProcessingInstruction(const std::wstring& target, const std::wstring& data,
                                           std::unique_ptr<platform::XmlNode>& node) override {
    if (auto fault = sim::InjectedFault("createProcessingInstruction", target)) return fault->hresult;
    return Adopt(xmlNewDocPI(state_->doc.get(), Utf8(platform::ToUtf8(target)), Utf8(platform::ToUtf8(data))), node);
  }

  std::int32_t GetDocumentElement(std::unique_ptr<platform::XmlNode>& element) override {
    element.reset();
    xmlNodePtr root = xmlDocGetRootElement(state_->doc.get());
    if (!root) return platform::kSFalse;
    element = std::make_unique<SimXmlNode>(state_, root);
    return platform::kSOk;
  }

  std::int32_t GetXml(std::wstring& xml) override {
    if (auto fault = sim::InjectedFault("get_xml")) return fault->hresult;
    // The xml property ends every line with CR LF, inside text too; save writes LF as it is.
    std::string text;
    for (char c : Serialise()) {
      if (c == '\n') text += '\r';
      text += c;
    }
    xml = platform::FromUtf8(text);
    return platform::kSOk;
  }

  std::int32_t Save(const std::wstring& path) override {
    if (auto fault = sim::InjectedFault("save", path)) return fault->hresult;
    const std::string bytes = Serialise();
    platform::Handle file = platform::CreateFile(path, platform::kGenericWrite, 0, platform::kCreateAlways, 0);
    if (!platform::IsValidHandle(file)) return platform::HResultFromWin32(platform::GetLastError());
    std::uint32_t written = 0;
    const bool ok = platform::WriteFile(
        file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), &written);
    const std::uint32_t error = platform::GetLastError();
    platform::CloseHandle(file);
    return ok ? platform::kSOk : platform::HResultFromWin32(error);
  }

 private:
  std::int32_t Adopt(xmlNodePtr created, std::unique_ptr<platform::XmlNode>& out) {
    if (!created) return platform::kEOutOfMemory;
    LinkLast(state_->holder, created);
    out = std::make_unique<SimXmlNode>(state_, created);
    return platform::kSOk;
  }

  // Top-level nodes each followed by a line end, as MSXML writes them; inside the root,
  // exactly the tree.
  std::string Serialise() const {
    std::string out;
    for (xmlNodePtr n = state_->doc.get()->children; n; n = n->next) {
      sim::SerialiseXmlNode(n, out);
      out += '\n';
    }
    return out;
  }

  std::shared_ptr<DocState> state_;
  SimXmlNode self_;
};

}  // namespace

namespace platform {

std::int32_t CreateXmlDocument(std::unique_ptr<XmlDocument>& document) {
  if (auto fault = sim::InjectedFault("CoCreateInstance", L"DOMDocument60")) return fault->hresult;
  auto state = std::make_shared<DocState>();
  if (!state->doc || !state->holder) return kEOutOfMemory;
  document = std::make_unique<SimXmlDocument>(std::move(state));
  return kSOk;
}

}  // namespace platform
