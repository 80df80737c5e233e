#pragma once
// The Bidi channel of the simulated spooler: what each queue's driver answers, and a record
// of what was asked. A queue without an answer set answers with an empty data block.
// Failures of single steps are injected through the fault table: "CoCreateInstance" (subject
// "BidiSpl" or "BidiRequest"), "BindDevice" (subject: the queue), "SetSchema", "SendRecv",
// "GetResult", "GetOutputData", "UnbindDevice".
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct BidiAnswer {
  std::optional<std::vector<std::uint8_t>> data;  // nullopt: no data block at all
  std::int32_t requestResult = 0;                 // what GetResult reports as the request's result
};

class BidiChannel {
 public:
  explicit BidiChannel(Machine&) {}

  // Sets the answer for a queue (the name is matched without regard to case).
  void SetAnswer(const std::wstring& queue, BidiAnswer answer);
  // The answer's data block as the UTF-16LE bytes of `text`.
  void SetTextAnswer(const std::wstring& queue, const std::wstring& text);
  std::optional<BidiAnswer> AnswerFor(const std::wstring& queue) const;
  // Asked for queues without an answer of their own (the simulator finds the printer behind a
  // queue this way, since queue names are only chosen while the service runs).
  void SetAnswerSource(std::function<std::optional<BidiAnswer>(const std::wstring& queue)> source);

  // What happened: Bidi objects created, devices bound and not yet unbound, schemas asked.
  int objectsCreated() const;
  int boundNow() const;
  std::vector<std::wstring> schemasAsked() const;

  void NoteCreated();
  void NoteBound(int delta);
  void NoteSchema(const std::wstring& schema);

 private:
  mutable std::mutex mutex_;
  std::map<std::wstring, BidiAnswer> answers_;  // key: upper-case queue name
  std::function<std::optional<BidiAnswer>(const std::wstring& queue)> source_;
  int created_ = 0;
  int bound_ = 0;
  std::vector<std::wstring> schemas_;
};

}  // namespace sim
