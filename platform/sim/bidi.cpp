// The spooler's Bidi objects on the simulated machine: a bound queue answers from
// sim::BidiChannel, a queue the spooler does not know cannot be bound.
#include "platform/bidi.h"

#include "platform/printer.h"
#include "platform/sim/bidi_channel.h"
#include "platform/sim/machine.h"
#include "platform/sim/spooler.h"
#include "platform/text.h"
#include "platform/types.h"

namespace sim {

// Tests load a queue's answer into the machine's BidiChannel, and the platform side reads it back
// through SimBidiSpl and SimBidiRequest. The path is bind a queue, SendRecv, then GetResult and
// GetOutputData: SendRecv copies the bound queue's answer into the request, and the two getters
// read only that copy. Each platform call asks the fault table first, so an injected failure
// returns before any state changes. The counters and the schema list sit in the channel behind its
// mutex, apart from the objects that report to them.
void BidiChannel::SetAnswer(const std::wstring& queue, BidiAnswer answer) {
  std::lock_guard lock(mutex_);
  // Stored under the upper-case name that AnswerFor also looks up, so "Laser" and "LASER" share
  // one entry and a later answer replaces the earlier.
  answers_[platform::ToUpperAscii(queue)] = std::move(answer);
}

void BidiChannel::SetTextAnswer(const std::wstring& queue, const std::wstring& text) {
  SetAnswer(queue, BidiAnswer{platform::ToUtf16LeBytes(text), 0});
}

// An answer set for the queue wins over the source; nullopt means that neither had one, which
// SendRecv turns into an empty block.
std::optional<BidiAnswer> BidiChannel::AnswerFor(const std::wstring& queue) const {
  std::function<std::optional<BidiAnswer>(const std::wstring&)> source;
  {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(platform::ToUpperAscii(queue));
    if (it != answers_.end()) return it->second;
    source = source_;
  }
  // Called unlocked: the source may read the spooler.
  return source ? source(queue) : std::nullopt;
}

void BidiChannel::SetAnswerSource(std::function<std::optional<BidiAnswer>(const std::wstring& queue)> source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

// Counts requests as well as Bidi objects and never goes down: one of each gives 2.
int BidiChannel::objectsCreated() const {
  std::lock_guard lock(mutex_);
  return created_;
}
int BidiChannel::boundNow() const {
  std::lock_guard lock(mutex_);
  return bound_;
}
std::vector<std::wstring> BidiChannel::schemasAsked() const {
  std::lock_guard lock(mutex_);
  return schemas_;
}
void BidiChannel::NoteCreated() {
  std::lock_guard lock(mutex_);
  ++created_;
}
// BindDevice adds 1; UnbindDevice or the destructor takes it away again, never both for one
// binding.
void BidiChannel::NoteBound(int delta) {
  std::lock_guard lock(mutex_);
  bound_ += delta;
}
void BidiChannel::NoteSchema(const std::wstring& schema) {
  std::lock_guard lock(mutex_);
  schemas_.push_back(schema);
}

}  // namespace sim

namespace {

// Looked up at each use, so a call reports to the machine that is current at that moment.
sim::BidiChannel& Channel() { return sim::Current().Get<sim::BidiChannel>(); }

class SimBidiRequest : public platform::BidiRequest {
 public:
  std::int32_t SetSchema(const std::wstring& schema) override {
    if (auto fault = sim::InjectedFault("SetSchema", schema)) return fault->hresult;
    schema_ = schema;
    return platform::kSOk;
  }
  std::int32_t GetResult(std::int32_t& result) override {
    if (auto fault = sim::InjectedFault("GetResult")) return fault->hresult;
    // Until SendRecv has stored an answer there is no result, and `result` stays untouched.
    if (!answered_) return platform::kEFail;
    // The request's own result travels in the out parameter; the return value only says that it
    // could be read.
    result = answer_.requestResult;
    return platform::kSOk;
  }
  std::int32_t GetOutputData(std::uint32_t index, std::wstring& schema, std::uint32_t& type,
                             std::optional<std::vector<std::uint8_t>>& data) override {
    if (auto fault = sim::InjectedFault("GetOutputData")) return fault->hresult;
    // A request has exactly one output, at index 0.
    if (!answered_ || index != 0) return platform::kEInvalidArg;
    schema = schema_;
    type = 7;  // BIDI_BLOB
    // Copied, not moved, so a second read gives the same data; nullopt passes through as no data
    // block.
    data = answer_.data;
    return platform::kSOk;
  }

