#pragma once
// The COM object rules every stand-in library keeps ("IUnknown::QueryInterface method",
// "IUnknown::Release method", "IClassFactory interface", "DllCanUnloadNow function"), written
// once so each stand-in class holds only its interface's own methods.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <initializer_list>
#include <utility>

namespace standin {

// The library's live objects and server locks, which DllCanUnloadNow reads. Each library has
// its own: an inline variable is not shared between DLLs.
inline std::atomic<long> objectsAlive{0};

// One interface an object answers, and the identifier that reaches it.
template <class Interface, const IID& iid>
struct Answers {
  using type = Interface;
  static constexpr const IID& id = iid;
};

// IUnknown for a stand-in object. The first interface also answers IID_IUnknown; an identifier
// none answers goes to Derived's `Unanswered` (E_NOINTERFACE unless Derived hands it on). The
// count starts at one, its creator's; the object is deleted at zero and counted alive until then.
template <class Derived, class First, class... More>
class StandInObject : public First::type, public More::type... {
 public:
  StandInObject() { ++objectsAlive; }
  StandInObject(const StandInObject&) = delete;
  StandInObject& operator=(const StandInObject&) = delete;

  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == First::id)
      *out = static_cast<typename First::type*>(this);
    else if (!((iid == More::id && (*out = static_cast<typename More::type*>(this))) || ...))
      return static_cast<Derived*>(this)->Unanswered(iid, out);
    AddRef();
    return S_OK;
  }
  ULONG WINAPI AddRef() override { return ++refs_; }
  ULONG WINAPI Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
  HRESULT Unanswered(REFIID, void**) { return E_NOINTERFACE; }

 protected:
  ~StandInObject() { --objectsAlive; }

 private:
  std::atomic<ULONG> refs_{1};
};

// A new object handed out as the interface asked for; the creator's reference is dropped, so a
// refused interface deletes it again.
template <class Object, class... Args>
HRESULT Create(REFIID iid, void** out, Args&&... args) {
  auto* object = new Object(std::forward<Args>(args)...);
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

// A class factory of static storage, one per class, no aggregation: the count of live objects
// alone decides DllCanUnloadNow, so its own references count nothing.
class Factory final : public IClassFactory {
 public:
  explicit constexpr Factory(HRESULT (*create)(REFIID, void**)) : create_(create) {}
  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG WINAPI AddRef() override { return 2; }
  ULONG WINAPI Release() override { return 1; }
  HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(iid, out);
  }
  HRESULT WINAPI LockServer(BOOL lock) override {
    objectsAlive += lock ? 1 : -1;
    return S_OK;
  }

 private:
  HRESULT (*create_)(REFIID, void**);
};

struct Class {
  const CLSID& clsid;
  Factory& factory;
};

// DllGetClassObject's answer: the factory of the class asked for.
inline HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out, std::initializer_list<Class> classes) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const Class& c : classes)
    if (clsid == c.clsid) return c.factory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

inline HRESULT CanUnloadNow() { return objectsAlive == 0 ? S_OK : S_FALSE; }

}  // namespace standin
