#pragma once
// The DOM steps the printer-information writer is built from. Each traces its own failing
// DOM call; CreateElement and AppendChild throw hr_error, the others return the HRESULT.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/xml_dom.h"

namespace xmlhelpers {

void CreateElement(platform::XmlDocument& document, const std::wstring& name, std::unique_ptr<platform::XmlNode>& element);
void AppendChild(platform::XmlNode& child, platform::XmlNode& parent);
std::int32_t AddProcessingInstruction(platform::XmlDocument& document, const std::wstring& target, const std::wstring& data);
std::int32_t AddComment(platform::XmlDocument& document, const std::wstring& text);
std::int32_t AddTextNode(platform::XmlDocument& document, const std::wstring& text, platform::XmlNode& parent);
// Appends `indent` and then a new element `name` to `parent`; hands the element to
// `element` when given, else lets it go.
std::int32_t CreateChildElement(platform::XmlDocument& document, const std::wstring& name, const std::wstring& indent,
                                platform::XmlNode& parent, std::unique_ptr<platform::XmlNode>* element);

}  // namespace xmlhelpers
