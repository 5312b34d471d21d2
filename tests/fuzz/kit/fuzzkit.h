// What the fuzz targets share.
//
// A target defines LLVMFuzzerTestOneInput and drives one decoder as its real
// caller does: documented fatal assertions (preconditions a caller must keep)
// are not provoked, since they are not faults of the decoder. The same
// source builds into a libFuzzer program (scripts/fuzz) and into a replay
// program that ctest runs over the target's committed corpus.
#ifndef ZR_TESTS_FUZZ_KIT_FUZZKIT_H
#define ZR_TESTS_FUZZ_KIT_FUZZKIT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zrfuzz {

// A directory of this process's own under $TMPDIR (or /tmp), made on first
// use and removed with everything in it when the process exits.
const std::string& scratchDir();

// An empty directory <scratch>/<name>, emptied anew at each call.
std::string freshDir(const std::string& name);

// Writes bytes to a file (created or truncated); false on failure.
bool writeFile(const std::string& path, const void* data, size_t size);

// Reads "0x" and eight hexadecimal digits (either case) at s[at] into v;
// false (v undefined) when they are not there or the text ends first.
bool hex8(const std::string& s, size_t at, uint32_t& v);

// Cuts s into pieces whose sizes, from 0 to most bytes, a xorshift of seed
// chooses (empty pieces too): how a reader meets input read in pieces.
std::vector<std::string> pieces(const std::string& s, uint32_t seed, size_t most);

// Takes the input apart: a few leading bytes choose modes, the rest is data.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  // The next byte, 0 when none is left.
  uint8_t byte();
  // The next four bytes as a little-endian number, 0-padded at the end.
  uint32_t word();
  // Up to n of the next bytes.
  std::string bytes(size_t n);
  // Everything that is left.
  std::string rest();
  size_t left() const { return n_; }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace zrfuzz

#endif
