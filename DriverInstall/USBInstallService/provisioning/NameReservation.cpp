#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"

#include <mutex>
#include <set>

#include "platform/text.h"

namespace {
std::mutex g_mutex;
std::multiset<std::wstring> g_ports;
std::multiset<std::wstring> g_queues;

bool Held(const std::multiset<std::wstring>& held, const std::wstring& name) {
  std::lock_guard lock(g_mutex);
  return held.count(platform::ToUpperAscii(name)) != 0;
}
}  // namespace

void NameReservation::Hold(const std::wstring& portName, const std::wstring& queueName) {
  std::wstring portKey = platform::ToUpperAscii(portName);
  std::wstring queueKey = platform::ToUpperAscii(queueName);
  std::lock_guard lock(g_mutex);
  g_ports.insert(portKey);
  g_queues.insert(queueKey);
  portKey_ = std::move(portKey);
  queueKey_ = std::move(queueKey);
  holding_ = true;
}

NameReservation::~NameReservation() {
  if (!holding_) return;
  std::lock_guard lock(g_mutex);
  g_ports.erase(g_ports.find(portKey_));
  g_queues.erase(g_queues.find(queueKey_));
}

bool NameReservation::PortNameHeld(const std::wstring& portName) { return Held(g_ports, portName); }
bool NameReservation::QueueNameHeld(const std::wstring& queueName) { return Held(g_queues, queueName); }
