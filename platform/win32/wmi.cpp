// WMI through IWbemLocator, IWbemServices, IWbemClassObject, IEnumWbemClassObject and
// IWbemCallResult.
#include "platform/win32/windows_clean.h"

#include <objbase.h>
#include <wbemidl.h>

#include "platform/win32/com_ptr.h"
#include "platform/win32/undef_sdk_names.h"
#include "platform/types.h"
#include "platform/wmi.h"

namespace platform {

// Status codes, flags and security levels cross this layer as plain integers, so the portable
// constants must equal the SDK's. The casts bring the SDK's WBEM enum values to the signed type
// that the methods return.
static_assert(kRpcETooLate == RPC_E_TOO_LATE);
static_assert(kWbemSFalse == static_cast<std::int32_t>(WBEM_S_FALSE));
static_assert(kWbemSTimedOut == static_cast<std::int32_t>(WBEM_S_TIMEDOUT));
static_assert(kWbemEFailed == static_cast<std::int32_t>(WBEM_E_FAILED));
static_assert(kWbemENotFound == static_cast<std::int32_t>(WBEM_E_NOT_FOUND));
static_assert(kWbemEInvalidParameter == static_cast<std::int32_t>(WBEM_E_INVALID_PARAMETER));
static_assert(kWbemEInvalidNamespace == static_cast<std::int32_t>(WBEM_E_INVALID_NAMESPACE));
static_assert(kWbemEInvalidClass == static_cast<std::int32_t>(WBEM_E_INVALID_CLASS));
static_assert(kWbemEInvalidQuery == static_cast<std::int32_t>(WBEM_E_INVALID_QUERY));
static_assert(kWbemEAlreadyExists == static_cast<std::int32_t>(WBEM_E_ALREADY_EXISTS));
static_assert(kWbemEInvalidMethod == static_cast<std::int32_t>(WBEM_E_INVALID_METHOD));
static_assert(kWbemFlagReturnImmediately == static_cast<std::int32_t>(WBEM_FLAG_RETURN_IMMEDIATELY));
static_assert(kWbemFlagCreateOnly == static_cast<std::int32_t>(WBEM_FLAG_CREATE_ONLY));
static_assert(kWbemInfinite == static_cast<std::int32_t>(WBEM_INFINITE));
static_assert(kRpcCAuthnLevelCall == RPC_C_AUTHN_LEVEL_CALL);
static_assert(kRpcCAuthnLevelPkt == RPC_C_AUTHN_LEVEL_PKT);
static_assert(kRpcCImpLevelImpersonate == RPC_C_IMP_LEVEL_IMPERSONATE);
static_assert(kRpcCAuthnWinNt == RPC_C_AUTHN_WINNT);
static_assert(kRpcCAuthzNone == RPC_C_AUTHZ_NONE);
static_assert(kEoacNone == EOAC_NONE);
static_assert(kClsctxInprocServer == CLSCTX_INPROC_SERVER);
static_assert(kClsctxLocalServer == CLSCTX_LOCAL_SERVER);

namespace {

using win32::ComPtr;
using win32::UniqueBstr;
using win32::UniqueVariant;

// {CB8555CC-9128-11D1-AD9B-00C04FD8FDFF}: mingw-w64's wbemcli.h does not declare it.
const CLSID kClsidWbemAdministrativeLocator = {
    0xCB8555CC, 0x9128, 0x11D1, {0xAD, 0x9B, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};

// Holds a class definition, an instance or a set of method parameters; WMI uses one interface for
// all three. To prepare a method call, take the input signature from GetMethod, call SpawnInstance
// on it, Put the arguments into the new object and pass that to Win32Services::ExecMethod.
class Win32ClassObject final : public WbemClassObject {
 public:
  explicit Win32ClassObject(IWbemClassObject* p) : p_(p) {}
  // Lends the pointer without adding a reference, which is why PutObject calls AddRef itself.
  IWbemClassObject* get() const { return p_.get(); }

  std::int32_t Get(const std::wstring& name, std::int32_t flags, Variant& value) override {
    UniqueBstr n(name);
    // Allocating the BSTR can fail; returning here keeps a bad name from reaching WMI.
    if (!n.ok_for(name)) return kEOutOfMemory;
    UniqueVariant v;
    const HRESULT hr = p_->Get(n.get(), flags, v.get(), nullptr, nullptr);
    // Written only on success, so the caller's earlier value survives a missing property, which
    // gives WBEM_E_NOT_FOUND.
    if (SUCCEEDED(hr)) value = win32::ToPortable(*v.get());
    return hr;
  }
  // The type matters only when Put adds a new property to a class definition.
  std::int32_t Put(const std::wstring& name, std::int32_t flags, const Variant& value, std::int32_t type) override {
    UniqueBstr n(name);
    if (!n.ok_for(name)) return kEOutOfMemory;
    UniqueVariant v;
    if (!win32::FromPortable(value, *v.get())) return kEOutOfMemory;
    return p_->Put(n.get(), flags, v.get(), type);
  }
  std::int32_t PutObject(const std::wstring& name, std::int32_t flags, WbemClassObject& object) override {
    UniqueBstr n(name);
    if (!n.ok_for(name)) return kEOutOfMemory;
    // The native pointer can be reached only in this implementation's own wrapper, so an object of
    // another kind is refused.
    auto* inner = dynamic_cast<Win32ClassObject*>(&object);
    if (!inner) return E_INVALIDARG;
    UniqueVariant v;
    // An embedded object is stored as an IUnknown pointer. The type passed to Put is 0 because the
    // property's declaration already gives it.
    v.get()->vt = VT_UNKNOWN;
    v.get()->punkVal = inner->get();
    inner->get()->AddRef();  // the VARIANT holds its own reference, released when cleared
    return p_->Put(n.get(), flags, v.get(), 0);
  }
  std::int32_t SpawnInstance(std::int32_t flags, std::unique_ptr<WbemClassObject>& instance) override {
    // Cleared first so that a failed call leaves no earlier object behind. The wrapper is then
    // made only if WMI returned a pointer; the other methods below that return an object follow
    // the same pattern.
    instance.reset();
    IWbemClassObject* out = nullptr;
    const HRESULT hr = p_->SpawnInstance(flags, &out);
    if (out) instance = std::make_unique<Win32ClassObject>(out);
    return hr;
  }
  // Works on a class definition, not on an instance. A method without input parameters succeeds
  // and leaves inSignature null, so callers must test the pointer as well as the result. The
  // output signature is not requested.
  std::int32_t GetMethod(const std::wstring& name, std::int32_t flags,
                         std::unique_ptr<WbemClassObject>& inSignature) override {
    inSignature.reset();
    UniqueBstr n(name);
    if (!n.ok_for(name)) return kEOutOfMemory;
    IWbemClassObject* in = nullptr;
    const HRESULT hr = p_->GetMethod(n.get(), flags, &in, nullptr);
    if (in) inSignature = std::make_unique<Win32ClassObject>(in);
    return hr;
  }

 private:
  ComPtr<IWbemClassObject> p_;
};

// Walks a query's result one row at a time.
class Win32Enumerator final : public WbemEnumerator {
 public:
  explicit Win32Enumerator(IEnumWbemClassObject* p) : p_(p) {}
  std::int32_t Reset() override { return p_->Reset(); }
  std::int32_t Next(std::int32_t timeout, std::uint32_t count, std::unique_ptr<WbemClassObject>& object,
                    std::uint32_t& returned) override {
    object.reset();
    returned = 0;
    // There is room for a single row pointer, so a request for 10 rows becomes 1 and the caller
    // loops. The end of the rows is WBEM_S_FALSE and an expired timeout WBEM_S_TIMEDOUT. Both are
    // success codes, so test returned or object before using a row.
    if (count > 1) count = 1;
    IWbemClassObject* row = nullptr;
    ULONG got = 0;
    const HRESULT hr = p_->Next(timeout, count, &row, &got);
    returned = got;
    if (row) object = std::make_unique<Win32ClassObject>(row);
    return hr;
  }

 private:
  ComPtr<IEnumWbemClassObject> p_;
};

class Win32CallResult final : public WbemCallResult {
 public:
  explicit Win32CallResult(IWbemCallResult* p) : p_(p) {}
  // Gives two results: the return value tells whether the operation has finished, status how it
  // ended. While it is still running the return value is WBEM_S_TIMEDOUT and status means nothing
  // yet; as s starts at 0, it could be mistaken for success. Check the return value first.
  std::int32_t GetCallStatus(std::int32_t timeout, std::int32_t& status) override {
    LONG s = 0;
    const HRESULT hr = p_->GetCallStatus(timeout, &s);
    status = s;
    return hr;
  }

 private:
  ComPtr<IWbemCallResult> p_;
};

// A connection to one WMI namespace, made by Win32Locator::ConnectServer. Callers usually apply
// CoSetProxyBlanket to it before the first request, so that WMI can act with the caller's
// identity.
class Win32Services final : public WbemServices {
 public:
  explicit Win32Services(IWbemServices* p) : p_(p) {}
  IWbemServices* get() const { return p_.get(); }

  std::int32_t ExecQuery(const std::wstring& language, const std::wstring& query, std::int32_t flags,
                         std::unique_ptr<WbemEnumerator>& enumerator) override {
    enumerator.reset();
    UniqueBstr l(language), q(query);
    if (!l.ok_for(language) || !q.ok_for(query)) return kEOutOfMemory;
    IEnumWbemClassObject* e = nullptr;
    // With the return-immediately flag this comes back before the query has run, so an error such
    // as an invalid class may show up only in the enumerator's Next.
    const HRESULT hr = p_->ExecQuery(l.get(), q.get(), flags, nullptr, &e);
    if (e) enumerator = std::make_unique<Win32Enumerator>(e);
    return hr;
  }
  // The path decides what comes back: Win32_Process names the class definition, while a path with
  // a key, such as Win32_Process.Handle="4", names one instance.
  std::int32_t GetObject(const std::wstring& path, std::int32_t flags,
                         std::unique_ptr<WbemClassObject>& object) override {
    object.reset();
    UniqueBstr b(path);
    if (!b.ok_for(path)) return kEOutOfMemory;
    IWbemClassObject* o = nullptr;
    const HRESULT hr = p_->GetObject(b.get(), flags, nullptr, &o, nullptr);
    if (o) object = std::make_unique<Win32ClassObject>(o);
    return hr;
  }
  // Pass callResult together with the return-immediately flag to learn the outcome later through
  // GetCallStatus. With a null callResult, the returned code is all the caller gets.
  std::int32_t PutInstance(WbemClassObject& instance, std::int32_t flags,
                           std::unique_ptr<WbemCallResult>* callResult) override {
    if (callResult) callResult->reset();
    auto* inst = dynamic_cast<Win32ClassObject*>(&instance);
    if (!inst) return E_INVALIDARG;
    IWbemCallResult* r = nullptr;
    const HRESULT hr = p_->PutInstance(inst->get(), flags, nullptr, callResult ? &r : nullptr);
    if (r) {
      if (callResult)
        *callResult = std::make_unique<Win32CallResult>(r);
      else
        r->Release();
    }
    return hr;
  }
  // The returned code tells only whether WMI could run the method. The method's own result is the
  // ReturnValue property of outParams, to be read with Get.
  std::int32_t ExecMethod(const std::wstring& objectPath, const std::wstring& method, std::int32_t flags,
                          WbemClassObject* inParams, std::unique_ptr<WbemClassObject>& outParams) override {
    outParams.reset();
    UniqueBstr o(objectPath), m(method);
    if (!o.ok_for(objectPath) || !m.ok_for(method)) return kEOutOfMemory;
    // A null inParams stays null through the cast, which suits a method without input.
    auto* in = dynamic_cast<Win32ClassObject*>(inParams);
    IWbemClassObject* out = nullptr;
    const HRESULT hr = p_->ExecMethod(o.get(), m.get(), flags, nullptr, in ? in->get() : nullptr, &out, nullptr);
    if (out) outParams = std::make_unique<Win32ClassObject>(out);
    return hr;
  }

 private:
  ComPtr<IWbemServices> p_;
};

class Win32Locator final : public WbemLocator {
 public:
  explicit Win32Locator(IWbemLocator* p) : p_(p) {}
  std::int32_t ConnectServer(const std::wstring& nameSpace, std::int32_t securityFlags,
                             std::unique_ptr<WbemServices>& services) override {
    services.reset();
    UniqueBstr ns(nameSpace);
    if (!ns.ok_for(nameSpace)) return kEOutOfMemory;
    IWbemServices* s = nullptr;
    // Null user, password and locale connect with the caller's current identity and locale.
    const HRESULT hr = p_->ConnectServer(ns.get(), nullptr, nullptr, nullptr, securityFlags, nullptr, nullptr, &s);
    if (s) services = std::make_unique<Win32Services>(s);
    return hr;
  }

 private:
  ComPtr<IWbemLocator> p_;
};

}  // namespace

// Works once per process and must run before COM sets up security by itself; after that it returns
// RPC_E_TOO_LATE. The -1 lets COM choose the authentication services.
std::int32_t CoInitializeSecurity(std::uint32_t authnLevel, std::uint32_t impLevel, std::uint32_t capabilities) {
  return ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, authnLevel, impLevel, nullptr, capabilities, nullptr);
}

// First step on the way to WMI, once COM is initialised on the thread; ConnectServer on the result
// comes next.
std::int32_t CreateWbemAdministrativeLocator(std::uint32_t context, std::unique_ptr<WbemLocator>& locator) {
  locator.reset();
  IWbemLocator* p = nullptr;
  const HRESULT hr = ::CoCreateInstance(kClsidWbemAdministrativeLocator, nullptr, context, IID_IWbemLocator,
                                        reinterpret_cast<void**>(&p));
  if (p) locator = std::make_unique<Win32Locator>(p);
  return hr;
}

// Creates a context object and drops it on return, so the caller learns only whether the class can
// be created.
std::int32_t CreateWbemContext(std::uint32_t context) {
  ComPtr<IWbemContext> p;
  return ::CoCreateInstance(CLSID_WbemContext, nullptr, context, IID_IWbemContext, p.put_void());
}

// Applies to this one proxy. An enumerator obtained through it is a separate proxy and does not
// take over these settings. The null identity stands for the caller's own.
std::int32_t CoSetProxyBlanket(WbemServices& services, std::uint32_t authnService, std::uint32_t authzService,
                               std::uint32_t authnLevel, std::uint32_t impLevel, std::uint32_t capabilities) {
  auto* s = dynamic_cast<Win32Services*>(&services);
  if (!s) return E_INVALIDARG;
  return ::CoSetProxyBlanket(s->get(), authnService, authzService, nullptr, authnLevel, impLevel, nullptr,
                             capabilities);
}

}  // namespace platform
