// The table of a replay program's fuzz targets (made by cmake for each
// program, see zr_fuzz_target): a target's name, its LLVMFuzzerTestOneInput
// and its LLVMFuzzerInitialize (null when it has none), under the names its
// objects were compiled with. The table ends with a row of nulls.
#ifndef ZR_FUZZ_KIT_REPLAY_H
#define ZR_FUZZ_KIT_REPLAY_H

#include <cstddef>
#include <cstdint>

namespace zrfuzz {

struct ReplayTarget {
  const char* name;
  int (*testOneInput)(const uint8_t* data, size_t size);
  int (*initialize)(int* argc, char*** argv);
};

extern const ReplayTarget kReplayTargets[];

}  // namespace zrfuzz

#endif
