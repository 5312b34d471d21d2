// Quiet: while it lives, the process's standard error (descriptor 2) goes
// to /dev/null, so that a benchmark's expected warnings do not flood the
// output; the destructor puts the old descriptor back.
#ifndef ZR_BENCH_KIT_QUIET_H
#define ZR_BENCH_KIT_QUIET_H

#include <fcntl.h>
#include <unistd.h>

namespace zrbench {

class Quiet {
 public:
  Quiet() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
  }
  ~Quiet() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_;
};

}  // namespace zrbench

#endif
