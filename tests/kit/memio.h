// A transparent stream held in memory, for request streams over
// TransparentIO (TIOrpcstream) without a socket: reads take from input,
// writes are kept in written. Header-only, as the kit library does not link
// the Dispatch library.
#ifndef ZR_TESTS_KIT_MEMIO_H
#define ZR_TESTS_KIT_MEMIO_H

#include <algorithm>
#include <string>

#include "common/Dispatch/transparentio.h"

namespace zrtest {

class MemoryIO : public TransparentIO {
 public:
  void registerInput(TransparentIOUser*) override {}
  void registerOutput(TransparentIOUser*) override {}
  int read(void* buf, int size) override {
    const int n = std::min<int>(size, static_cast<int>(input.size()));
    input.copy(static_cast<char*>(buf), static_cast<size_t>(n));
    input.erase(0, static_cast<size_t>(n));
    return n;
  }
  int write(const void* data, int length) override {
    written.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
  }
  void egoist(bool) override {}
  bool doTheHack(int, void*) override { return false; }

  std::string input;
  std::string written;
};

}  // namespace zrtest

#endif
