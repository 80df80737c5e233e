// BidiRequest: one schema in, the request's result and its output entries out ("IBidiRequest
// interface"). Every string and block GetOutputData hands out is a new CoTaskMemAlloc
// allocation, one per call, as the page says the caller frees each.
#include "tests/wine/bidispl/BidiStandIn.h"

#include <winspool.h>

#include <cstring>

namespace bidistandin {
namespace {

// A request goes through two stages. The client sets the schema, then the spooler object reads it
// through Schema() and stores the outcome through Answer(). Until Answer() has run, GetResult and
// GetEnumCount return E_FAIL and GetOutputData returns E_INVALIDARG.
class Request final : public standin::StandInObject<Request, standin::Answers<IBidiRequest, kIidBidiRequest>,
                                                    standin::Answers<IStandInRequest, kIidStandInRequest>> {
 public:
  HRESULT WINAPI SetSchema(const LPCWSTR schema) override {
    if (!schema) return E_POINTER;
    schema_ = schema;
    return S_OK;
  }
  HRESULT WINAPI SetInputData(const DWORD, const BYTE*, const UINT) override { return E_NOTIMPL; }
  HRESULT WINAPI GetResult(HRESULT* result) override {
    if (!result) return E_POINTER;
    if (!answered_) return E_FAIL;
    *result = result_;
    return S_OK;
  }
  HRESULT WINAPI GetOutputData(const DWORD index, LPWSTR* schema, DWORD* type, BYTE** data, ULONG* size) override {
    if (!schema || !type || !data || !size) return E_POINTER;
    // There is at most one entry, so index 0 is the only valid one, and only when Answer() was
    // given a blob.
    if (!answered_ || !hasOutput_ || index != 0) return E_INVALIDARG;
    // Counts the terminator: a schema of 27 characters takes 28 * 2 = 56 bytes.
    const std::size_t schemaBytes = (schema_.size() + 1) * sizeof(wchar_t);
    auto* s = static_cast<LPWSTR>(::CoTaskMemAlloc(schemaBytes));
    // An empty blob still asks for one byte, so a null pointer here can only mean that memory ran
    // out; the size reported stays 0.
    auto* d = static_cast<BYTE*>(::CoTaskMemAlloc(output_.empty() ? 1 : output_.size()));
    // Both blocks are checked before any output is written, so a failure leaves the caller's
    // variables untouched. CoTaskMemFree accepts null, which covers the block that failed.
    if (!s || !d) {
      ::CoTaskMemFree(s);
      ::CoTaskMemFree(d);
      return E_OUTOFMEMORY;
    }
    std::memcpy(s, schema_.c_str(), schemaBytes);
    if (!output_.empty()) std::memcpy(d, output_.data(), output_.size());
    *schema = s;
    *type = BIDI_BLOB;
    *data = d;
    *size = static_cast<ULONG>(output_.size());
    return S_OK;
  }
  HRESULT WINAPI GetEnumCount(DWORD* total) override {
    if (!total) return E_POINTER;
    if (!answered_) return E_FAIL;
    *total = hasOutput_ ? 1 : 0;
    return S_OK;
  }

  std::wstring Schema() const override { return schema_; }
  void Answer(HRESULT result, const std::vector<BYTE>* blob) override {
    answered_ = true;
    result_ = result;
    hasOutput_ = blob != nullptr;
    // The bytes are copied, so the caller's vector need not outlive the call.
    output_ = blob ? *blob : std::vector<BYTE>{};
  }

 private:
  std::wstring schema_;
  bool answered_ = false, hasOutput_ = false;
  HRESULT result_ = S_OK;
  std::vector<BYTE> output_;
};

}  // namespace

HRESULT CreateRequest(REFIID iid, void** out) { return standin::Create<Request>(iid, out); }

}  // namespace bidistandin
