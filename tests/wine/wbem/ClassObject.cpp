// The stand-in's class and instance objects ("IWbemClassObject interface"): a fixed list of
// properties per class, each with its CIM type. Put on an instance only updates a property the
// class has (WBEM_E_NOT_FOUND otherwise), with a type argument of 0 and a VARIANT of the
// property's own type or VT_NULL (WBEM_E_TYPE_MISMATCH otherwise); an embedded object is
// copied ("IWbemClassObject::Put method"). SpawnInstance of a class gives an instance with
// every property null; of an instance, WBEM_E_INCOMPLETE_CLASS. Only Win32_PrinterDriver has
// a method: AddPrinterDriver(DriverInfo) returning ReturnValue.
#include "tests/wine/wbem/WbemStandIn.h"

namespace wbemstandin {
namespace {

struct PropertySpec {
  const wchar_t* name;
  CIMTYPE type;
};

// The properties the product's calls reach, with their documented CIM types
// ("Win32_TCPIPPrinterPort class", "Win32_PrinterDriver class", "Win32_Printer class").
const std::vector<PropertySpec>* SpecOf(const std::wstring& className) {
  // The lists are built once and handed out by address, so a returned pointer stays valid after
  // the call.
  static const std::vector<PropertySpec> port = {
      {L"Name", CIM_STRING},          {L"HostAddress", CIM_STRING}, {L"PortNumber", CIM_UINT32},
      {L"Protocol", CIM_UINT32},      {L"Queue", CIM_STRING},       {L"SNMPCommunity", CIM_STRING},
      {L"SNMPDevIndex", CIM_UINT32},  {L"SNMPEnabled", CIM_BOOLEAN}, {L"ByteCount", CIM_BOOLEAN},
      {L"Description", CIM_STRING}};
  static const std::vector<PropertySpec> driver = {
      {L"Name", CIM_STRING},        {L"SupportedPlatform", CIM_STRING}, {L"Version", CIM_UINT16},
      {L"FilePath", CIM_STRING},    {L"InfName", CIM_STRING},          {L"DriverPath", CIM_STRING},
      {L"ConfigFile", CIM_STRING},  {L"DataFile", CIM_STRING},         {L"MonitorName", CIM_STRING},
      {L"DefaultDataType", CIM_STRING}};
  static const std::vector<PropertySpec> printer = {
      {L"DeviceID", CIM_STRING},  {L"Name", CIM_STRING},     {L"DriverName", CIM_STRING},
      {L"PortName", CIM_STRING},  {L"Location", CIM_STRING}, {L"Comment", CIM_STRING},
      {L"Shared", CIM_BOOLEAN},   {L"ShareName", CIM_STRING}};
  static const std::vector<PropertySpec> driverIn = {{L"DriverInfo", CIM_OBJECT}};
  static const std::vector<PropertySpec> driverOut = {{L"ReturnValue", CIM_UINT32}};
  if (className == L"Win32_TCPIPPrinterPort") return &port;
  if (className == L"Win32_PrinterDriver") return &driver;
  if (className == L"Win32_Printer") return &printer;
  if (className == L"__PARAMETERS.AddPrinterDriver.In") return &driverIn;
  if (className == L"__PARAMETERS.AddPrinterDriver.Out") return &driverOut;
  return nullptr;
}

// The VARIANT type a property of this CIM type holds ("Numbers", "CIMTYPE_ENUMERATION": an
// unsigned 32-bit number travels as VT_I4, a 16-bit one too).
VARTYPE VariantTypeOf(CIMTYPE type) {
  switch (type) {
    case CIM_STRING: return VT_BSTR;
    case CIM_UINT32: case CIM_UINT16: case CIM_SINT32: return VT_I4;
    case CIM_BOOLEAN: return VT_BOOL;
    case CIM_OBJECT: return VT_UNKNOWN;
    default: return VT_EMPTY;
  }
}

class Object final : public standin::StandInObject<Object, standin::Answers<IWbemClassObject, IID_IWbemClassObject>,
                                                   standin::Answers<IStandInObject, kIidStandInObject>> {
 public:
  // className must be a name SpecOf knows, because its result is dereferenced at once. NewClass
  // tests this first, and Clone and SpawnInstance reuse a name that has already passed.
  Object(std::wstring className, bool isClass) : class_(std::move(className)), isClass_(isClass) {
    for (const auto& spec : *SpecOf(class_)) {
      Property p{spec.name, spec.type, {}};
      ::VariantInit(&p.value);
      // Null, not VT_EMPTY, is the unset state. It owns no memory, so copying p into the vector
      // shares nothing.
      p.value.vt = VT_NULL;
      properties_.push_back(p);
    }
  }
  ~Object() {
    // Frees the strings and releases the embedded objects that Put and Clone stored.
    for (auto& p : properties_) ::VariantClear(&p.value);
  }

  HRESULT WINAPI Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (!name || flags != 0) return WBEM_E_INVALID_PARAMETER;
    // This name is in no property table; the answer is made from class_, and the caller owns the
    // new string.
    if (std::wstring(name) == L"__CLASS") {
      if (value) {
        value->vt = VT_BSTR;
        value->bstrVal = ::SysAllocString(class_.c_str());
      }
      if (type) *type = CIM_STRING;
      if (flavor) *flavor = WBEM_FLAVOR_ORIGIN_SYSTEM;
      return WBEM_S_NO_ERROR;
    }
    Property* p = Find(name);
    if (!p) return WBEM_E_NOT_FOUND;
    // The caller gets its own copy and must clear it. What value held before is overwritten by
    // VariantInit, not freed, so it should come in empty.
    if (value) {
      ::VariantInit(value);
      if (FAILED(::VariantCopy(value, &p->value))) return WBEM_E_OUT_OF_MEMORY;
    }
    if (type) *type = p->type;
    if (flavor) *flavor = WBEM_FLAVOR_ORIGIN_LOCAL;
    return WBEM_S_NO_ERROR;
  }
  HRESULT WINAPI Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) override {
    if (!name || flags != 0) return WBEM_E_INVALID_PARAMETER;
    Property* p = Find(name);
    // Only the class's own properties: neither an instance nor these fixed classes get new ones.
    if (!p) return WBEM_E_NOT_FOUND;
    // A class accepts a non-zero type but ignores it: the type from the table still decides what
    // fits.
    if (!isClass_ && type != 0) return WBEM_E_INVALID_PARAMETER;
    if (!value || value->vt == VT_NULL) {
      ::VariantClear(&p->value);
      // VariantClear leaves VT_EMPTY, so the null state has to be set again.
      p->value.vt = VT_NULL;
      return WBEM_S_NO_ERROR;
    }
    // Nothing is converted. PortNumber is CIM_UINT32, so VT_I4 passes, while the text "9100" in a
    // VT_BSTR is refused.
    if (value->vt != VariantTypeOf(p->type)) return WBEM_E_TYPE_MISMATCH;
    // The new value is finished in copy before the old one is cleared, so a failed clone or string
    // copy leaves the property as it was.
    VARIANT copy;
    ::VariantInit(&copy);
    if (value->vt == VT_UNKNOWN) {
      // The embedded object is copied at the Put: later changes to it do not reach this one.
      IWbemClassObject* embedded = nullptr;
      if (!value->punkVal || FAILED(value->punkVal->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(&embedded))))
        return WBEM_E_TYPE_MISMATCH;
      IWbemClassObject* clone = nullptr;
      const HRESULT hr = embedded->Clone(&clone);
      embedded->Release();
      if (FAILED(hr)) return hr;
      copy.vt = VT_UNKNOWN;
      // The one reference that Clone returned passes to copy, so no AddRef is needed.
      copy.punkVal = clone;
    } else if (FAILED(::VariantCopy(&copy, value))) {
      return WBEM_E_OUT_OF_MEMORY;
    }
    ::VariantClear(&p->value);
    // A plain assignment hands ownership to the property; clearing copy afterwards would free the
    // value it now holds.
    p->value = copy;
    return WBEM_S_NO_ERROR;
  }
  HRESULT WINAPI Clone(IWbemClassObject** copy) override {
    if (!copy) return WBEM_E_INVALID_PARAMETER;
    auto* o = new Object(class_, isClass_);
    // Both lists come from the same table entry, so index i is the same property in each.
    // VariantCopy duplicates strings but only adds a reference to an embedded object, which the
    // clone therefore shares with its source.
    for (std::size_t i = 0; i < properties_.size(); ++i) ::VariantCopy(&o->properties_[i].value, &properties_[i].value);
    *copy = o;
    return WBEM_S_NO_ERROR;
  }
  HRESULT WINAPI SpawnInstance(LONG flags, IWbemClassObject** instance) override {
    if (!instance || flags != 0) return WBEM_E_INVALID_PARAMETER;
    *instance = nullptr;
    // An instance cannot spawn. From a class the new object starts with null values, so anything
    // put on the class does not carry over.
    if (!isClass_) return WBEM_E_INCOMPLETE_CLASS;
    *instance = new Object(class_, false);
    return WBEM_S_NO_ERROR;
  }
  HRESULT WINAPI GetMethod(LPCWSTR name, LONG flags, IWbemClassObject** in, IWbemClassObject** out) override {
    // Both outputs are cleared before any check, so a failure leaves no stale pointer. Either may
    // be null when the caller wants only the other.
    if (in) *in = nullptr;
    if (out) *out = nullptr;
    if (!name || flags != 0) return WBEM_E_INVALID_PARAMETER;
    if (class_ != L"Win32_PrinterDriver" || std::wstring(name) != L"AddPrinterDriver") return WBEM_E_NOT_FOUND;
    // The parameter objects are given as classes; SpawnInstance on this one yields the instance
    // that takes DriverInfo.
    if (in) *in = new Object(L"__PARAMETERS.AddPrinterDriver.In", true);
    if (out) *out = new Object(L"__PARAMETERS.AddPrinterDriver.Out", true);
    return WBEM_S_NO_ERROR;
  }

  // The calls from here to GetMethodOrigin are refused without touching their output arguments.
  HRESULT WINAPI GetQualifierSet(IWbemQualifierSet**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI Delete(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI BeginEnumeration(LONG) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI EndEnumeration() override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI GetObjectText(LONG, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI SpawnDerivedClass(LONG, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI CompareTo(LONG, IWbemClassObject*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI GetPropertyOrigin(LPCWSTR, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI InheritsFrom(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI DeleteMethod(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI BeginMethodEnumeration(LONG) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI EndMethodEnumeration() override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT WINAPI GetMethodOrigin(LPCWSTR, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }

  const std::wstring& ClassName() const override { return class_; }
  bool IsClass() const override { return isClass_; }
  // Unlike Find, this compares names with case. An unknown name gives a null pointer, an unset
  // property a pointer to a VT_NULL value. The pointer leads into this object, so use it only
  // while holding a reference and before the next Put.
  const VARIANT* Value(const std::wstring& name) const override {
    for (const auto& p : properties_)
      if (p.name == name) return &p.value;
    return nullptr;
  }

 private:
  // Serves Get and Put without regard to case, so "hostaddress" finds HostAddress.
  Property* Find(const std::wstring& name) {
    for (auto& p : properties_)
      if (::lstrcmpiW(p.name.c_str(), name.c_str()) == 0) return &p;
    return nullptr;
  }

  std::wstring class_;
  bool isClass_;
  std::vector<Property> properties_;
};

}  // namespace

IWbemClassObject* NewClass(const std::wstring& className) {
  // The method parameter classes are in the table too, but the prefix test holds them back here;
  // GetMethod hands them out.
  if (!SpecOf(className) || className.rfind(L"__", 0) == 0) return nullptr;
  return new Object(className, true);
}

IWbemClassObject* NewInstance(const std::wstring& className,
                              const std::vector<std::pair<std::wstring, VARIANT>>& values) {
  auto* o = new Object(className, false);
  // Put copies, so the caller still owns the VARIANTs in values and must clear them. Its result is
  // not looked at: a pair with an unknown name or a wrong type leaves the property null.
  for (auto [name, value] : values) o->Put(name.c_str(), 0, &value, 0);
  return o;
}

// A non-null result carries a reference the caller must release. Null means no object or a foreign
// one, and the services use that to pass an instance on to Wine.
IStandInObject* Own(IUnknown* object) {
  IStandInObject* own = nullptr;
  if (!object || FAILED(object->QueryInterface(kIidStandInObject, reinterpret_cast<void**>(&own)))) return nullptr;
  return own;
}

// A value of another type, VT_NULL included, reads as empty text.
std::wstring Text(const VARIANT* v) { return v && v->vt == VT_BSTR && v->bstrVal ? v->bstrVal : L""; }

}  // namespace wbemstandin
