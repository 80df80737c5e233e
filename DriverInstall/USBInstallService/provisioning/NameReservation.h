#pragma once
// The port and queue names a running pass has chosen. Passes choose names one at a time, but
// create the port and install the queue side by side; until a pass ends, the names it chose
// count as taken for every other pass, although the spooler does not have them yet.
#include <string>

class NameReservation {
 public:
  NameReservation() = default;
  // Frees the names held, whatever became of them: a port or queue that was made is now
  // seen by the spooler queries, and one that was not is free again.
  ~NameReservation();
  NameReservation(const NameReservation&) = delete;
  NameReservation& operator=(const NameReservation&) = delete;

  // Call with the naming section held, right after choosing.
  void Hold(const std::wstring& portName, const std::wstring& queueName);

  // Whether a running pass holds the name (compared without letter case, as the spooler does).
  static bool PortNameHeld(const std::wstring& portName);
  static bool QueueNameHeld(const std::wstring& queueName);

 private:
  std::wstring portKey_;
  std::wstring queueKey_;
  bool holding_ = false;
};
