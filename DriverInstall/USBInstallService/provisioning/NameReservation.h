#pragma once
// The port and queue names a running pass has chosen. Passes choose names one at a time, but
// create the port and install the queue side by side; until a pass ends, the names it chose
// count as taken for every other pass, although the spooler does not have them yet.
//
// A name is taken when it is held or the spooler has it. A chooser reads the holds first and
// asks the spooler second, with the naming section held: no pass can take a hold while it
// chooses, and a pass lets its names go only when its port and queue are in the spooler or
// will never be, so a name that no pass held at the first reading is either in the
// spooler's answer or really free. Read in the other order, a pass could make its queue just
// after the spooler's answer and end just before the hold is read, and the name would look
// free to two printers.
#include <list>
#include <set>
#include <string>

class NameReservation {
 public:
  NameReservation() = default;
  // Frees the names held, whatever became of them: a port or queue that was made is now
  // seen by the spooler queries, and one that was not is free again. Only at the end of the
  // pass, after the last step that can make either.
  ~NameReservation();
  NameReservation(const NameReservation&) = delete;
  NameReservation& operator=(const NameReservation&) = delete;

  // Call with the naming section held, right after choosing.
  void Hold(const std::wstring& portName, const std::wstring& queueName);

  // Every port or queue name a running pass holds now, in upper case (names compare without
  // letter case, as the spooler's do): what a chooser reads before it asks the spooler once
  // for all its candidates.
  static std::set<std::wstring> HeldPortNames();
  static std::set<std::wstring> HeldQueueNames();

  // A port name and its queue name, in upper case, held as one record: a reservation is made
  // by one insertion, so an allocation that fails leaves nothing of it held, where separate
  // tables could keep the port name of a reservation that never came to be.
  struct Names {
    std::wstring portKey;
    std::wstring queueKey;
  };

 private:
  std::list<Names>::iterator held_;
  bool holding_ = false;
};
