/*
 * Decodes one recorded event and formats it as a progress line or as a JSON object, with times
 * counted from the given start.
 */
#include "tools/simulator/TraceText.h"

#include "tools/tracefmt/TraceDecoder.h"

namespace simulator {

// Only these exact values match; a combination of flags gives an empty string, never null.
const char* FlagName(std::uint32_t flag) {
  switch (flag) {
    case 0x1: return "TRACE_MAIN";
    case 0x2: return "TRACE_WARNING";
    case 0x4: return "TRACE_DETAIL";
    case 0x8: return "TRACE_VERBOSE";
  }
  return "";
}

std::string TraceLine(const sim::TraceRecord& record, std::uint64_t startMs) {
  const auto d = tracefmt::Decode(record.messageGuid, record.messageNumber, record.arguments);
  // The difference is unsigned, so startMs must not be later than the record's time.
  std::string line = "[" + std::to_string(record.timeMs - startMs) + " ms] ";
  if (!d.known) return line + "undecodable event " + std::to_string(record.messageNumber);
  return line + std::string(diag::GroupName(d.group)) + " " + std::to_string(d.number) + " " + FlagName(d.flag) +
         ": " + d.text;
}

nlohmann::json TraceJson(const sim::TraceRecord& record, std::uint64_t startMs) {
  const auto d = tracefmt::Decode(record.messageGuid, record.messageNumber, record.arguments);
  nlohmann::json j;
  j["group"] = d.known ? std::string(diag::GroupName(d.group)) : std::string();
  // Taken from the record, so the number is there even when decoding failed and the group is
  // empty.
  j["number"] = record.messageNumber;
  j["flag"] = FlagName(d.flag);
  j["arguments"] = d.arguments;
  j["text"] = d.text;
  j["known"] = d.known;
  j["timeMs"] = record.timeMs - startMs;
  return j;
}

}  // namespace simulator
