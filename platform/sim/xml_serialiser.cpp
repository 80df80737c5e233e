#include "platform/sim/xml_serialiser.h"

namespace sim {
namespace {

const char* Text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

void Escaped(const xmlChar* s, bool attribute, std::string& out) {
  for (const char* p = Text(s); *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += attribute ? ">" : "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default: out += *p; break;
    }
  }
}

void QualifiedName(xmlNodePtr n, std::string& out) {
  if (n->ns && n->ns->prefix) {
    out += Text(n->ns->prefix);
    out += ':';
  }
  out += Text(n->name);
}

void StartTag(xmlNodePtr n, std::string& out) {
  out += '<';
  QualifiedName(n, out);
  for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
    out += ns->prefix ? std::string(" xmlns:") + Text(ns->prefix) : std::string(" xmlns");
    out += "=\"";
    Escaped(ns->href, true, out);
    out += '"';
  }
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    out += ' ';
    QualifiedName(reinterpret_cast<xmlNodePtr>(a), out);
    out += "=\"";
    for (xmlNodePtr v = a->children; v; v = v->next) {
      if (v->type == XML_ENTITY_REF_NODE) {
        out += '&';
        out += Text(v->name);
        out += ';';
      } else {
        Escaped(v->content, true, out);
      }
    }
    out += '"';
  }
  out += n->children ? ">" : "/>";
}

void Leaf(xmlNodePtr n, std::string& out) {
  switch (n->type) {
    case XML_TEXT_NODE: Escaped(n->content, false, out); break;
    case XML_CDATA_SECTION_NODE: out += std::string("<![CDATA[") + Text(n->content) + "]]>"; break;
    case XML_COMMENT_NODE: out += std::string("<!--") + Text(n->content) + "-->"; break;
    case XML_PI_NODE:
      out += std::string("<?") + Text(n->name);
      if (n->content && *n->content) out += std::string(" ") + Text(n->content);
      out += "?>";
      break;
    case XML_ENTITY_REF_NODE: out += std::string("&") + Text(n->name) + ";"; break;
    case XML_DTD_NODE: out += std::string("<!DOCTYPE ") + Text(n->name) + ">"; break;
    default: break;
  }
}

}  // namespace

void SerialiseXmlNode(xmlNodePtr node, std::string& out) {
  xmlNodePtr n = node;
  while (n) {
    if (n->type == XML_ELEMENT_NODE) {
      StartTag(n, out);
      if (n->children) {
        n = n->children;
        continue;
      }
    } else {
      Leaf(n, out);
    }
    // Close every element whose last child is done, up to the node the walk started from.
    while (n != node && !n->next) {
      n = n->parent;
      out += "</";
      QualifiedName(n, out);
      out += '>';
    }
    if (n == node) break;
    n = n->next;
  }
}

}  // namespace sim
