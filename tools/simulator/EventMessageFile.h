#pragma once
// The event log's message file as the message compiler reads it: each message's identifier
// (severity, facility and number), symbolic name, text and the inserts its text uses. The
// simulator shows each entry of the simulated event log with its text as Event Viewer would.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace simulator {

struct MessageDefinition {
  std::uint32_t id = 0;  // as ReportEventW takes it
  std::string severity;  // "Informational", "Warning", "Error", "Success"
  std::string symbolicName;
  std::string text;      // lines joined with CR LF, as the message table holds them
  std::set<int> inserts; // the numbers n of the %n in the text
};

// Throws std::runtime_error naming the line for a file it cannot read.
std::vector<MessageDefinition> ParseMessageFile(const std::string& text);

// The service's message file (diagnostics/EventMessages.mc), built in.
const std::vector<MessageDefinition>& ServiceMessages();

// Event Viewer's view of entry `id` with `strings` (UTF-8): sim::EventLog::Render of its
// message. Empty when `id` has no message.
std::string FormatEventMessage(std::uint32_t id, const std::vector<std::string>& strings);

}  // namespace simulator
