#pragma once
// One pass at a time per printer. The same serial can arrive twice at one moment (two
// interfaces of one printer, or two adapters reporting it); the second pass waits here until
// the first has ended and then finds the printer provisioned, instead of giving it a second
// port and queue.
#include <memory>
#include <string>

class SerialHold {
 public:
  // Blocks while another pass of this process holds the serial (compared without letter
  // case, as the provisioned-port check compares it).
  explicit SerialHold(const std::wstring& serial);
  ~SerialHold();
  SerialHold(const SerialHold&) = delete;
  SerialHold& operator=(const SerialHold&) = delete;

  struct Slot;

 private:
  std::wstring key_;
  std::shared_ptr<Slot> slot_;
};
