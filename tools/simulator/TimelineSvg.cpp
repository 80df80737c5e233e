/*
 * Turns the final state's JSON into one SVG string in two stages. First the trace is cut into
 * passes by thread, and the readiness rows become lanes that claim passes by serial and time. Then
 * the faults are handed to lanes, and everything is written from top to bottom: heading, legend,
 * grid, service lane, printer lanes. SVG paints in document order, so backgrounds and lines have
 * to be written before the marks that lie over them. Lanes point to passes and passes point into
 * the trace, so the state and the pass vector must stay in place while the lanes are in use.
 */
#include "tools/simulator/TimelineSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace simulator {

namespace {

using nlohmann::json;

// Trace events that mark a pass tried again, by group and number (the event's first argument
// or its thread names the printer). A retry event added to the catalogue is one line here.

struct Mark {
  // Looked up in kStyles for its colour, tested by Shape for its form, and written out as
  // data-kind.
  std::string kind;
  std::uint64_t ms;
  std::string label;  // shown when the pointer rests on the mark
};

// One stretch of events on a single thread, opened by Device 14. An empty endMs means that no
// outcome followed on that thread before the trace ended or another Device 14 took its place.
struct Pass {
  std::string serial;
  // Compared with a fault's thread to decide which lane the fault belongs to.
  int thread = 0;
  std::uint64_t startMs = 0;
  std::optional<std::uint64_t> endMs;
  // Borrowed pointers in trace order, the opening event included, so a pass made by PassesOf has
  // at least one.
  std::vector<const json*> events;
  // Set once a lane has used the pass, as its main one or as a later attempt, so that two plugs of
  // one serial can't both show it.
  bool taken = false;
};

struct Lane {
  std::string title;
  std::string subtitle;
  // The ends of the lane's line: without fromMs no line is drawn, and without toMs it runs dashed
  // to the right edge of the plot.
  std::optional<std::uint64_t> fromMs, toMs;
  std::vector<Mark> marks;
  // Points into the vector given to PrinterLanes, which must not grow afterwards. Null when no
  // pass matched the row; such a lane gets no later attempts and no faults.
  const Pass* pass = nullptr;
};

// Ties a kind to its legend text and colour. A new kind also needs a branch in Shape, or its
// legend entry has text but no symbol. The legend is written unescaped, so it must hold no markup
// characters.
struct Style {
  const char* kind;
  const char* legend;
  const char* colour;
};
// In the order a pass reaches them.
const Style kStyles[] = {
    {"plug", "plug-in", "#1f4e9c"},           {"address", "address known", "#0f8b8d"},
    {"port", "port made", "#7b3fa0"},          {"values", "values written", "#d9822b"},
    {"queue-ready", "queue ready", "#2e9e44"}, {"post-install", "post-install done", "#136f2d"},
    {"pass-provisioned", "pass ended", "#2e9e44"}, {"pass-failed", "pass failed", "#c62828"},
    {"retry", "retry", "#e0a800"},             {"fault", "injected fault", "#c62828"},
};

const Style& StyleOf(const std::string& kind) {
  for (const auto& s : kStyles)
    if (kind == s.kind) return s;
  // An unlisted kind falls back to the first style, so the returned reference is valid for any
  // input.
  return kStyles[0];
}

// Copies one character at a time into a new string, so the ampersand of an entity just written
// isn't escaped again. Apostrophes stay as they are: the result fits text and double-quoted
// attributes, not single-quoted ones.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Keeps one decimal place: 1234 ms gives "1.2 s", and anything under 50 ms shows as "0.0 s".
std::string Seconds(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// Joins group and number into the form the comparisons below use, such as "Device 14". Missing
// fields give an empty group and 0, which match none of them.
std::string Key(const json& e) { return e.value("group", "") + " " + std::to_string(e.value("number", 0)); }

// An argument that is past the end or not a string reads as empty, so callers compare without
// checking first. The event must have an arguments field, because operator[] on a const json
// object can't add one.
std::string Arg(const json& e, std::size_t i) {
  const auto& a = e["arguments"];
  return i < a.size() && a[i].is_string() ? a[i].get<std::string>() : std::string();
}

// A null or other non-number becomes an empty optional rather than 0, which is a valid time.
std::optional<std::uint64_t> Ms(const json& v) {
  return v.is_number() ? std::optional<std::uint64_t>(v.get<std::uint64_t>()) : std::nullopt;
}

// The passes, each on the thread of its arrival: from the worker's serial (device 14) to its
// outcome (device 17 or 18).
std::vector<Pass> PassesOf(const json& trace) {
  std::vector<Pass> passes;
  // Holds, per thread, the index of its unfinished pass. An index stays right when push_back moves
  // the vector's elements, where a pointer would not.
  std::map<int, std::size_t> open;
  for (const auto& e : trace) {
    const int thread = e.value("thread", 0);
    const std::string key = Key(e);
    if (key == "Device 14") {
      // A second Device 14 on the same thread replaces the open entry; the earlier pass stays in
      // the list without an end.
      open[thread] = passes.size();
      passes.push_back({Arg(e, 0), thread, e.value("timeMs", std::uint64_t{0}), std::nullopt, {}});
    }
    const auto it = open.find(thread);
    // Events outside a pass are dropped, also those of a pass whose Device 14 is no longer in a
    // trace cut to its last events.
    if (it == open.end()) continue;
    Pass& pass = passes[it->second];
    // This comes after the opening above and before the closing below, so both the Device 14 event
    // and the outcome event land in the list. PrinterLanes relies on the outcome being the last
    // one.
    pass.events.push_back(&e);
    if (key == "Device 17" || key == "Device 18") {
      pass.endMs = e.value("timeMs", std::uint64_t{0});
      open.erase(it);
    }
  }
  return passes;
}

// Walks the events once in trace order and marks only the first occurrence of each milestone, with
// a flag for each. Two numbers count only after another event was seen: Provisioning 34 after 32,
// and 137 after 133.
void AddPassMarks(const Pass& pass, Lane& lane) {
  bool address = false, portAsked = false, port = false, values = false, queueInstalled = false, postInstall = false;
  for (const json* e : pass.events) {
    const std::string key = Key(*e);
    const std::uint64_t ms = e->value("timeMs", std::uint64_t{0});
    if (!address && key == "Device 16" && Arg(*e, 1) != "0.0.0.0" && !Arg(*e, 1).empty()) {
      lane.marks.push_back({"address", ms, "address " + Arg(*e, 1)});
      address = true;
    } else if (key == "Provisioning 32") {
      portAsked = true;
    } else if (portAsked && !port && key == "Provisioning 34" && Arg(*e, 0) == "SUCCESS") {
      lane.marks.push_back({"port", ms, "port made"});
      port = true;
    } else if (!values && key == "Provisioning 131") {
      // The values event carries the address as well, so a pass that showed none before gets its
      // address mark here, at the same time as the values mark. The drawing moves the two apart.
      if (!address) lane.marks.push_back({"address", ms, "address " + Arg(*e, 1)});
      address = values = true;
      lane.marks.push_back({"values", ms, "registry values written, address " + Arg(*e, 1)});
    } else if (key == "Provisioning 133") {
      queueInstalled = true;
    } else if (queueInstalled && !postInstall && key == "Provisioning 137") {
      lane.marks.push_back({"post-install", ms, "post-install tasks done"});
      postInstall = true;
    }
  }
}

// Makes one lane for each readiness row and marks passes as taken on the way, so earlier rows get
// first choice. A row must have the fields pluggedMs, queueOpenedMs, passEndedMs and pass, but
// each of them may be null.
std::vector<Lane> PrinterLanes(const json& state, std::vector<Pass>& passes) {
  std::vector<Lane> lanes;
  for (const auto& row : state.value("readiness", json::array())) {
    Lane lane;
    const std::string serial = row.value("serial", "");
    lane.title = "adapter " + std::to_string(row.value("adapter", 0)) + "  " + (serial.empty() ? "(no serial)" : serial);
    const auto plugged = Ms(row["pluggedMs"]);
    const auto opened = Ms(row["queueOpenedMs"]);
    const auto ended = Ms(row["passEndedMs"]);
    const std::string outcome = row["pass"].is_string() ? row["pass"].get<std::string>() : "";
    lane.fromMs = plugged;
    lane.toMs = ended;
    if (plugged) lane.marks.push_back({"plug", *plugged, "plugged in"});
    // The pass that ended this plug's readiness row; else the first one after the plug.
    for (auto& p : passes) {
      // Without a plug time no pass is ruled out by its start.
      if (p.taken || p.serial != serial || (plugged && p.startMs < *plugged)) continue;
      // A row with an end takes only a pass that ended at that very millisecond: for an end of
      // 4200, a pass that ended at 3900 is passed over and stays untaken.
      if (ended && p.endMs != ended) continue;
      p.taken = true;
      lane.pass = &p;
      AddPassMarks(p, lane);
      break;
    }
    // The later attempts after a failed pass, up to the printer's next plug-in: one mark each,
    // at its start, saying how it ended.
    std::optional<std::uint64_t> nextPlug;
    // Finds the smallest plug time of this serial above the row's own. With plugs at 1000, 5000
    // and 9000, the row of 1000 gets 5000; the row of 9000 gets none, so its attempts have no
    // upper limit.
    for (const auto& other : state.value("readiness", json::array()))
      if (other.value("serial", "") == serial && Ms(other["pluggedMs"]) && plugged &&
          *Ms(other["pluggedMs"]) > *plugged && (!nextPlug || *Ms(other["pluggedMs"]) < *nextPlug))
        nextPlug = Ms(other["pluggedMs"]);
    int attempt = 0;
    for (auto& p : passes) {
      // A later attempt needs a main pass to follow and must start after it.
      if (p.taken || p.serial != serial || !lane.pass || p.startMs <= lane.pass->startMs) continue;
      if (nextPlug && p.startMs >= *nextPlug) continue;
      p.taken = true;
      // The outcome event closes a pass, so the last event tells how it ended; any other event
      // there means that the trace holds no outcome for it.
      const std::string last = p.events.empty() ? "" : Key(*p.events.back());
      const char* how = last == "Device 17" ? "provisioned" : last == "Device 18" ? "failed" : "still running";
      lane.marks.push_back({"retry", p.startMs, "attempt " + std::to_string(++attempt) + " after the failed pass: " + how});
      // Stretches the lane's line to the latest attempt that has an end, so that its mark doesn't
      // hang beyond the line.
      if (p.endMs && (!lane.toMs || *p.endMs > *lane.toMs)) lane.toMs = p.endMs;
    }
    if (opened) lane.marks.push_back({"queue-ready", *opened, "queue \"" + row.value("queue", "") + "\" ready"});
    if (ended && !outcome.empty())
      lane.marks.push_back({outcome == "provisioned" ? "pass-provisioned" : "pass-failed", *ended, "pass " + outcome});
    // An opened queue decides the subtitle first, whatever the outcome says: plugged at 1000 and
    // opened at 3300 gives "ready after 2.3 s". The difference is unsigned, so the opening must
    // not lie before the plug.
    if (opened && plugged)
      lane.subtitle = "ready after " + Seconds(*opened - *plugged);
    else if (outcome == "failed")
      lane.subtitle = "pass failed";
    else if (outcome == "provisioned")
      lane.subtitle = "provisioned before";
    else
      lane.subtitle = "no pass";
    lanes.push_back(std::move(lane));
  }
  return lanes;
}

// Picks the smallest listed step that cuts the run into at most 12 parts, which keeps the tick
// labels apart: 30 s gives 5, because 30 / 2 is 15 and 30 / 5 is 6. Runs of more than 12 hours get
// steps of two hours.
double NiceStep(double totalSeconds) {
  for (double step : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1800.0, 3600.0})
    if (totalSeconds / step <= 12) return step;
  return 7200.0;
}

// Draws a mark around the point (x, y), so callers can place each kind in the same way. A kind
// without a branch here draws nothing.
void Shape(std::ostringstream& out, const std::string& kind, double x, double y) {
  const char* c = StyleOf(kind).colour;
  char buffer[512];
  if (kind == "plug" || kind == "queue-ready" || kind == "retry") {
    const double r = kind == "queue-ready" ? 7 : 6;
    std::snprintf(buffer, sizeof buffer, R"(<circle cx="%.1f" cy="%.1f" r="%.0f" fill="%s" stroke="white" stroke-width="1.5"/>)",
                  x, y, r, kind == "retry" ? "white" : c);
    out << buffer;
    // The white disc just written hides the lane's line, so that the ring on top of it reads as
    // hollow.
    if (kind == "retry") {
      std::snprintf(buffer, sizeof buffer, R"(<circle cx="%.1f" cy="%.1f" r="5" fill="none" stroke="%s" stroke-width="2.5"/>)", x, y, c);
      out << buffer;
    }
  } else if (kind == "address" || kind == "post-install") {
    std::snprintf(buffer, sizeof buffer, R"(<rect x="%.1f" y="%.1f" width="10" height="10" fill="%s" stroke="white" stroke-width="1"/>)",
                  x - 5, y - 5, c);
    out << buffer;
  } else if (kind == "port") {
    std::snprintf(buffer, sizeof buffer, R"(<path d="M %.1f %.1f l 6 6 l -6 6 l -6 -6 z" fill="%s" stroke="white" stroke-width="1"/>)",
                  x, y - 6, c);
    out << buffer;
  } else if (kind == "values") {
    std::snprintf(buffer, sizeof buffer, R"(<path d="M %.1f %.1f l 6 10 l -12 0 z" fill="%s" stroke="white" stroke-width="1"/>)",
                  x, y - 6, c);
    out << buffer;
  } else if (kind == "pass-provisioned") {
    // Taller than the ready queue's circle, which often comes a moment before it.
    std::snprintf(buffer, sizeof buffer, R"(<rect x="%.1f" y="%.1f" width="5" height="30" fill="%s" stroke="white" stroke-width="1"/>)",
                  x - 2.5, y - 15, c);
    out << buffer;
  } else if (kind == "pass-failed") {
    std::snprintf(buffer, sizeof buffer,
                  R"(<path d="M %.1f %.1f l 12 12 M %.1f %.1f l -12 12" stroke="%s" stroke-width="3" stroke-linecap="round"/>)",
                  x - 6, y - 6, x + 6, y - 6, c);
    out << buffer;
  } else if (kind == "fault") {
    // The bolt spans x - 6 to x + 4 and y - 12 to y + 10, so its middle lies near the given point.
    std::snprintf(buffer, sizeof buffer,
                  R"(<path d="M %.1f %.1f l 6 -12 l -4 0 l 4 -10 l -10 13 l 4 0 z" fill="%s" stroke="white" stroke-width="0.8"/>)",
                  x - 2, y + 10, c);
    out << buffer;
  }
}

}  // namespace