  void Answer(sim::BidiAnswer answer) {
    answer_ = std::move(answer);
    answered_ = true;
  }
  const std::wstring& schema() const { return schema_; }

 private:
  std::wstring schema_;
  sim::BidiAnswer answer_;
  bool answered_ = false;
};

class SimBidiSpl : public platform::BidiSpl {
 public:
  ~SimBidiSpl() override {
    // Releasing the object ends a binding still in force.
    if (!device_.empty()) Channel().NoteBound(-1);
  }
  std::int32_t BindDevice(const std::wstring& deviceName, std::uint32_t access) override {
    if (auto fault = sim::InjectedFault("BindDevice", deviceName)) return fault->hresult;
    // A non-empty device_ marks the object as bound, and a second bind fails until UnbindDevice
    // clears it.
    if (!device_.empty()) return platform::HResultFromWin32(platform::kErrorInvalidParameter);
    if (!sim::Current().Get<sim::Spooler>().Queue(deviceName))
      return platform::HResultFromWin32(platform::kErrorInvalidPrinterName);
    device_ = deviceName;
    Channel().NoteBound(1);
    return platform::kSOk;
  }
  std::int32_t UnbindDevice() override {
    // A fault here leaves device_ set, so the destructor still takes the binding off the count.
    if (auto fault = sim::InjectedFault("UnbindDevice", device_)) return fault->hresult;
    if (device_.empty()) return platform::HResultFromWin32(platform::kErrorInvalidHandle);
    device_.clear();
    Channel().NoteBound(-1);
    return platform::kSOk;
  }
  std::int32_t SendRecv(const std::wstring& action, platform::BidiRequest& request) override {
    if (auto fault = sim::InjectedFault("SendRecv", device_)) return fault->hresult;
    if (device_.empty()) return platform::HResultFromWin32(platform::kErrorInvalidHandle);
    // Only a request made by CreateBidiRequest can take the answer; another implementation gets
    // kEInvalidArg.
    auto* simRequest = dynamic_cast<SimBidiRequest*>(&request);
    if (!simRequest || action != platform::kBidiActionGet) return platform::kEInvalidArg;
    // Recorded after the checks, so a refused call leaves no schema behind.
    Channel().NoteSchema(simRequest->schema());
    // The fallback covers only a queue without an answer; an answer whose data is nullopt keeps
    // it.
    simRequest->Answer(Channel().AnswerFor(device_).value_or(sim::BidiAnswer{std::vector<std::uint8_t>{}, 0}));
    return platform::kSOk;
  }

 private:
  std::wstring device_;
};

}  // namespace

namespace platform {

std::int32_t CreateBidiSpl(std::unique_ptr<BidiSpl>& spl) {
  if (auto fault = sim::InjectedFault("CoCreateInstance", L"BidiSpl")) return fault->hresult;
  spl = std::make_unique<SimBidiSpl>();
  Channel().NoteCreated();
  return kSOk;
}

// Shares the fault name with CreateBidiSpl but not the subject, so either creation can fail alone;
// on failure `request` is unchanged and nothing is counted.
std::int32_t CreateBidiRequest(std::unique_ptr<BidiRequest>& request) {
  if (auto fault = sim::InjectedFault("CoCreateInstance", L"BidiRequest")) return fault->hresult;
  request = std::make_unique<SimBidiRequest>();
  Channel().NoteCreated();
  return kSOk;
}

}  // namespace platform
