#pragma once
// The service's process-wide state: PerProcess<T>() is the one T of the running process.
//
// On Windows a process runs once, so it is a function-local static. The simulated machine
// runs the service's process again and again (every start by its Service Control Manager is a
// new process, and one may be ended anywhere): there each run gets fresh objects, as a new
// process gets fresh memory, and those of an ended run stay until the machine goes, since a
// thread of that run may still be parked in the middle of using them.
#include <memory>
#include <typeinfo>

namespace platform {

#if defined(_WIN32)

template <class T>
T& PerProcess() {
  // Never destroyed: static destructors run at the process's end while a thread the stop left
  // running (inside a call that did not return) may still be using it.
  static T& object = *new T;
  return object;
}

#else

namespace process_detail {
// The object of `type` in the calling thread's run of the service's process (the machine's
// latest run for a thread outside it), made by `make` on first use.
void* Object(const std::type_info& type, std::shared_ptr<void> (*make)());
}  // namespace process_detail

template <class T>
T& PerProcess() {
  return *static_cast<T*>(process_detail::Object(typeid(T), [] { return std::static_pointer_cast<void>(std::make_shared<T>()); }));
}

#endif

}  // namespace platform
