#pragma once
// The spooler's Bidi objects: BidiSpl (CLSID_BidiSpl, IBidiSpl) and BidiRequest
// (CLSID_BidiRequest, IBidiRequest). Methods mirror the interface calls and return their
// HRESULTs; the Windows build frees the strings and blocks the calls hand out.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint32_t kBidiAccessUser = 2;
inline constexpr wchar_t kBidiActionGet[] = L"Get";

class BidiRequest {
 public:
  virtual ~BidiRequest() = default;
  virtual std::int32_t SetSchema(const std::wstring& schema) = 0;
  // The request's own result, in `result`.
  virtual std::int32_t GetResult(std::int32_t& result) = 0;
  // Output entry `index`: its schema, data type and data block (nullopt when there is none).
  virtual std::int32_t GetOutputData(std::uint32_t index, std::wstring& schema, std::uint32_t& type,
                                     std::optional<std::vector<std::uint8_t>>& data) = 0;
};

class BidiSpl {
 public:
  virtual ~BidiSpl() = default;
  virtual std::int32_t BindDevice(const std::wstring& deviceName, std::uint32_t access) = 0;
  virtual std::int32_t UnbindDevice() = 0;
  virtual std::int32_t SendRecv(const std::wstring& action, BidiRequest& request) = 0;
};

// CoCreateInstance(CLSID_BidiSpl, null, CLSCTX_ALL, IID_IBidiSpl).
std::int32_t CreateBidiSpl(std::unique_ptr<BidiSpl>& spl);
// CoCreateInstance(CLSID_BidiRequest, null, CLSCTX_ALL, IID_IBidiRequest).
std::int32_t CreateBidiRequest(std::unique_ptr<BidiRequest>& request);

}  // namespace platform
