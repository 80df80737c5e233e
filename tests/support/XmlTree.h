#pragma once
// What a serialised document holds, read back through the build's own DOM with white space
// kept: the nodes below the document and below its root, with line ends normalised, so that
// documents from different serialisers compare by content, not by bytes.
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/xml_dom.h"

namespace xmltree {

struct Node {
  int type = 0;
  std::wstring name;
  std::wstring value;  // text and comment: the data; instruction: the data with " for '; element: its text
  bool operator==(const Node&) const = default;
};

struct Tree {
  bool loaded = false;
  std::vector<Node> top;   // children of the document node
  std::vector<Node> root;  // children of the root element
};

inline std::wstring Normalise(std::wstring s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n') continue;
    out.push_back(s[i] == L'\'' ? L'"' : s[i]);
  }
  return out;
}

inline Node Describe(platform::XmlNode& n) {
  Node d;
  n.GetNodeType(d.type);
  n.GetNodeName(d.name);
  if (d.type == platform::kXmlNodeElement)
    n.GetText(d.value);
  else
    n.GetNodeValue(d.value);
  d.value = Normalise(d.value);
  return d;
}

inline Tree Read(const std::wstring& text) {
  Tree tree;
  std::unique_ptr<platform::XmlDocument> doc;
  if (platform::Failed(platform::CreateXmlDocument(doc))) return tree;
  doc->PutAsync(false);
  doc->PutPreserveWhiteSpace(true);
  doc->LoadXml(text, tree.loaded);
  std::vector<std::unique_ptr<platform::XmlNode>> children;
  doc->GetChildNodes(children);
  for (auto& c : children) tree.top.push_back(Describe(*c));
  std::unique_ptr<platform::XmlNode> root;
  if (doc->GetDocumentElement(root) == 0 && root) {
    children.clear();
    root->GetChildNodes(children);
    for (auto& c : children) tree.root.push_back(Describe(*c));
  }
  return tree;
}

}  // namespace xmltree
