// The services wrapper, its enumerator and call result, the locator and the library's entry
// points. A call the stand-in's classes do not concern goes to Wine's own services unchanged.
#include "tests/wine/wbem/WbemStandIn.h"

namespace wbemstandin {

namespace {

bool IsStandInClass(const std::wstring& name) {
  return ::lstrcmpiW(name.c_str(), L"Win32_TCPIPPrinterPort") == 0 ||
         ::lstrcmpiW(name.c_str(), L"Win32_PrinterDriver") == 0 || ::lstrcmpiW(name.c_str(), L"Win32_Printer") == 0;
}

// Takes over one reference for each row in the vector and releases it at the end. Next adds a
// further reference for each object it hands out, so callers release their own and Reset can serve
// the same rows again.
class Enumerator final
    : public standin::StandInObject<Enumerator, standin::Answers<IEnumWbemClassObject, IID_IEnumWbemClassObject>> {
 public:
  explicit Enumerator(std::vector<IWbemClassObject*> rows) : rows_(std::move(rows)) {}
  ~Enumerator() {
    for (auto* r : rows_) r->Release();
  }
  HRESULT WINAPI Reset() override {
    next_ = 0;
    return WBEM_S_NO_ERROR;
  }
  // "IEnumWbemClassObject::Next method": WBEM_S_FALSE when fewer objects than asked for remain.
  HRESULT WINAPI Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    // With three rows and a count of 2, the first call gives two and WBEM_S_NO_ERROR, the second
    // one and WBEM_S_FALSE, the third none and WBEM_S_FALSE. The timeout is ignored, since nothing
    // is pending.
    while (*returned < count && next_ < rows_.size()) {
      rows_[next_]->AddRef();
      objects[(*returned)++] = rows_[next_++];
    }
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }
  HRESULT WINAPI NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI Clone(IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI Skip(LONG, ULONG) override { return WBEM_E_NOT_SUPPORTED; }

 private:
  std::vector<IWbemClassObject*> rows_;
  // Index of the next row to hand out; it equals the number of rows once all are given.
  std::size_t next_ = 0;
};

class CallResult final : public standin::StandInObject<CallResult, standin::Answers<IWbemCallResult, IID_IWbemCallResult>> {
 public:
  explicit CallResult(HRESULT status) : status_(status) {}
  HRESULT WINAPI GetResultObject(LONG, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI GetResultString(LONG, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI GetResultServices(LONG, IWbemServices**) override { return WBEM_E_NOT_SUPPORTED; }
  // The call was synchronous: its status is final at once, whatever the timeout.
  HRESULT WINAPI GetCallStatus(LONG, LONG* status) override {
    if (!status) return WBEM_E_INVALID_PARAMETER;
    *status = status_;
    // This return value only says the status could be read. A failed put also arrives here with
    // success, its error in *status.
    return WBEM_S_NO_ERROR;
  }

 private:
  HRESULT status_;
};

class Services final : public standin::StandInObject<Services, standin::Answers<IWbemServices, IID_IWbemServices>> {
 public:
  // The wrapper holds its own reference, so whoever made it may release theirs at once. inner must
  // not be null.
  explicit Services(IWbemServices* inner) : inner_(inner) { inner_->AddRef(); }
  ~Services() { inner_->Release(); }
  // IClientSecurity and the rest: Wine's own object answers (CoSetProxyBlanket reaches it).
  HRESULT Unanswered(REFIID iid, void** out) { return inner_->QueryInterface(iid, out); }

  HRESULT WINAPI GetObject(const BSTR path, LONG flags, IWbemContext* ctx, IWbemClassObject** object,
                           IWbemCallResult** result) override {
    // The whole path is compared with the class names, so a path to an instance, such as
    // Win32_Printer.DeviceID="x", goes to Wine.
    if (!path || !IsStandInClass(path)) return inner_->GetObject(path, flags, ctx, object, result);
    if (!object) return WBEM_E_INVALID_PARAMETER;
    *object = NewClass(path);
    return WBEM_S_NO_ERROR;
  }
  HRESULT WINAPI PutInstance(IWbemClassObject* instance, LONG flags, IWbemContext* ctx,
                             IWbemCallResult** result) override {
    IStandInObject* own = Own(instance);
    // An instance made elsewhere belongs to Wine. Beyond this line own holds a reference, which
    // each way out must release.
    if (!own) return inner_->PutInstance(instance, flags, ctx, result);
    // "IWbemServices::PutInstance method": a call-result pointer must point to NULL on entry.
    if (result && *result) {
      own->Release();
      return WBEM_E_INVALID_PARAMETER;
    }
    // This stays the answer for an instance of a class with no branch below, such as
    // Win32_PrinterDriver, whose drivers are added through ExecMethod.
    HRESULT hr = WBEM_E_INVALID_OPERATION;
    if (own->IsClass())
      hr = WBEM_E_INVALID_OPERATION;
    else if (!(flags & WBEM_FLAG_CREATE_ONLY))
      hr = WBEM_E_NOT_SUPPORTED;  // the stand-in only creates
    else if (own->ClassName() == L"Win32_TCPIPPrinterPort")
      hr = CreatePort(*own);
    else if (own->ClassName() == L"Win32_Printer")
      hr = CreateQueue(*own);
    own->Release();
    // The call result is made for a failure too, so a caller sees the same status in both places.
    if (result) *result = new CallResult(hr);
    return hr;
  }
  HRESULT WINAPI ExecMethod(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx, IWbemClassObject* in,
                            IWbemClassObject** out, IWbemCallResult** result) override {
    if (!path || !IsStandInClass(path)) return inner_->ExecMethod(path, method, flags, ctx, in, out, result);
    if (out) *out = nullptr;
    // Another of the three classes, such as Win32_Printer, ends here instead of going to Wine. The
    // path is compared without regard to case, the method name with it.
    if (!method || ::lstrcmpiW(path, L"Win32_PrinterDriver") != 0 || std::wstring(method) != L"AddPrinterDriver")
      return WBEM_E_INVALID_METHOD;
    IStandInObject* params = Own(in);
    if (!params || params->ClassName() != L"__PARAMETERS.AddPrinterDriver.In") {
      if (params) params->Release();
      return WBEM_E_INVALID_PARAMETER;
    }
    const VARIANT* info = params->Value(L"DriverInfo");
    // Value returns null for an unknown name, and an unset DriverInfo is VT_NULL; both give no
    // driver and end as an invalid parameter.
    IStandInObject* driver = info && info->vt == VT_UNKNOWN ? Own(info->punkVal) : nullptr;
    // info points into params and must not be used after this release. driver stays valid because
    // Own gave it a reference of its own.
    params->Release();
    if (!driver) return WBEM_E_INVALID_PARAMETER;
    // A driver that could not be added is not a failed call: the code travels in ReturnValue while
    // the method returns WBEM_S_NO_ERROR, so callers have to look at both.
    const DWORD code = AddDriver(*driver);
    driver->Release();
    VARIANT value;
    // ReturnValue is CIM_UINT32, which Put accepts only as VT_I4; with another type it would
    // silently stay null.
    value.vt = VT_I4;
    value.lVal = static_cast<LONG>(code);
    IWbemClassObject* outParams = NewInstance(L"__PARAMETERS.AddPrinterDriver.Out", {{L"ReturnValue", value}});
    if (out)
      *out = outParams;
    else
      outParams->Release();
    return WBEM_S_NO_ERROR;
  }
  HRESULT WINAPI ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                           IEnumWbemClassObject** enumerator) override {
    // The query is sorted before the other arguments are checked, so one for another class reaches
    // Wine whatever its language.
    if (!query || !IsStandInQuery(query)) return inner_->ExecQuery(language, query, flags, ctx, enumerator);
    if (!enumerator || !language || ::lstrcmpiW(language, L"WQL") != 0) return WBEM_E_INVALID_PARAMETER;
    *enumerator = nullptr;
    std::vector<IWbemClassObject*> rows;
    const HRESULT hr = RunPortQuery(query, rows);
    // rows is still empty here, because RunPortQuery reports errors before it adds its first row;
    // nothing needs releasing.
    if (FAILED(hr)) return hr;
    *enumerator = new Enumerator(std::move(rows));
    return WBEM_S_NO_ERROR;
  }

  HRESULT WINAPI OpenNamespace(const BSTR ns, LONG flags, IWbemContext* ctx, IWbemServices** s, IWbemCallResult** r) override {
    return inner_->OpenNamespace(ns, flags, ctx, s, r);
  }
  HRESULT WINAPI CancelAsyncCall(IWbemObjectSink* sink) override { return inner_->CancelAsyncCall(sink); }
  HRESULT WINAPI QueryObjectSink(LONG flags, IWbemObjectSink** sink) override { return inner_->QueryObjectSink(flags, sink); }
  HRESULT WINAPI GetObjectAsync(const BSTR p, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->GetObjectAsync(p, f, c, s);
  }
  HRESULT WINAPI PutClass(IWbemClassObject* o, LONG f, IWbemContext* c, IWbemCallResult** r) override {
    return inner_->PutClass(o, f, c, r);
  }
  HRESULT WINAPI PutClassAsync(IWbemClassObject* o, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->PutClassAsync(o, f, c, s);
  }
  HRESULT WINAPI DeleteClass(const BSTR n, LONG f, IWbemContext* c, IWbemCallResult** r) override {
    return inner_->DeleteClass(n, f, c, r);
  }
  HRESULT WINAPI DeleteClassAsync(const BSTR n, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->DeleteClassAsync(n, f, c, s);
  }
  HRESULT WINAPI CreateClassEnum(const BSTR n, LONG f, IWbemContext* c, IEnumWbemClassObject** e) override {
    return inner_->CreateClassEnum(n, f, c, e);
  }
  HRESULT WINAPI CreateClassEnumAsync(const BSTR n, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->CreateClassEnumAsync(n, f, c, s);
  }
  HRESULT WINAPI PutInstanceAsync(IWbemClassObject* o, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->PutInstanceAsync(o, f, c, s);
  }
  HRESULT WINAPI DeleteInstance(const BSTR p, LONG f, IWbemContext* c, IWbemCallResult** r) override {
    return inner_->DeleteInstance(p, f, c, r);
  }
  HRESULT WINAPI DeleteInstanceAsync(const BSTR p, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->DeleteInstanceAsync(p, f, c, s);
  }
  HRESULT WINAPI CreateInstanceEnum(const BSTR n, LONG f, IWbemContext* c, IEnumWbemClassObject** e) override {
    return inner_->CreateInstanceEnum(n, f, c, e);
  }
  HRESULT WINAPI CreateInstanceEnumAsync(const BSTR n, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->CreateInstanceEnumAsync(n, f, c, s);
  }
  HRESULT WINAPI ExecQueryAsync(const BSTR l, const BSTR q, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->ExecQueryAsync(l, q, f, c, s);
  }
  HRESULT WINAPI ExecNotificationQuery(const BSTR l, const BSTR q, LONG f, IWbemContext* c, IEnumWbemClassObject** e) override {
    return inner_->ExecNotificationQuery(l, q, f, c, e);
  }
  HRESULT WINAPI ExecNotificationQueryAsync(const BSTR l, const BSTR q, LONG f, IWbemContext* c, IWbemObjectSink* s) override {
    return inner_->ExecNotificationQueryAsync(l, q, f, c, s);
  }
  HRESULT WINAPI ExecMethodAsync(const BSTR p, const BSTR m, LONG f, IWbemContext* c, IWbemClassObject* i,
                                 IWbemObjectSink* s) override {
    return inner_->ExecMethodAsync(p, m, f, c, i, s);
  }

 private:
  // An owned reference, held from constructor to destructor.
  IWbemServices* inner_;
};

// The administrative locator: Wine's own locator connects, the stand-in wraps what it gives.
class Locator final : public standin::StandInObject<Locator, standin::Answers<IWbemLocator, IID_IWbemLocator>> {
 public:
  HRESULT WINAPI ConnectServer(const BSTR resource, const BSTR user, const BSTR password, const BSTR locale,
                               LONG flags, const BSTR authority, IWbemContext* ctx, IWbemServices** services) override {
    if (!services) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    IWbemLocator* wine = nullptr;
    // Asks for the ordinary locator, not the administrative one this library serves, so the
    // request does not come back here.
    HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    reinterpret_cast<void**>(&wine));
    if (FAILED(hr)) return hr;
    IWbemServices* inner = nullptr;
    hr = wine->ConnectServer(resource, user, password, locale, flags, authority, ctx, &inner);
    wine->Release();
    if (FAILED(hr)) return hr;
    *services = new Services(inner);
    // Services took its own reference, so the one from ConnectServer is dropped and the wrapper
    // alone decides how long inner is held.
    inner->Release();
    return hr;
  }
};

standin::Factory factory([](REFIID iid, void** out) { return standin::Create<Locator>(iid, out); });

}  // namespace

// The references in rows pass to the enumerator; the caller must not release them.
IEnumWbemClassObject* NewEnumerator(std::vector<IWbemClassObject*> rows) { return new Enumerator(std::move(rows)); }
IWbemCallResult* NewCallResult(HRESULT status) { return new CallResult(status); }

}  // namespace wbemstandin

// The table pairs the one class id served here with its factory; serving another class would take
// a further entry.
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return standin::GetClassObject(clsid, iid, out, {{wbemstandin::kClsidAdministrativeLocator, wbemstandin::factory}});
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return standin::CanUnloadNow(); }
