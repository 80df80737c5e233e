#include "platform/sim/xml_parser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <mutex>

namespace sim {
namespace {

struct ParseState {
  const XmlLoadSettings* settings = nullptr;
  int depth = 0;
  bool refused = false;
};

ParseState& StateOf(void* ctx) { return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void Refuse(void* ctx) {
  StateOf(ctx).refused = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Called at "<!DOCTYPE", before a single declaration of the internal subset is read.
void OnDocumentType(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
  if (StateOf(ctx).settings->prohibitDtd) return Refuse(ctx);
  xmlSAX2InternalSubset(ctx, name, publicId, systemId);
}

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int namespaceCount,
                    const xmlChar** namespaces, int attributeCount, int defaultedCount, const xmlChar** attributes) {
  ParseState& state = StateOf(ctx);
  if (state.settings->maxElementDepth != 0 && ++state.depth > state.settings->maxElementDepth) return Refuse(ctx);
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                        attributes);
}

void OnEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  --StateOf(ctx).depth;
  xmlSAX2EndElementNs(ctx, localname, prefix, uri);
}

// Nothing outside the text is ever read, whatever a document refers to.
xmlParserInputPtr OnResolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBlankText(xmlNodePtr n) {
  if (n->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = n->content; p && *p; ++p)
    if (!IsXmlSpace(static_cast<char>(*p))) return false;
  return true;
}

// Walks the tree without recursion, dropping text nodes of white space only.
void DropBlankText(xmlDocPtr doc) {
  xmlNodePtr n = doc->children;
  while (n) {
    if (IsBlankText(n)) {
      xmlNodePtr next = n->next;
      xmlNodePtr parent = n->parent;
      xmlUnlinkNode(n);
      xmlFreeNode(n);
      if (next) {
        n = next;
        continue;
      }
      n = parent;
    } else if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n && n != reinterpret_cast<xmlNodePtr>(doc) && !n->next) n = n->parent;
    if (!n || n == reinterpret_cast<xmlNodePtr>(doc)) break;
    n = n->next;
  }
}

// The declaration's text as written, when the document starts with one.
bool DeclarationData(std::string_view utf8, std::string& data) {
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
  if (!utf8.starts_with("<?xml") || utf8.size() < 6 || !IsXmlSpace(utf8[5])) return false;
  const std::size_t end = utf8.find("?>");
  if (end == std::string_view::npos) return false;
  std::size_t b = 5, e = end;
  while (b < e && IsXmlSpace(utf8[b])) ++b;
  while (e > b && IsXmlSpace(utf8[e - 1])) --e;
  data.assign(utf8.substr(b, e - b));
  return true;
}

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

UniqueXmlDoc NewXmlDoc() {
  InitialiseOnce();
  return UniqueXmlDoc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
}

UniqueXmlDoc ParseXml(std::string_view utf8, const XmlLoadSettings& settings) {
  InitialiseOnce();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return {};
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return {};
  ParseState state{&settings};
  ctxt->_private = &state;
  ctxt->sax->internalSubset = OnDocumentType;
  ctxt->sax->startElementNs = OnStartElement;
  ctxt->sax->endElementNs = OnEndElement;
  ctxt->sax->resolveEntity = OnResolveEntity;
  // No XML_PARSE_NOENT (entities stay unexpanded), no XML_PARSE_DTDLOAD, no XML_PARSE_HUGE
  // (libxml2 keeps its own limits too); the text is already Unicode, so it is read as UTF-8
  // whatever its declaration names.
  const int options = XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  UniqueXmlDoc doc(xmlCtxtReadMemory(ctxt, utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", options));
  const bool wellFormed = ctxt->wellFormed && ctxt->nsWellFormed && !state.refused;
  xmlFreeParserCtxt(ctxt);
  if (!doc || !wellFormed || !xmlDocGetRootElement(doc.get())) return {};

  if (!settings.preserveWhiteSpace) DropBlankText(doc.get());
  std::string data;
  if (DeclarationData(utf8, data)) {
    xmlNodePtr declaration =
        xmlNewDocPI(doc.get(), reinterpret_cast<const xmlChar*>("xml"), reinterpret_cast<const xmlChar*>(data.c_str()));
    if (!declaration) return {};
    xmlAddPrevSibling(doc.get()->children, declaration);
  }
  return doc;
}

}  // namespace sim
