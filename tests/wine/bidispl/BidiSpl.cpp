// BidiSpl: BindDevice opens the queue on the spooler as OpenPrinter does ("IBidiSpl::BindDevice
// method": BIDI_ACCESS_USER is PRINTER_ACCESS_USE, BIDI_ACCESS_ADMINISTRATOR
// PRINTER_ALL_ACCESS), so a queue the spooler does not know is refused with its error; SendRecv
// "Get" (case-insensitive, as the page says of the actions) of the printer-status schema
// answers with the bytes of bidispl-answers\<queue>.bin, as one BIDI_BLOB.
#include "tests/wine/bidispl/BidiStandIn.h"

#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace bidistandin {
namespace {

constexpr wchar_t kPrinterStatusSchema[] = L"\\Printer.PrinterStatus:Read";

class Spl final : public standin::StandInObject<Spl, standin::Answers<IBidiSpl, kIidBidiSpl>> {
 public:
  ~Spl() {
    if (printer_) {
      RecordCall(L"Released while bound to " + device_);
      ::ClosePrinter(printer_);
    }
  }

  HRESULT WINAPI BindDevice(const LPCWSTR deviceName, const DWORD access) override {
    RecordCall(std::wstring(L"BindDevice ") + (deviceName ? deviceName : L"(null)") + L" " + std::to_wstring(access));
    if (printer_) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    if (access != BIDI_ACCESS_USER && access != BIDI_ACCESS_ADMINISTRATOR) return E_INVALIDARG;
    const ACCESS_MASK rights = access == BIDI_ACCESS_USER ? PRINTER_ACCESS_USE : PRINTER_ALL_ACCESS;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, rights};
    HANDLE printer = nullptr;
    if (!::OpenPrinterW(const_cast<LPWSTR>(deviceName), &printer, &defaults))
      return HRESULT_FROM_WIN32(::GetLastError());
    printer_ = printer;
    device_ = deviceName ? deviceName : L"";
    return S_OK;
  }
  HRESULT WINAPI UnbindDevice() override {
    RecordCall(L"UnbindDevice");
    if (!printer_) return E_HANDLE;
    ::ClosePrinter(printer_);
    printer_ = nullptr;
    return S_OK;
  }
  HRESULT WINAPI SendRecv(const LPCWSTR action, IBidiRequest* request) override {
    if (!printer_) return E_HANDLE;
    if (!action || !request) return E_POINTER;
    IStandInRequest* own = nullptr;
    if (FAILED(request->QueryInterface(kIidStandInRequest, reinterpret_cast<void**>(&own)))) return E_INVALIDARG;
    const std::wstring schema = own->Schema();
    RecordCall(std::wstring(L"SendRecv ") + action + L" " + schema);
    HRESULT hr = S_OK;
    if (::lstrcmpiW(action, BIDI_ACTION_GET) != 0) {
      hr = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    } else if (schema != kPrinterStatusSchema) {
      own->Answer(HRESULT_FROM_WIN32(ERROR_BIDI_SCHEMA_NOT_SUPPORTED), nullptr);
    } else {
      std::ifstream file(std::filesystem::path(AnswerFolder() + device_ + L".bin"), std::ios::binary);
      if (!file) {
        // No file: the printer does not answer.
        own->Answer(HRESULT_FROM_WIN32(ERROR_BIDI_DEVICE_OFFLINE), nullptr);
      } else {
        const std::vector<BYTE> blob{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        own->Answer(S_OK, &blob);
      }
    }
    own->Release();
    return hr;
  }
  HRESULT WINAPI MultiSendRecv(const LPCWSTR, IBidiRequestContainer*) override { return E_NOTIMPL; }

 private:
  HANDLE printer_ = nullptr;
  std::wstring device_;
};

}  // namespace

HRESULT CreateSpl(REFIID iid, void** out) { return standin::Create<Spl>(iid, out); }

}  // namespace bidistandin
