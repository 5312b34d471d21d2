// seekwell: a stand-in for the suite's full-text server, for tests and
// scripts/run on a machine without the real one.
//
// So far it answers only what the session server's start-up asks of it:
// "-version" prints its what-string (version 1.72, the least the session
// server accepts) and a newline on standard output and exits 0. Anything
// else prints a usage line on standard error and exits 1. It opens no
// socket.
#include <cstdio>
#include <cstring>

namespace {

const char kWhat[] = "@(#)[Orbelline] [FT] seekwell\t1.72 [Full-text stand-in] [Project]";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
    std::printf("%s\n", kWhat);
    return 0;
  }
  std::fprintf(stderr, "Usage : %s -version\n", argv[0]);
  return 1;
}
