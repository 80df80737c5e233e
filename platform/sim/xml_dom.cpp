// The XML DOM of the simulated machine, on pugixml. It behaves as MSXML 6 does where the
// system can tell: loadXML returns S_FALSE and leaves an empty document for a text that is
// not well-formed (or carries a DTD while ProhibitDTD is set), created nodes float free until
// appended, get_text concatenates the text below a node. pugixml never expands DTD entities
// and never fetches anything.
//
// pugixml keeps every node inside its document, so nodes not yet appended live under a hidden
// holder element that no DOM call shows.
#include <pugixml.hpp>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/unique_handle.h"
#include "platform/sim/machine.h"
#include "platform/text.h"
#include "platform/types.h"
#include "platform/xml_dom.h"

namespace {

constexpr char kHolderName[] = "#unattached";

struct DocState {
  pugi::xml_document doc;
  pugi::xml_node holder;
  bool preserveWhiteSpace = false;
  bool prohibitDtd = true;  // MSXML 6's default

  DocState() { holder = doc.prepend_child(kHolderName); }
  bool IsHolder(const pugi::xml_node& n) const { return n == holder; }
};

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

class SimXmlNode : public platform::XmlNode {
 public:
  SimXmlNode(std::shared_ptr<DocState> state, pugi::xml_node node) : state_(std::move(state)), node_(node) {}

  std::int32_t AppendChild(platform::XmlNode& child) override {
    if (auto fault = sim::InjectedFault("appendChild")) return fault->hresult;
    auto* simChild = dynamic_cast<SimXmlNode*>(&child);
    if (!simChild || simChild->state_ != state_) return platform::kEInvalidArg;
    if (node_.type() == pugi::node_document && simChild->node_.type() == pugi::node_element) {
      for (auto n = node_.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && !state_->IsHolder(n)) return platform::kEFail;  // one root only
    }
    pugi::xml_node moved = node_.append_move(simChild->node_);
    if (!moved) return platform::kEFail;
    simChild->node_ = moved;
    return platform::kSOk;
  }

  std::int32_t GetText(std::wstring& text) override {
    if (auto fault = sim::InjectedFault("get_text")) return fault->hresult;
    std::string utf8;
    switch (node_.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
      case pugi::node_comment:
      case pugi::node_pi:
        utf8 = node_.value();
        break;
      default:
        // Every text below the node, in document order, without recursion (documents nest deep).
        for (pugi::xml_node n = node_.first_child(); n;) {
          if (!state_->IsHolder(n)) {
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) utf8 += n.value();
            if (n.type() == pugi::node_element && n.first_child()) {
              n = n.first_child();
              continue;
            }
          }
          while (n != node_ && !n.next_sibling()) n = n.parent();
          if (n == node_) break;
          n = n.next_sibling();
        }
        break;
    }
    text = platform::FromUtf8(utf8);
    if (!state_->preserveWhiteSpace) {
      std::size_t b = 0, e = text.size();
      while (b < e && IsXmlSpace(text[b])) ++b;
      while (e > b && IsXmlSpace(text[e - 1])) --e;
      text = text.substr(b, e - b);
    }
    return platform::kSOk;
  }

  std::int32_t GetNodeType(int& type) override {
    switch (node_.type()) {
      case pugi::node_document: type = platform::kXmlNodeDocument; break;
      case pugi::node_element: type = platform::kXmlNodeElement; break;
      case pugi::node_pcdata: type = platform::kXmlNodeText; break;
      case pugi::node_cdata: type = 4; break;
      case pugi::node_comment: type = platform::kXmlNodeComment; break;
      case pugi::node_pi:
      case pugi::node_declaration: type = platform::kXmlNodeProcessingInstruction; break;
      case pugi::node_doctype: type = platform::kXmlNodeDocumentType; break;
      default: return platform::kEFail;
    }
    return platform::kSOk;
  }

  std::int32_t GetNodeName(std::wstring& name) override {
    switch (node_.type()) {
      case pugi::node_document: name = L"#document"; break;
      case pugi::node_pcdata: name = L"#text"; break;
      case pugi::node_cdata: name = L"#cdata-section"; break;
      case pugi::node_comment: name = L"#comment"; break;
      default: name = platform::FromUtf8(node_.name()); break;
    }
    return platform::kSOk;
  }

  std::int32_t GetNodeValue(std::wstring& value) override {
    if (node_.type() == pugi::node_declaration) {
      std::string data;
      for (auto a : node_.attributes()) {
        if (!data.empty()) data += ' ';
        data += std::string(a.name()) + "=\"" + a.value() + "\"";
      }
      value = platform::FromUtf8(data);
      return platform::kSOk;
    }
    if (node_.type() == pugi::node_element || node_.type() == pugi::node_document) {
      value.clear();
      return platform::kSFalse;  // null
    }
    value = platform::FromUtf8(node_.value());
    return platform::kSOk;
  }

