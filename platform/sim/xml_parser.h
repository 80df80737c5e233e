#pragma once
// loadXML's parser on the simulated machine: libxml2 held to what MSXML 6 accepts. A text is
// loaded only when it is a well-formed XML 1.0 document with well-formed namespaces, nests
// elements no deeper than MaxElementDepth, and carries no document type declaration while
// ProhibitDTD is set. Nothing is ever fetched and no entity is ever expanded.
#include <libxml/tree.h>

#include <string_view>

#include "platform/unique_handle.h"

namespace sim {

// MSXML 6's default MaxElementDepth: a document nesting this deep loads, one level more does not.
inline constexpr int kXmlMaxElementDepth = 256;

struct XmlLoadSettings {
  bool prohibitDtd = true;  // MSXML 6's default
  bool preserveWhiteSpace = false;
  int maxElementDepth = kXmlMaxElementDepth;
};

inline bool IsXmlDoc(xmlDocPtr doc) { return doc != nullptr; }
inline void FreeXmlDoc(xmlDocPtr doc) { xmlFreeDoc(doc); }
using UniqueXmlDoc = platform::UniqueAny<xmlDocPtr, &FreeXmlDoc, &IsXmlDoc>;

// The document `utf8` holds, or none when MSXML 6 would refuse it. Without preserveWhiteSpace,
// text nodes of white space only are dropped. The XML declaration, which libxml2 keeps as
// document properties only, becomes the processing instruction "xml" MSXML shows. Names and
// texts are allocated per node (no dictionary), so nodes may move between documents.
UniqueXmlDoc ParseXml(std::string_view utf8, const XmlLoadSettings& settings);

// An empty document whose nodes own their names and texts, as ParseXml's do.
UniqueXmlDoc NewXmlDoc();

}  // namespace sim
