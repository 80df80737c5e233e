// The XML DOM on Windows: MSXML 6. mingw-w64's msxml2.h declares the DOM interfaces (their
// identifiers and vtables are the same in every MSXML version); the MSXML 6 class identifier
// comes from msxml6.h, which mingw-w64 lacks, so it is declared here from its published value.
#include "platform/win32/windows_clean.h"

#include <msxml2.h>
#include <objbase.h>

#include "platform/win32/com_ptr.h"
#include "platform/win32/undef_sdk_names.h"
#include "platform/types.h"
#include "platform/xml_dom.h"

namespace {

using platform::win32::ComPtr;
using platform::win32::UniqueBstr;
using platform::win32::UniqueVariant;

// CLSID_DOMDocument60 {88D96A05-F192-11D4-A65F-0040963251E5}
constexpr CLSID kClsidDomDocument60 = {0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
// IID_IXMLDOMDocument2 {2933BF95-7B36-11D2-B20E-00C04F983E60}
constexpr IID kIidXmlDomDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// GetNodeType hands MSXML's number to the caller as an int, so the portable constants must match
// it.
static_assert(platform::kXmlNodeElement == NODE_ELEMENT && platform::kXmlNodeText == NODE_TEXT);
static_assert(platform::kXmlNodeProcessingInstruction == NODE_PROCESSING_INSTRUCTION);
static_assert(platform::kXmlNodeComment == NODE_COMMENT && platform::kXmlNodeDocument == NODE_DOCUMENT);
static_assert(platform::kXmlNodeDocumentType == NODE_DOCUMENT_TYPE);

// Callers run the getter inside the argument list. Since b is a reference, it is already filled
// when the body reads it. On failure out keeps its old text.
std::int32_t TakeText(HRESULT hr, UniqueBstr& b, std::wstring& out) {
  if (SUCCEEDED(hr)) out = b.str();
  return hr;
}

// Wraps one node of an MSXML tree. Several wrappers can point to the same node, and destroying a
// wrapper drops only its reference; the node stays in the tree.
class MsxmlNode : public platform::XmlNode {
 public:
  explicit MsxmlNode(ComPtr<IXMLDOMNode> node) : node_(std::move(node)) {}

  std::int32_t AppendChild(platform::XmlNode& child) override {
    // Only a wrapper from this implementation carries an MSXML node to append.
    auto* c = dynamic_cast<MsxmlNode*>(&child);
    if (!c) return E_INVALIDARG;
    ComPtr<IXMLDOMNode> appended;
    // A node that already has a parent is moved, not copied, so child still refers to the node in
    // its new place. MSXML returns the same node once more, and appended takes that extra
    // reference.
    return node_->appendChild(c->node_.get(), appended.put());
  }
  // For an element this is the joined text of all its descendants, not only of its direct text
  // nodes.
  std::int32_t GetText(std::wstring& text) override {
    UniqueBstr b;
    return TakeText(node_->get_text(b.put()), b, text);
  }
  std::int32_t GetNodeType(int& type) override {
    DOMNodeType t = NODE_INVALID;
    const HRESULT hr = node_->get_nodeType(&t);
    if (SUCCEEDED(hr)) type = static_cast<int>(t);
    return hr;
  }
  std::int32_t GetNodeName(std::wstring& name) override {
    UniqueBstr b;
    return TakeText(node_->get_nodeName(b.put()), b, name);
  }
  std::int32_t GetNodeValue(std::wstring& value) override {
    UniqueVariant v;
    const HRESULT hr = node_->get_nodeValue(v.put());
    // Cleared on failure too. An element has no value of its own: MSXML then gives a null VARIANT,
    // not a string, and the caller sees empty text with a success code.
    value.clear();
    // The length comes from the BSTR itself, so the copy does not stop at an embedded null
    // character.
    if (SUCCEEDED(hr) && v.get()->vt == VT_BSTR && v.get()->bstrVal)
      value.assign(v.get()->bstrVal, ::SysStringLen(v.get()->bstrVal));
    return hr;
  }
  std::int32_t GetChildNodes(std::vector<std::unique_ptr<platform::XmlNode>>& children) override {
    children.clear();
    ComPtr<IXMLDOMNode> n;
    HRESULT hr = node_->get_firstChild(n.put());
    // MSXML reports a missing child or sibling with S_FALSE, which SUCCEEDED would accept, so the
    // loop tests for S_OK exactly.
    while (hr == S_OK && n) {
      ComPtr<IXMLDOMNode> next;
      // Must come before the push_back, which moves n into the wrapper and leaves it empty. With
      // children A and B, the first pass fetches B and stores A; the second gets S_FALSE and
      // stores B, and the loop ends.
      hr = n->get_nextSibling(next.put());
      children.push_back(std::make_unique<MsxmlNode>(std::move(n)));
      n = std::move(next);
    }
    // Turns the S_FALSE of a normal end into S_OK. After a failure partway, children still holds
    // the nodes found so far.
    return FAILED(hr) ? hr : S_OK;
  }

 protected:
  ComPtr<IXMLDOMNode> node_;
};

// Gets the general node interface of a newly created or fetched object, since MsxmlNode works with
// that one alone. Null means the query failed, which the callers report as E_NOINTERFACE.
template <typename T>
std::unique_ptr<platform::XmlNode> Wrap(ComPtr<T>& created) {
  ComPtr<IXMLDOMNode> node;
  if (FAILED(created->QueryInterface(IID_IXMLDOMNode, node.put_void()))) return nullptr;
  return std::make_unique<MsxmlNode>(std::move(node));
}

// A document is also a node, so this holds two pointers to one MSXML object: doc_ for document
// calls and self_ for the XmlNode methods, which are forwarded. Set the parsing options before
// LoadXml, because they do not change a tree that is already parsed.
class MsxmlDocument : public platform::XmlDocument {
 public:
  explicit MsxmlDocument(ComPtr<IXMLDOMDocument2> doc) : doc_(std::move(doc)), self_(AsNode(doc_)) {}

  std::int32_t AppendChild(platform::XmlNode& child) override { return self_.AppendChild(child); }
  std::int32_t GetText(std::wstring& text) override { return self_.GetText(text); }
  std::int32_t GetNodeType(int& type) override { return self_.GetNodeType(type); }
  std::int32_t GetNodeName(std::wstring& name) override { return self_.GetNodeName(name); }
  std::int32_t GetNodeValue(std::wstring& value) override { return self_.GetNodeValue(value); }
  std::int32_t GetChildNodes(std::vector<std::unique_ptr<platform::XmlNode>>& c) override {
    return self_.GetChildNodes(c);
  }

  // VARIANT_TRUE is -1, not 1, so a bool has to be mapped here and in the setters below, not just
  // cast.
  std::int32_t PutAsync(bool async) override { return doc_->put_async(async ? VARIANT_TRUE : VARIANT_FALSE); }
  std::int32_t PutResolveExternals(bool resolve) override {
    return doc_->put_resolveExternals(resolve ? VARIANT_TRUE : VARIANT_FALSE);
  }
  std::int32_t PutPreserveWhiteSpace(bool preserve) override {
    return doc_->put_preserveWhiteSpace(preserve ? VARIANT_TRUE : VARIANT_FALSE);
  }
  std::int32_t SetProhibitDtd(bool prohibit) override {
    UniqueBstr name(L"ProhibitDTD");
    if (!name.get()) return E_OUTOFMEMORY;
    // A VT_BOOL value owns no memory, so this VARIANT needs no clearing.
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = prohibit ? VARIANT_TRUE : VARIANT_FALSE;
    return doc_->setProperty(name.get(), v);
  }
  // Malformed XML is not a failure code: MSXML returns S_FALSE and loaded becomes false. Callers
  // must therefore check loaded as well as the result.
  std::int32_t LoadXml(const std::wstring& text, bool& loaded) override {
    UniqueBstr b(text);
    if (!b.ok_for(text)) return E_OUTOFMEMORY;
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = doc_->loadXML(b.get(), &ok);
    loaded = ok == VARIANT_TRUE;
    return hr;
  }
  // The new element belongs to the document but has no place in the tree until AppendChild puts it
  // there. The same holds for the nodes made by the three methods below.
  std::int32_t CreateElement(const std::wstring& name, std::unique_ptr<platform::XmlNode>& element) override {
    UniqueBstr b(name);
    if (!b.ok_for(name)) return E_OUTOFMEMORY;
    ComPtr<IXMLDOMElement> created;
    const HRESULT hr = doc_->createElement(b.get(), created.put());
    if (FAILED(hr)) return hr;
    element = Wrap(created);
    return element ? hr : E_NOINTERFACE;
  }
  std::int32_t CreateTextNode(const std::wstring& text, std::unique_ptr<platform::XmlNode>& node) override {
    UniqueBstr b(text);
    if (!b.ok_for(text)) return E_OUTOFMEMORY;
    ComPtr<IXMLDOMText> created;
    const HRESULT hr = doc_->createTextNode(b.get(), created.put());
    if (FAILED(hr)) return hr;
    node = Wrap(created);
    return node ? hr : E_NOINTERFACE;
  }
  std::int32_t CreateComment(const std::wstring& text, std::unique_ptr<platform::XmlNode>& node) override {
    UniqueBstr b(text);
    if (!b.ok_for(text)) return E_OUTOFMEMORY;
    ComPtr<IXMLDOMComment> created;
    const HRESULT hr = doc_->createComment(b.get(), created.put());
    if (FAILED(hr)) return hr;
    node = Wrap(created);
    return node ? hr : E_NOINTERFACE;
  }
  // Also makes the XML declaration: target xml with data version="1.0" gives <?xml
  // version="1.0"?>.
  std::int32_t CreateProcessingInstruction(const std::wstring& target, const std::wstring& data,
                                           std::unique_ptr<platform::XmlNode>& node) override {
    UniqueBstr t(target), d(data);
    if (!t.ok_for(target) || !d.ok_for(data)) return E_OUTOFMEMORY;
    ComPtr<IXMLDOMProcessingInstruction> created;
    const HRESULT hr = doc_->createProcessingInstruction(t.get(), d.get(), created.put());
    if (FAILED(hr)) return hr;
    node = Wrap(created);
    return node ? hr : E_NOINTERFACE;
  }
  std::int32_t GetDocumentElement(std::unique_ptr<platform::XmlNode>& element) override {
    element.reset();
    ComPtr<IXMLDOMElement> root;
    const HRESULT hr = doc_->get_documentElement(root.put());
    // A document without a root element, such as a new one, gives S_FALSE and a null element,
    // which differs from a real error.
    if (hr != S_OK || !root) return FAILED(hr) ? hr : S_FALSE;
    element = Wrap(root);
    return element ? S_OK : E_NOINTERFACE;
  }
  std::int32_t GetXml(std::wstring& xml) override {
    UniqueBstr b;
    return TakeText(doc_->get_xml(b.put()), b, xml);
  }
  // MSXML writes the file in the encoding named by the XML declaration, or in UTF-8 if there is
  // none.
  std::int32_t Save(const std::wstring& path) override {
    VARIANT destination;
    ::VariantInit(&destination);
    // save takes a VARIANT, and a string in it means a file name. The BSTR belongs to this
    // VARIANT, so VariantClear must run after save, whether or not it succeeded.
    destination.vt = VT_BSTR;
    destination.bstrVal = ::SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    if (!destination.bstrVal) return E_OUTOFMEMORY;
    const HRESULT hr = doc_->save(destination);
    ::VariantClear(&destination);
    return hr;
  }

 private:
  // Static because it runs while the constructor is still initialising members, so it uses only
  // its argument.
  static ComPtr<IXMLDOMNode> AsNode(const ComPtr<IXMLDOMDocument2>& doc) {
    ComPtr<IXMLDOMNode> node;
    doc->QueryInterface(IID_IXMLDOMNode, node.put_void());
    return node;
  }

  // Must stay declared before self_: members are initialised in this order, and self_ is built
  // from doc_.
  ComPtr<IXMLDOMDocument2> doc_;
  MsxmlNode self_;
};

}  // namespace

namespace platform {

// Needs COM initialised on the calling thread. It asks for IXMLDOMDocument2 because setProperty,
// which SetProhibitDtd uses, is not in the older document interface. On failure document is
// unchanged.
std::int32_t CreateXmlDocument(std::unique_ptr<XmlDocument>& document) {
  ComPtr<IXMLDOMDocument2> doc;
  const HRESULT hr = ::CoCreateInstance(kClsidDomDocument60, nullptr, CLSCTX_ALL, kIidXmlDomDocument2, doc.put_void());
  if (FAILED(hr)) return hr;
  document = std::make_unique<MsxmlDocument>(std::move(doc));
  return hr;
}

}  // namespace platform