// Returns a whole document even for a state object without trace, rows, reports or faults: each is
// read with an empty default, which leaves the heading, legend, axis and service title.
std::string RenderTimelineSvg(const json& state, const std::string& title) {
  // The passes point into the trace: it must outlive them.
  static const json kNone = json::array();
  // Both choices are const lvalues, so this binds to the state's own array and makes no temporary
  // copy for the passes to point into.
  const json& trace = state.contains("trace") ? state["trace"] : kNone;
  std::vector<Pass> passes = PassesOf(trace);
  std::vector<Lane> lanes = PrinterLanes(state, passes);

  // The service lane: one segment per reported state, to the next report or the end.
  const std::uint64_t endMs = std::max<std::uint64_t>(state.value("timeMs", std::uint64_t{0}), 1);
  // Reports of one state in a row (a start's check points) are one segment.
  std::vector<std::pair<std::uint64_t, std::string>> states;
  for (const auto& r : state.value("statusReports", json::array())) {
    const std::string name = r.value("state", "");
    // A report of the state already open adds nothing: start-pending at 0 and 200 and then running
    // at 500 leaves two segments, the first from 0 to 500.
    if (states.empty() || states.back().second != name) states.emplace_back(r.value("timeMs", std::uint64_t{0}), name);
  }

  // Each fault goes to the lane of the pass whose thread it struck while the pass ran.
  std::vector<std::pair<int, Mark>> faults;  // lane index, -1: the service's
  for (const auto& f : state.value("faultsStruck", json::array())) {
    const std::uint64_t ms = f.value("timeMs", std::uint64_t{0});
    const int thread = f.value("thread", 0);
    char code[64];
    // Both formats take one unsigned argument, picked by the same test as the format itself. The
    // cast shows a negative HRESULT by its bits: -2147467259 prints as 0x80004005.
    std::snprintf(code, sizeof code, f.value("hresult", 0) ? " HRESULT 0x%08X" : " error %u",
                  f.value("hresult", 0) ? static_cast<unsigned>(f.value("hresult", 0)) : f.value("error", 0u));
    Mark mark{"fault", ms, "fault: " + f.value("call", "") + code + (f.value("subject", "").empty() ? "" : " on " + f.value("subject", ""))};
    int laneIndex = -1;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      const Pass* p = lanes[i].pass;
      // Both ends of the pass count as inside, and a pass without an end takes in all later times
      // on its thread. The loop has no break, so if several lanes fit, the last one gets the
      // fault.
      if (p && p->thread == thread && ms >= p->startMs && (!p->endMs || ms <= *p->endMs)) laneIndex = static_cast<int>(i);
    }
    faults.emplace_back(laneIndex, mark);
  }

  // Fixed pixel layout: the plot is 980 wide, from 260 to 1240, and each lane adds 62 to the
  // height. Two lanes put the axis at 304 and make the picture 348 high.
  const double width = 1280, left = 260, right = 40, plotWidth = width - left - right;
  const double serviceY = 118, laneTop = 172, laneHeight = 62;
  const double axisY = laneTop + laneHeight * static_cast<double>(lanes.size()) + 8;
  const double height = axisY + 44;
  // Maps a time to a position: with endMs 20000, 5000 ms lands at 260 + 980 / 4 = 505. Times past
  // the end are held at the right edge, and endMs is at least 1, so this never divides by zero.
  auto X = [&](std::uint64_t ms) { return left + plotWidth * static_cast<double>(std::min(ms, endMs)) / static_cast<double>(endMs); };

  std::ostringstream out;
  // Shared by the snprintf calls below, which cut their output at 511 characters. Texts of open
  // length, such as the title and the mark labels, are streamed through Escape instead.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer,
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="%.0f" height="%.0f" viewBox="0 0 %.0f %.0f" font-family="DejaVu Sans, Arial, Helvetica, sans-serif">)",
                width, height, width, height);
  out << buffer << "\n";
  out << R"(<rect width="100%" height="100%" fill="white"/>)" << "\n";
  out << R"(<text x="20" y="30" font-size="18" font-weight="bold" fill="#222">)" << Escape(title) << "</text>\n";
  std::snprintf(buffer, sizeof buffer, R"(<text x="20" y="52" font-size="13" fill="#555">%zu plug(s), %zu fault(s) struck, run of %s simulated</text>)",
                lanes.size(), faults.size(), Seconds(endMs).c_str());
  out << buffer << "\n";

  // Legend.
  double lx = 20;
  for (const auto& s : kStyles) {
    out << R"(<g class="legend">)";
    Shape(out, s.kind, lx + 6, 78);
    std::snprintf(buffer, sizeof buffer, R"(<text x="%.1f" y="82" font-size="12" fill="#333">%s</text>)", lx + 16, s.legend);
    out << buffer << "</g>";
    // Text can't be measured here, so its width is estimated at 7 pixels a character: the 7
    // characters of "plug-in" move the next entry by 71.
    lx += 22 + 7.0 * static_cast<double>(std::string(s.legend).size());
  }
  out << "\n";

  // Grid and axis.
  const double step = NiceStep(static_cast<double>(endMs) / 1000.0);
  // Adding 0.1 again and again drifts a little, so half a millisecond of slack keeps the last
  // tick, and the 0.5 added below rounds to the nearest millisecond. %g then prints 0.3 rather
  // than the drifted value.
  for (double t = 0; t * 1000.0 <= static_cast<double>(endMs) + 0.5; t += step) {
    const double x = X(static_cast<std::uint64_t>(t * 1000.0 + 0.5));
    std::snprintf(buffer, sizeof buffer,
                  R"(<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#e4e4e4"/><line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#888"/><text class="tick" x="%.1f" y="%.1f" font-size="12" fill="#444" text-anchor="middle">%g</text>)",
                  x, serviceY - 16, x, axisY, x, axisY, x, axisY + 5, x, axisY + 19, t);
    out << buffer << "\n";
  }
  std::snprintf(buffer, sizeof buffer,
                R"(<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#888"/><text x="%.1f" y="%.1f" font-size="12" fill="#444" text-anchor="middle">simulated time (s)</text>)",
                left, axisY, left + plotWidth, axisY, left + plotWidth / 2, axisY + 37);
  out << buffer << "\n";

  // The service lane.
  std::snprintf(buffer, sizeof buffer, R"(<text x="20" y="%.1f" font-size="14" font-weight="bold" fill="#222">service</text>)", serviceY + 5);
  out << buffer << "\n";
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::uint64_t from = states[i].first;
    const std::uint64_t to = i + 1 < states.size() ? states[i + 1].first : endMs;
    const std::string& name = states[i].second;
    const char* fill = name == "running" ? "#cfe8d3" : name == "stopped" ? "#d9d9d9"
                       : name == "start-pending" ? "#fde7b0" : name == "stop-pending" ? "#f8cfa6" : "#e8e8ff";
    // A state shorter than 2 pixels still gets that width, so a momentary one can be seen and
    // pointed at.
    const double x0 = X(from), x1 = std::max(X(to), x0 + 2);
    std::snprintf(buffer, sizeof buffer,
                  R"(<g class="mark" data-kind="service-%s" data-lane="service" data-time-ms="%llu"><title>%s at %s</title><rect x="%.1f" y="%.1f" width="%.1f" height="22" fill="%s" stroke="#999" stroke-width="0.5"/>)",
                  name.c_str(), static_cast<unsigned long long>(from), name.c_str(), Seconds(from).c_str(), x0,
                  serviceY - 11, x1 - x0, fill);
    out << buffer;
    // A state's name inside its segment when it fits; a short one only marks its edge.
    if (x1 - x0 > 7.0 * static_cast<double>(name.size()) + 8) {
      std::snprintf(buffer, sizeof buffer, R"(<text x="%.1f" y="%.1f" font-size="12" fill="#333">%s</text>)", x0 + 4,
                    serviceY + 4, name.c_str());
      out << buffer;
    }
    out << "</g>\n";
  }
  // Short states (a start or stop pending for a moment) are named below the lane, left to
  // right without overlapping; near the right edge a label ends at its mark instead.
  double lastLabelEnd = -1e9;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::uint64_t to = i + 1 < states.size() ? states[i + 1].first : endMs;
    const std::string& name = states[i].second;
    const double x0 = X(states[i].first);
    // The same limit as for the name inside the segment, so a state is named in one place only.
    // "running" needs more than 57 pixels to be named inside.
    if (X(to) - x0 > 7.0 * static_cast<double>(name.size()) + 8) continue;
    const std::string label = name + " " + Seconds(states[i].first);
    const double labelWidth = 6.3 * static_cast<double>(label.size());
    // Starts at the state's own edge or 8 pixels after the label before it, whichever is further
    // right. The line drawn with it stays at the edge, so a moved label keeps its tie to the
    // moment.
    double labelX = std::max(x0, lastLabelEnd + 8);
    double rowY = serviceY + 26;
    if (labelX + labelWidth > width - 8) {
      labelX = width - 8 - labelWidth;
      if (labelX < lastLabelEnd + 8) rowY += 13;  // no room beside the one before: a row lower
    }
    std::snprintf(buffer, sizeof buffer,
                  R"(<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#999"/><text x="%.1f" y="%.1f" font-size="11" fill="#555">%s</text>)",
                  x0, serviceY + 11, x0, rowY - 9, labelX, rowY, label.c_str());
    out << buffer << "\n";
    lastLabelEnd = labelX + labelWidth;
  }

  // A mark drawn beside its moment (`x` is not X(m.ms)) still carries its own time.
  auto drawMark = [&](const Mark& m, const std::string& laneId, double x, double y) {
    std::snprintf(buffer, sizeof buffer, R"(<g class="mark" data-kind="%s" data-lane="%s" data-time-ms="%llu"><title>)",
                  m.kind.c_str(), laneId.c_str(), static_cast<unsigned long long>(m.ms));
    out << buffer << Escape(m.label + " at " + Seconds(m.ms)) << "</title>";
    // The dashed line ties the symbol, which is set above the lane, to its moment: from y - 16 it
    // reaches down to y + 6, across the lane's line.
    if (m.kind == "fault") {
      std::snprintf(buffer, sizeof buffer,
                    R"(<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#c62828" stroke-width="1" stroke-dasharray="2 2"/>)",
                    X(m.ms), y, X(m.ms), y + 22);
      out << buffer;
    }
    Shape(out, m.kind, x, y);
    out << "</g>\n";
  };
  // Added after the lanes' own marks, so faults are placed last and give way to marks already
  // drawn.
  for (const auto& [laneIndex, mark] : faults)
    if (laneIndex >= 0) lanes[laneIndex].marks.push_back(mark);

  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const Lane& lane = lanes[i];
    const double y = laneTop + laneHeight * static_cast<double>(i) + laneHeight / 2;
    const std::string laneId = "printer-" + std::to_string(i);
    // The band has to be written before the rest of the lane, or it would cover the lane's text
    // and marks.
    if (i % 2 == 0) {
      std::snprintf(buffer, sizeof buffer, R"(<rect x="0" y="%.1f" width="%.0f" height="%.1f" fill="#f6f8fb"/>)",
                    y - laneHeight / 2, width, laneHeight);
      out << buffer << "\n";
    }
    std::snprintf(buffer, sizeof buffer,
                  R"(<text class="lane-title" data-lane="%s" x="20" y="%.1f" font-size="14" font-weight="bold" fill="#222">)",
                  laneId.c_str(), y - 2);
    out << buffer << Escape(lane.title) << "</text>";
    std::snprintf(buffer, sizeof buffer, R"(<text x="20" y="%.1f" font-size="12" fill="#555">)", y + 14);
    out << buffer << Escape(lane.subtitle) << "</text>\n";
    if (lane.fromMs) {
      const double x0 = X(*lane.fromMs), x1 = lane.toMs ? X(*lane.toMs) : left + plotWidth;
      std::snprintf(buffer, sizeof buffer, R"(<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#9aa7b8" stroke-width="4" stroke-linecap="round"%s/>)",
                    x0, y, x1, y, lane.toMs ? "" : R"( stroke-dasharray="6 4")");
      out << buffer << "\n";
    }
    // The plug, the ready queue and the pass's end stay on the lane; the steps between move
    // above or below it, in turns, when they would cover a mark drawn already (the port, its
    // values and the address come within milliseconds of each other).
    const auto onLine = [](const std::string& kind) {
      return kind == "plug" || kind == "queue-ready" || kind == "pass-provisioned" || kind == "pass-failed";
    };
    // Holds positions as drawn, after any move, and for this lane only.
    std::vector<std::pair<double, double>> drawn;  // x, y
    const auto covers = [&](double x, double y) {
      for (const auto& [dx, dy] : drawn)
        if (std::abs(dx - x) < 12 && std::abs(dy - y) < 12) return true;
      return false;
    };
    // Marks on the lane that would cover one another (a pass that ends the moment it begins)
    // move right, in order of time; the others move above or below. Faults go above.
    for (const bool line : {true, false}) {
      // The first round sets the marks that stay on the line, so that the second can move the
      // others around them.
      for (const auto& m : lane.marks) {
        if (onLine(m.kind) != line) continue;
        double x = X(m.ms);
        double markY = m.kind == "fault" ? y - 16 : y;
        // Makes at most 8 moves of 12 pixels, the distance at which covers lets go; after that the
        // mark is drawn even if it still overlaps.
        for (int step = 1; line && covers(x, markY) && step <= 8; ++step) x += 12;
        // The offsets are -13, 13, -26, 26, -39, 39, since (step + 1) / 2 is a whole-number
        // division. Each counts from the mark's base row, not from the last place tried.
        for (int step = 1; !line && covers(x, markY) && step <= 6; ++step)
          markY = (m.kind == "fault" ? y - 16 : y) + (step % 2 == 1 ? -13.0 : 13.0) * ((step + 1) / 2);
        drawMark(m, laneId, x, markY);
        drawn.emplace_back(x, markY);
        if (m.kind == "pass-provisioned" || m.kind == "pass-failed") {
          // The plot ends at 1240, so past 1150 the word goes to the left of its mark to stay
          // inside the picture.
          const bool nearEnd = x > left + plotWidth - 90;
          std::snprintf(buffer, sizeof buffer, R"(<text x="%.1f" y="%.1f" font-size="12" fill="%s" text-anchor="%s">%s</text>)",
                        nearEnd ? x - 10 : x + 10, y + 4, StyleOf(m.kind).colour, nearEnd ? "end" : "start",
                        m.kind == "pass-provisioned" ? "provisioned" : "failed");
          out << buffer << "\n";
        }
      }
    }
  }
  // Faults that no lane took stand at their exact times, without the overlap test used above.
  for (const auto& [laneIndex, mark] : faults)
    if (laneIndex < 0) drawMark(mark, "service", X(mark.ms), serviceY - 4);
  out << "</svg>\n";
  return out.str();
}

}  // namespace simulator
