// A SIGALRM that interrupts a blocking call and releases the peer it waits
// for, for the tests of calls that must go on after EINTR.
//
// While an AlarmRelease lives, SIGALRM runs a handler installed with the
// library's set_signal_handler (without SA_RESTART, so a blocked call fails
// with EINTR) that counts the signal and writes one byte to the descriptor
// given: a peer blocked reading the other end of that pipe goes on. The
// previous handler is put back at the end. One object at a time.
//
// whenBlockedIn(nr) sends the signal to the calling thread once that thread
// is blocked in system call nr, as /proc shows it, so that no scheduling
// delay can let the signal come before the call. Where /proc does not tell,
// the signal comes after 30 ms; a thread never seen blocked gets it after
// ten seconds (a hang guard).
#ifndef ZR_TESTS_KIT_ALARM_H
#define ZR_TESTS_KIT_ALARM_H

#include <csignal>
#include <thread>

#include "common/utils/options.h"

namespace zrtest {

class AlarmRelease {
 public:
  explicit AlarmRelease(int releaseFd);
  ~AlarmRelease();
  AlarmRelease(const AlarmRelease&) = delete;
  AlarmRelease& operator=(const AlarmRelease&) = delete;
  // Whether the handler could be installed.
  bool ok() const { return previous_ != SIG_ERR; }
  // The signals handled since the object was made.
  int alarms() const;
  // Returns at once; the signal follows as described above.
  void whenBlockedIn(long syscallNumber);

 private:
  SignalHandler previous_;
  std::thread watcher_;
};

}  // namespace zrtest

#endif
