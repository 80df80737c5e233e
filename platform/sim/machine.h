#pragma once
// One object holds a whole simulated Windows machine. A test creates a Machine, which
// becomes the machine every seam call of the sim build acts on until it is destroyed.
//
// The machine's parts that belong to one Windows facility (the file system, ETW, the SCM,
// the configuration manager, WMI, ...) are "facilities": any class with a constructor
// taking Machine& (or a default one), created on first use by Get<T>() and destroyed with
// the machine in reverse order of creation. New facilities need no change here.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/sim/clock.h"
#include "platform/sim/contracts.h"
#include "platform/sim/faults.h"
#include "platform/sim/handle_table.h"

namespace sim {

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Clock& clock() { return clock_; }
  Faults& faults() { return faults_; }
  HandleTable& handles() { return handles_; }
  Contracts& contracts() { return contracts_; }

  // Numbers the machine's threads in the order they first ask, from the same first number on
  // every machine, so that a run's thread ids do not depend on the runs before it.
  std::uint32_t NextThreadId() { return nextThreadId_.fetch_add(4); }
  // Different for every machine this process makes.
  std::uint64_t Generation() const { return generation_; }

  // The process's executable path, as GetModuleFileNameW reports it.
  std::wstring modulePath = L"C:\\Program Files\\Arden\\ArdenCardPrinterUSBInstall.exe";

  template <typename T>
  T& Get() {
    std::lock_guard lock(facilityMutex_);
    for (auto& f : facilities_)
      if (f.type == std::type_index(typeid(T))) return *static_cast<T*>(f.object.get());
    std::shared_ptr<T> created;
    if constexpr (std::is_constructible_v<T, Machine&>)
      created = std::make_shared<T>(*this);
    else
      created = std::make_shared<T>();
    T& ref = *created;
    facilities_.push_back({std::type_index(typeid(T)), std::move(created)});
    return ref;
  }

 private:
  struct Facility {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  std::atomic<std::uint32_t> nextThreadId_{0x100};
  std::uint64_t generation_;
  Clock clock_;
  Faults faults_;
  HandleTable handles_;
  Contracts contracts_;
  std::recursive_mutex facilityMutex_;
  std::vector<Facility> facilities_;
};

// The machine seam calls act on. Aborts with a message when no Machine exists.
Machine& Current();
bool HasCurrent();

// A point where the controlled scheduler may let another thread of the machine run: every
// seam call begins with one, and so does every acquire of a lock of the service's own.
// Nothing happens here while the machine's threads run freely.
void SwitchPoint();

// Checks the fault table for `call`; when a fault fires, sets the thread's last error to
// its error and returns it.
std::optional<Fault> InjectedFault(std::string_view call, std::wstring_view subject = {});

}  // namespace sim
