/*
 * Turns decoded trace events into progress lines, one event at a time. Device event 14 opens a
 * pass for its thread, later events on that thread fill in what is known of it, and 17 or 18
 * closes it. The flags kept in the pass hold back milestones already told and those whose earlier
 * step has not been seen. Events must therefore be fed in the order they were recorded.
 */
#include "tools/simulator/Milestones.h"

namespace simulator {

namespace {

using nlohmann::json;

// A missing argument, or one that is not a string, gives an empty text and not an exception. The
// event itself must have an "arguments" field, because operator[] on a const json cannot add one.
std::string Arg(const json& e, std::size_t i) {
  const auto& a = e["arguments"];
  return i < a.size() && a[i].is_string() ? a[i].get<std::string>() : std::string();
}

// Event time 1500 and serial A1 give: [1500 ms]   printer "A1": followed by the text. An event
// without a time counts as 0 ms.
std::string Line(const json& e, const std::string& serial, const std::string& what) {
  return "[" + std::to_string(e.value("timeMs", std::uint64_t{0})) + " ms]   printer \"" + serial + "\": " + what;
}

}  // namespace

std::vector<std::string> PassMilestones::Feed(const json& e) {
  std::vector<std::string> lines;
  if (!e.value("known", false)) return lines;
  const std::string group = e.value("group", "");
  const int number = e.value("number", 0);
  const int thread = e.value("thread", 0);
  // The attempts after a failed pass name their printer wherever they run.
  if (group == "Device" && number >= 40 && number <= 44) {
    // These events are handled before the thread look-up because the pass they follow may already
    // be closed; they take the serial from their own arguments and leave open_ alone.
    const std::string serial = Arg(e, 0);
    if (number == 40) lines.push_back(Line(e, serial, "attempt " + Arg(e, 1) + " after the failed pass"));
    if (number == 41) lines.push_back(Line(e, serial, "tried again in " + Arg(e, 1) + " ms (attempt " + Arg(e, 2) + ")"));
    if (number == 42) lines.push_back(Line(e, serial, "later attempts cancelled (removal, a new arrival or the stop)"));
    if (number == 43) lines.push_back(Line(e, serial, "not tried again: " + Arg(e, 1)));
    if (number == 44) lines.push_back(Line(e, serial, "later attempts cannot be scheduled, error " + Arg(e, 1)));
    return lines;
  }
  if (group == "Device" && number == 14) {
    // The assignment replaces a pass still open on this thread, so the new one starts with all its
    // flags false.
    open_[thread] = Pass{Arg(e, 0)};
    return lines;
  }
  const auto it = open_.find(thread);
  if (it == open_.end()) return lines;
  Pass& pass = it->second;
  const std::string& serial = pass.serial;
  if (group == "Device") {
    if (number == 16 && !pass.address) {
      const std::string address = Arg(e, 1);
      if (address.empty() || address == "0.0.0.0") {
        lines.push_back(Line(e, serial, "no address from the USB-LAN driver; the pass looks for it itself"));
      } else {
        pass.address = true;
        lines.push_back(Line(e, serial, "address known, " + address));
      }
    } else if (number == 17 || number == 18) {
      // The line must be built before the erase: serial refers into the entry that the erase
      // destroys.
      lines.push_back(Line(e, serial, number == 17 ? "pass ended: provisioned" : "pass ended: FAILED"));
      open_.erase(it);
    } else if (number == 20) {
      // Neither this event nor 21 closes the pass; the entry stays until 17 or 18 comes or a new
      // pass replaces it.
      lines.push_back(Line(e, serial, "the pass ended with COM error " + Arg(e, 1)));
    } else if (number == 21) {
      lines.push_back(Line(e, serial, "the pass ended with an exception: " + Arg(e, 1)));
    }
    return lines;
  }
  if (group != "Provisioning") return lines;
  switch (number) {
    case 125: lines.push_back(Line(e, serial, "provisioned before: port and queue are there")); break;
    case 32:
      // The name is only remembered here; the line waits until event 34 reports the result.
      pass.portAsked = true;
      pass.portName = Arg(e, 0);
      break;
    case 34:
      if (pass.portAsked && !pass.port && Arg(e, 0) == "SUCCESS") {
        pass.port = true;
        lines.push_back(Line(e, serial, "port \"" + pass.portName + "\" made"));
      }
      break;
    case 186:
      // Setting the flag keeps a later event 34 from announcing the port a second time.
      pass.port = true;
      lines.push_back(Line(e, serial, "port \"" + Arg(e, 0) + "\" of an earlier attempt completed"));
      break;
    case 131:
      // Only the first 131 of a pass speaks. If event 16 gave no address, it produces two lines,
      // first the address and then the port values.
      if (!pass.values) {
        if (!pass.address) lines.push_back(Line(e, serial, "address known, " + Arg(e, 1) + " (the pass's own look-up)"));
        pass.address = pass.values = true;
        lines.push_back(Line(e, serial, "port values written, address " + Arg(e, 1)));
      }
      break;
    case 185: lines.push_back(Line(e, serial, "port values NOT written")); break;
    case 133:
      pass.queue = true;
      lines.push_back(Line(e, serial, "queue \"" + Arg(e, 0) + "\" ready"));
      break;
    case 137:
      // Event 137 counts only once the queue is ready, and only the first time.
      if (pass.queue && !pass.postInstall) {
        pass.postInstall = true;
        lines.push_back(Line(e, serial, "post-install tasks done, steps " + Arg(e, 0)));
      }
      break;
    default: break;
  }
  return lines;
}

}  // namespace simulator
