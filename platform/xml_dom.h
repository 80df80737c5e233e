#pragma once
// The XML DOM: an MSXML 6 document (CLSID_DOMDocument60, IXMLDOMDocument2) on Windows, a
// libxml2 document on the simulated machine. Methods mirror the DOM calls one for one and
// return their HRESULTs; node references are owned by the caller.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// DOMNodeType values.
inline constexpr int kXmlNodeElement = 1;
inline constexpr int kXmlNodeText = 3;
inline constexpr int kXmlNodeProcessingInstruction = 7;
inline constexpr int kXmlNodeComment = 8;
inline constexpr int kXmlNodeDocument = 9;
inline constexpr int kXmlNodeDocumentType = 10;

class XmlNode {
 public:
  virtual ~XmlNode() = default;
  // appendChild; the returned reference is released here.
  virtual std::int32_t AppendChild(XmlNode& child) = 0;
  // get_text: the concatenated text below the node (S_OK), or S_FALSE when it has none.
  virtual std::int32_t GetText(std::wstring& text) = 0;
  virtual std::int32_t GetNodeType(int& type) = 0;
  virtual std::int32_t GetNodeName(std::wstring& name) = 0;
  // get_nodeValue as text: a text node's text, a comment's or processing instruction's data.
  virtual std::int32_t GetNodeValue(std::wstring& value) = 0;
  // The child nodes in document order (walked with firstChild / nextSibling).
  virtual std::int32_t GetChildNodes(std::vector<std::unique_ptr<XmlNode>>& children) = 0;
};

class XmlDocument : public XmlNode {
 public:
  virtual std::int32_t PutAsync(bool async) = 0;
  virtual std::int32_t PutResolveExternals(bool resolve) = 0;
  virtual std::int32_t PutPreserveWhiteSpace(bool preserve) = 0;
  // setProperty("ProhibitDTD", flag).
  virtual std::int32_t SetProhibitDtd(bool prohibit) = 0;
  // loadXML: the HRESULT, and in `loaded` whether the text was well-formed. A text that is
  // not leaves an empty document.
  virtual std::int32_t LoadXml(const std::wstring& text, bool& loaded) = 0;
  virtual std::int32_t CreateElement(const std::wstring& name, std::unique_ptr<XmlNode>& element) = 0;
  virtual std::int32_t CreateTextNode(const std::wstring& text, std::unique_ptr<XmlNode>& node) = 0;
  virtual std::int32_t CreateComment(const std::wstring& text, std::unique_ptr<XmlNode>& node) = 0;
  virtual std::int32_t CreateProcessingInstruction(const std::wstring& target, const std::wstring& data,
                                                   std::unique_ptr<XmlNode>& node) = 0;
  // get_documentElement: S_FALSE and no node when the document is empty.
  virtual std::int32_t GetDocumentElement(std::unique_ptr<XmlNode>& element) = 0;
  // get_xml: the serialised document.
  virtual std::int32_t GetXml(std::wstring& xml) = 0;
  // save(path): writes the document to a file.
  virtual std::int32_t Save(const std::wstring& path) = 0;
};

// CoCreateInstance(CLSID_DOMDocument60, null, CLSCTX_ALL, IID_IXMLDOMDocument2).
std::int32_t CreateXmlDocument(std::unique_ptr<XmlDocument>& document);

}  // namespace platform
