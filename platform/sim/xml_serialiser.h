#pragma once
// The markup MSXML's xml property and save write for a node of the simulated DOM: the tree
// exactly as it stands (no indentation added), "&", "<" and ">" escaped in text.
#include <libxml/tree.h>

#include <string>

namespace sim {

// Appends the markup of `node` and everything below it, without recursion.
void SerialiseXmlNode(xmlNodePtr node, std::string& out);

}  // namespace sim
