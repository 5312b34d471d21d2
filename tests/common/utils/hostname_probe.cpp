// Prints the host name found at start-up; run by the environment tests in a
// private host-name namespace.
#include <cstdio>

#include "common/utils/environ.h"

int main() {
  std::printf("%s\n", Environ::hostName_local().chars());
  return 0;
}
