// Replays a fuzz target's corpus without libFuzzer: "<program> <target>
// <paths...>" passes every file named, and every file in every directory
// named (in name order), once to the target's LLVMFuzzerTestOneInput, after
// its LLVMFuzzerInitialize sees the command line without the target's name.
// A fault ends the process under the sanitizers (a single allocation above
// 2048 MB is one, as in libFuzzer); an empty corpus or an unknown target is
// a failure, so a lost corpus is noticed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "kit/replay.h"

namespace {

void collect(const std::string& path, std::vector<std::string>& files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) collect(path + "/" + n, files);
}

}  // namespace

// As libFuzzer refuses a single allocation above its memory limit (2048 MB
// by default), so does the replay: an input that makes a decoder ask for
// gigabytes is a fault here too.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=2048"; }

int main(int argc, char** argv) {
  const zrfuzz::ReplayTarget* target = zrfuzz::kReplayTargets;
  while (target->name != nullptr && (argc < 2 || std::strcmp(target->name, argv[1]) != 0)) ++target;
  if (target->name == nullptr) {
    std::fprintf(stderr, "replay: no target %s in this program\n", argc < 2 ? "named" : argv[1]);
    return 1;
  }
  // The target sees its paths after the program's name, as under libFuzzer.
  argv[1] = argv[0];
  --argc;
  ++argv;
  if (target->initialize) target->initialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) collect(argv[i], files);
  if (files.empty()) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", f.c_str(), bytes.size());
    target->testOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::fprintf(stderr, "replay: %zu inputs, no fault\n", files.size());
  return 0;
}
