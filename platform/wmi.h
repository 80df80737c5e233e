#pragma once
// WMI: process COM security, the locator, services, class objects, enumerators and call
// results, mirroring IWbemLocator, IWbemServices, IWbemClassObject, IEnumWbemClassObject and
// IWbemCallResult call by call with portable types. Every reference is a unique_ptr: dropping
// it is the Release. Calls return the interface's HRESULT.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/variant.h"

namespace platform {

// HRESULTs and flags of the calls.
inline constexpr std::int32_t kRpcETooLate = static_cast<std::int32_t>(0x80010119);
inline constexpr std::int32_t kWbemSFalse = 1;
inline constexpr std::int32_t kWbemSTimedOut = 0x40004;
inline constexpr std::int32_t kWbemEFailed = static_cast<std::int32_t>(0x80041001);
inline constexpr std::int32_t kWbemENotFound = static_cast<std::int32_t>(0x80041002);
inline constexpr std::int32_t kWbemEInvalidParameter = static_cast<std::int32_t>(0x80041008);
inline constexpr std::int32_t kWbemEInvalidNamespace = static_cast<std::int32_t>(0x8004100E);
inline constexpr std::int32_t kWbemEInvalidClass = static_cast<std::int32_t>(0x80041010);
inline constexpr std::int32_t kWbemEInvalidQuery = static_cast<std::int32_t>(0x80041017);
inline constexpr std::int32_t kWbemEAlreadyExists = static_cast<std::int32_t>(0x80041019);
inline constexpr std::int32_t kWbemEInvalidMethod = static_cast<std::int32_t>(0x8004102E);
inline constexpr std::int32_t kWbemFlagReturnImmediately = 0x10;
inline constexpr std::int32_t kWbemFlagCreateOnly = 0x2;
inline constexpr std::int32_t kWbemInfinite = -1;

// COM security and proxy blanket values.
inline constexpr std::uint32_t kRpcCAuthnLevelCall = 3;
inline constexpr std::uint32_t kRpcCAuthnLevelPkt = 4;
inline constexpr std::uint32_t kRpcCImpLevelImpersonate = 3;
inline constexpr std::uint32_t kRpcCAuthnWinNt = 10;
inline constexpr std::uint32_t kRpcCAuthzNone = 0;
inline constexpr std::uint32_t kEoacNone = 0;
// CoCreateInstance contexts.
inline constexpr std::uint32_t kClsctxInprocServer = 0x1;
inline constexpr std::uint32_t kClsctxLocalServer = 0x4;

class WbemClassObject {
 public:
  virtual ~WbemClassObject() = default;
  virtual std::int32_t Get(const std::wstring& name, std::int32_t flags, Variant& value) = 0;
  // type is the CIM type (0: the property's own).
  virtual std::int32_t Put(const std::wstring& name, std::int32_t flags, const Variant& value, std::int32_t type) = 0;
  // Put with a VT_UNKNOWN value holding an embedded object.
  virtual std::int32_t PutObject(const std::wstring& name, std::int32_t flags, WbemClassObject& object) = 0;
  virtual std::int32_t SpawnInstance(std::int32_t flags, std::unique_ptr<WbemClassObject>& instance) = 0;
  // The input signature only (the output signature is never asked for).
  virtual std::int32_t GetMethod(const std::wstring& name, std::int32_t flags,
                                 std::unique_ptr<WbemClassObject>& inSignature) = 0;
};

class WbemEnumerator {
 public:
  virtual ~WbemEnumerator() = default;
  virtual std::int32_t Reset() = 0;
  // At most one object per call here: the system only ever asks for count 1.
  virtual std::int32_t Next(std::int32_t timeout, std::uint32_t count, std::unique_ptr<WbemClassObject>& object,
                            std::uint32_t& returned) = 0;
};

class WbemCallResult {
 public:
  virtual ~WbemCallResult() = default;
  virtual std::int32_t GetCallStatus(std::int32_t timeout, std::int32_t& status) = 0;
};

class WbemServices {
 public:
  virtual ~WbemServices() = default;
  virtual std::int32_t ExecQuery(const std::wstring& language, const std::wstring& query, std::int32_t flags,
                                 std::unique_ptr<WbemEnumerator>& enumerator) = 0;
  virtual std::int32_t GetObject(const std::wstring& path, std::int32_t flags,
                                 std::unique_ptr<WbemClassObject>& object) = 0;
  // callResult may be null when no call-result object is wanted.
  virtual std::int32_t PutInstance(WbemClassObject& instance, std::int32_t flags,
                                   std::unique_ptr<WbemCallResult>* callResult) = 0;
  // inParams may be null.
  virtual std::int32_t ExecMethod(const std::wstring& objectPath, const std::wstring& method, std::int32_t flags,
                                  WbemClassObject* inParams, std::unique_ptr<WbemClassObject>& outParams) = 0;
};

class WbemLocator {
 public:
  virtual ~WbemLocator() = default;
  // Local connections only: user, password, locale, authority and context are always null.
  virtual std::int32_t ConnectServer(const std::wstring& nameSpace, std::int32_t securityFlags,
                                     std::unique_ptr<WbemServices>& services) = 0;
};

// CoInitializeSecurity with a null descriptor, -1 services, null lists and reserved values.
std::int32_t CoInitializeSecurity(std::uint32_t authnLevel, std::uint32_t impLevel, std::uint32_t capabilities);
// CoCreateInstance(CLSID_WbemAdministrativeLocator, null, context, IID_IWbemLocator).
std::int32_t CreateWbemAdministrativeLocator(std::uint32_t context, std::unique_ptr<WbemLocator>& locator);
// CoCreateInstance(CLSID_WbemContext, null, context, IID_IWbemContext); the object is
// released at once.
std::int32_t CreateWbemContext(std::uint32_t context);
// CoSetProxyBlanket on the services' proxy, null principal name and identity.
std::int32_t CoSetProxyBlanket(WbemServices& services, std::uint32_t authnService, std::uint32_t authzService,
                               std::uint32_t authnLevel, std::uint32_t impLevel, std::uint32_t capabilities);

}  // namespace platform
