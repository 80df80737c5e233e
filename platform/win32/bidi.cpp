// The spooler's Bidi objects on Windows. The identifiers are the published values (declared
// here: mingw-w64's import libraries do not define them).
#include "platform/win32/windows_clean.h"

#include <objbase.h>
#include <winspool.h>
#include <bidispl.h>

#include "platform/bidi.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/undef_sdk_names.h"

namespace {

using platform::win32::ComPtr;

// {2A614240-A4C5-4C33-BD87-1BC709331639}
constexpr CLSID kClsidBidiSpl = {0x2A614240, 0xA4C5, 0x4C33, {0xBD, 0x87, 0x1B, 0xC7, 0x09, 0x33, 0x16, 0x39}};
// {D580DC0E-DE39-4649-BAA8-BF0B85A03A97}
constexpr IID kIidBidiSpl = {0xD580DC0E, 0xDE39, 0x4649, {0xBA, 0xA8, 0xBF, 0x0B, 0x85, 0xA0, 0x3A, 0x97}};
// {B9162A23-45F9-47CC-80F5-FE0FE9B9E1A2}
constexpr CLSID kClsidBidiRequest = {0xB9162A23, 0x45F9, 0x47CC, {0x80, 0xF5, 0xFE, 0x0F, 0xE9, 0xB9, 0xE1, 0xA2}};
// {8F348BD7-4B47-4755-8A9D-0F422DF3DC89}
constexpr IID kIidBidiRequest = {0x8F348BD7, 0x4B47, 0x4755, {0x8A, 0x9D, 0x0F, 0x42, 0x2D, 0xF3, 0xDC, 0x89}};

static_assert(platform::kBidiAccessUser == BIDI_ACCESS_USER);

class WinBidiRequest : public platform::BidiRequest {
 public:
  explicit WinBidiRequest(ComPtr<IBidiRequest> r) : request_(std::move(r)) {}
  std::int32_t SetSchema(const std::wstring& schema) override { return request_->SetSchema(schema.c_str()); }
  std::int32_t GetResult(std::int32_t& result) override {
    HRESULT r = S_OK;
    const HRESULT hr = request_->GetResult(&r);
    if (SUCCEEDED(hr)) result = r;
    return hr;
  }
  std::int32_t GetOutputData(std::uint32_t index, std::wstring& schema, std::uint32_t& type,
                             std::optional<std::vector<std::uint8_t>>& data) override {
    LPWSTR outSchema = nullptr;
    DWORD outType = 0;
    BYTE* block = nullptr;
    ULONG size = 0;
    const HRESULT hr = request_->GetOutputData(index, &outSchema, &outType, &block, &size);
    if (SUCCEEDED(hr)) {
      schema = outSchema ? outSchema : L"";
      type = outType;
      if (block)
        data.emplace(block, block + size);
      else
        data.reset();
    }
    ::CoTaskMemFree(outSchema);
    ::CoTaskMemFree(block);
    return hr;
  }
  IBidiRequest* get() const { return request_.get(); }

 private:
  ComPtr<IBidiRequest> request_;
};

class WinBidiSpl : public platform::BidiSpl {
 public:
  explicit WinBidiSpl(ComPtr<IBidiSpl> s) : spl_(std::move(s)) {}
  std::int32_t BindDevice(const std::wstring& deviceName, std::uint32_t access) override {
    return spl_->BindDevice(deviceName.c_str(), access);
  }
  std::int32_t UnbindDevice() override { return spl_->UnbindDevice(); }
  std::int32_t SendRecv(const std::wstring& action, platform::BidiRequest& request) override {
    auto* r = dynamic_cast<WinBidiRequest*>(&request);
    if (!r) return E_INVALIDARG;
    return spl_->SendRecv(action.c_str(), r->get());
  }

 private:
  ComPtr<IBidiSpl> spl_;
};

}  // namespace

namespace platform {

std::int32_t CreateBidiSpl(std::unique_ptr<BidiSpl>& spl) {
  ComPtr<IBidiSpl> created;
  const HRESULT hr = ::CoCreateInstance(kClsidBidiSpl, nullptr, CLSCTX_ALL, kIidBidiSpl, created.put_void());
  if (SUCCEEDED(hr)) spl = std::make_unique<WinBidiSpl>(std::move(created));
  return hr;
}

std::int32_t CreateBidiRequest(std::unique_ptr<BidiRequest>& request) {
  ComPtr<IBidiRequest> created;
  const HRESULT hr = ::CoCreateInstance(kClsidBidiRequest, nullptr, CLSCTX_ALL, kIidBidiRequest, created.put_void());
  if (SUCCEEDED(hr)) request = std::make_unique<WinBidiRequest>(std::move(created));
  return hr;
}

}  // namespace platform