  std::int32_t GetChildNodes(std::vector<std::unique_ptr<platform::XmlNode>>& children) override {
    children.clear();
    for (auto n = node_.first_child(); n; n = n.next_sibling())
      if (!state_->IsHolder(n)) children.push_back(std::make_unique<SimXmlNode>(state_, n));
    return platform::kSOk;
  }

 protected:
  std::shared_ptr<DocState> state_;
  pugi::xml_node node_;
};

class SimXmlDocument : public platform::XmlDocument {
 public:
  SimXmlDocument() : state_(std::make_shared<DocState>()), self_(state_, state_->doc) {}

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
    loaded = false;
    const std::string utf8 = platform::ToUtf8(text);
    unsigned flags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                     pugi::parse_doctype;
    if (state_->preserveWhiteSpace) flags |= pugi::parse_ws_pcdata;
    const pugi::xml_parse_result result = state_->doc.load_buffer(utf8.data(), utf8.size(), flags, pugi::encoding_utf8);
    bool ok = static_cast<bool>(result);
    int elements = 0;
    for (auto n = state_->doc.first_child(); ok && n; n = n.next_sibling()) {
      switch (n.type()) {
        case pugi::node_element: ++elements; break;
        case pugi::node_doctype: ok = !state_->prohibitDtd; break;
        case pugi::node_pcdata:
        case pugi::node_cdata: ok = false; break;  // text outside the root element
        default: break;
      }
    }
    ok = ok && elements == 1;
    if (!ok) state_->doc.reset();
    state_->holder = state_->doc.prepend_child(kHolderName);
    loaded = ok;
    return ok ? platform::kSOk : platform::kSFalse;
  }

  std::int32_t CreateElement(const std::wstring& name, std::unique_ptr<platform::XmlNode>& element) override {
    if (auto fault = sim::InjectedFault("createElement", name)) return fault->hresult;
    return Create(pugi::node_element, name, {}, element);
  }
  std::int32_t CreateTextNode(const std::wstring& text, std::unique_ptr<platform::XmlNode>& node) override {
    if (auto fault = sim::InjectedFault("createTextNode", text)) return fault->hresult;
    return Create(pugi::node_pcdata, {}, text, node);
  }
  std::int32_t CreateComment(const std::wstring& text, std::unique_ptr<platform::XmlNode>& node) override {
    if (auto fault = sim::InjectedFault("createComment", text)) return fault->hresult;
    return Create(pugi::node_comment, {}, text, node);
  }
  std::int32_t CreateProcessingInstruction(const std::wstring& target, const std::wstring& data,
                                           std::unique_ptr<platform::XmlNode>& node) override {
    if (auto fault = sim::InjectedFault("createProcessingInstruction", target)) return fault->hresult;
    return Create(pugi::node_pi, target, data, node);
  }

  std::int32_t GetDocumentElement(std::unique_ptr<platform::XmlNode>& element) override {
    element.reset();
    for (auto n = state_->doc.first_child(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_element && !state_->IsHolder(n)) {
        element = std::make_unique<SimXmlNode>(state_, n);
        return platform::kSOk;
      }
    }
    return platform::kSFalse;
  }

  std::int32_t GetXml(std::wstring& xml) override {
    if (auto fault = sim::InjectedFault("get_xml")) return fault->hresult;
    xml = platform::FromUtf8(Serialise());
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
  std::int32_t Create(pugi::xml_node_type type, const std::wstring& name, const std::wstring& value,
                      std::unique_ptr<platform::XmlNode>& out) {
    pugi::xml_node n = state_->holder.append_child(type);
    if (!n) return platform::kEOutOfMemory;
    if (!name.empty()) n.set_name(platform::ToUtf8(name).c_str());
    if (!value.empty()) n.set_value(platform::ToUtf8(value).c_str());
    out = std::make_unique<SimXmlNode>(state_, n);
    return platform::kSOk;
  }

  // Top-level nodes one per line, as MSXML writes them; inside the root, exactly the tree.
  std::string Serialise() const {
    StringWriter writer;
    for (auto n = state_->doc.first_child(); n; n = n.next_sibling()) {
      if (state_->IsHolder(n)) continue;
      n.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
      writer.out += "\n";
    }
    return writer.out;
  }

  std::shared_ptr<DocState> state_;
  SimXmlNode self_;
};

}  // namespace

namespace platform {

std::int32_t CreateXmlDocument(std::unique_ptr<XmlDocument>& document) {
  if (auto fault = sim::InjectedFault("CoCreateInstance", L"DOMDocument60")) return fault->hresult;
  document = std::make_unique<SimXmlDocument>();
  return kSOk;
}

}  // namespace platform
