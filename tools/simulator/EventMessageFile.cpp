#include "tools/simulator/EventMessageFile.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/sim/event_log.h"
#include "platform/text.h"

namespace simulator {

extern const char* const kServiceMessageFileText;

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

std::set<int> InsertsOf(const std::string& text) {
  std::set<int> inserts;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int n = 0;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && j < i + 3) n = n * 10 + (text[j++] - '0');
    if (j > i + 1) inserts.insert(n);
  }
  return inserts;
}

}  // namespace

std::vector<MessageDefinition> ParseMessageFile(const std::string& text) {
  static const std::map<std::string, std::uint32_t> kSeverities = {
      {"Success", 0}, {"Informational", 1}, {"Warning", 2}, {"Error", 3}};
  std::map<std::string, std::uint32_t> facilities = {{"System", 0x0FF}, {"Application", 0xFFF}};
  std::vector<MessageDefinition> messages;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  MessageDefinition current;
  std::uint32_t number = 0, facility = 0;
  bool inMessage = false, inText = false, inFacilities = false;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("message file line " + std::to_string(lineNumber) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inText) {
      if (line == ".") {
        inText = false;
        current.id = kSeverities.at(current.severity) << 30 | facility << 16 | number;
        current.inserts = InsertsOf(current.text);
        messages.push_back(current);
        current = {};
        inMessage = false;
      } else {
        current.text += line + "\r\n";
      }
      continue;
    }
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (inFacilities || trimmed.rfind("FacilityNames=", 0) == 0) {
      // Name=value:symbol entries, possibly over several lines, up to the closing parenthesis.
      std::string body = inFacilities ? trimmed : trimmed.substr(trimmed.find('=') + 1);
      inFacilities = body.find(')') == std::string::npos;
      for (char& c : body)
        if (c == '(' || c == ')') c = ' ';
      std::istringstream entries(body);
      std::string entry;
      while (entries >> entry) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos) fail("facility without a value");
        facilities[entry.substr(0, eq)] = static_cast<std::uint32_t>(std::stoul(entry.substr(eq + 1), nullptr, 0));
      }
      continue;
    }
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos) fail("expected Key=Value");
    const std::string key = Trim(trimmed.substr(0, eq)), value = Trim(trimmed.substr(eq + 1));
    if (key == "MessageId") {
      if (inMessage) fail("a message without its text");
      inMessage = true;
      number = static_cast<std::uint32_t>(std::stoul(value, nullptr, 0));
      facility = 0;
      current.severity = "Success";
    } else if (!inMessage) {
      continue;  // header keys (MessageIdTypedef, SeverityNames, LanguageNames)
    } else if (key == "Severity") {
      if (!kSeverities.contains(value)) fail("unknown severity " + value);
      current.severity = value;
    } else if (key == "Facility") {
      if (!facilities.contains(value)) fail("unknown facility " + value);
      facility = facilities[value];
    } else if (key == "SymbolicName") {
      current.symbolicName = value;
    } else if (key == "Language") {
      inText = true;
    } else {
      fail("unknown key " + key);
    }
  }
  if (inMessage || inText) fail("the last message is not ended by a line holding only a dot");
  return messages;
}

const std::vector<MessageDefinition>& ServiceMessages() {
  static const std::vector<MessageDefinition> messages = ParseMessageFile(kServiceMessageFileText);
  return messages;
}

std::string FormatEventMessage(std::uint32_t id, const std::vector<std::string>& strings) {
  for (const auto& m : ServiceMessages()) {
    if (m.id != id) continue;
    std::vector<std::wstring> wide;
    for (const auto& s : strings) wide.push_back(platform::FromUtf8(s));
    return platform::ToUtf8(sim::EventLog::Render(platform::FromUtf8(m.text), wide));
  }
  return {};
}

}  // namespace simulator
