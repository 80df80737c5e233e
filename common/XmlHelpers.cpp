/*
 * Wraps single DOM calls so that each failure is traced where it happens and again at each level
 * it passes through. Two primitives throw hr_error; the functions built on them run their bodies
 * inside RunWithHandler and report an HRESULT instead. New nodes go in after the parent's existing
 * children, so the order of calls is the order of the document.
 */
#include "common/XmlHelpers.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "common/ErrorConvention.h"

namespace xmlhelpers {

void CreateElement(platform::XmlDocument& document, const std::wstring& name, std::unique_ptr<platform::XmlNode>& element) {
  const std::int32_t hr = document.CreateElement(name, element);
  if (platform::Failed(hr)) {
    TRACE_EVENT(Xml, 10, name, hr);
    throw hr_error{hr};
  }
}

// Takes the child first and the parent second, the reverse of how the DOM call reads.
void AppendChild(platform::XmlNode& child, platform::XmlNode& parent) {
  const std::int32_t hr = parent.AppendChild(child);
  if (platform::Failed(hr)) {
    TRACE_EVENT(Xml, 18, hr);
    throw hr_error{hr};
  }
}

std::int32_t AddProcessingInstruction(platform::XmlDocument& document, const std::wstring& target, const std::wstring& data) {
  const std::int32_t result = RunWithHandler([&] {
    std::unique_ptr<platform::XmlNode> instruction;
    const std::int32_t hr = document.CreateProcessingInstruction(target, data, instruction);
    if (platform::Failed(hr)) {
      TRACE_EVENT(Xml, 11, hr);
      return hr;
    }
    try {
      // The document itself is the parent, so the instruction lands at top level; one that belongs
      // before the root must be added before the root is.
      AppendChild(*instruction, document);
    } catch (const hr_error& e) {
      TRACE_EVENT(Xml, 12, e.hr);
      // Rethrown so that RunWithHandler supplies the result; a failed append thus leaves events
      // 18, 12 and 13.
      throw;
    }
    return platform::kSOk;
  });
  if (platform::Failed(result)) TRACE_EVENT(Xml, 13, result);
  return result;
}

std::int32_t AddComment(platform::XmlDocument& document, const std::wstring& text) {
  const std::int32_t result = RunWithHandler([&] {
    std::unique_ptr<platform::XmlNode> comment;
    const std::int32_t hr = document.CreateComment(text, comment);
    if (platform::Failed(hr)) {
      TRACE_EVENT(Xml, 19, text, hr);
      return hr;
    }
    try {
      AppendChild(*comment, document);
    } catch (const hr_error& e) {
      TRACE_EVENT(Xml, 20, e.hr);
      throw;
    }
    return platform::kSOk;
  });
  if (platform::Failed(result)) TRACE_EVENT(Xml, 21, result);
  return result;
}

std::int32_t AddTextNode(platform::XmlDocument& document, const std::wstring& text, platform::XmlNode& parent) {
  const std::int32_t result = RunWithHandler([&] {
    std::unique_ptr<platform::XmlNode> node;
    const std::int32_t hr = document.CreateTextNode(text, node);
    if (platform::Failed(hr)) {
      TRACE_EVENT(Xml, 22, text, hr);
      return hr;
    }
    try {
      AppendChild(*node, parent);
    } catch (const hr_error& e) {
      TRACE_EVENT(Xml, 23, e.hr);
      throw;
    }
    return platform::kSOk;
  });
  if (platform::Failed(result)) TRACE_EVENT(Xml, 24, result);
  return result;
}

// The element is created before the parent is touched, so a name the DOM refuses leaves the parent
// unchanged. If the final append fails, the indent text is already in place.
std::int32_t CreateChildElement(platform::XmlDocument& document, const std::wstring& name, const std::wstring& indent,
                                platform::XmlNode& parent, std::unique_ptr<platform::XmlNode>* element) {
  const std::int32_t result = RunWithHandler([&] {
    std::unique_ptr<platform::XmlNode> created;
    try {
      CreateElement(document, name, created);
    } catch (const hr_error& e) {
      TRACE_EVENT(Xml, 28, e.hr);
      throw;
    }
    const std::int32_t hr = AddTextNode(document, indent, parent);
    if (platform::Failed(hr)) {
      TRACE_EVENT(Xml, 29, hr);
      return hr;
    }
    try {
      AppendChild(*created, parent);
    } catch (const hr_error& e) {
      TRACE_EVENT(Xml, 30, e.hr);
      throw;
    }
    // Handed over only after the append succeeded, so on failure the caller's pointer keeps what
    // it held.
    if (element) *element = std::move(created);
    return platform::kSOk;
  });
  if (platform::Failed(result)) TRACE_EVENT(Xml, 32, result);
  return result;
}

}  // namespace xmlhelpers
