// LZW code streams from a peer (compressed replies), decoded in the mode and
// dictionary width the input chooses (0..2; 9..16 bits, and 17, which no
// entry supports), with or without a caller's table memory, by the memory
// entry and by one more entry the input chooses: memory into a caller's
// buffer, or a stream entry with a chunk size the input chooses. Both give
// the same result and bytes; a buffer result is NUL-terminated and within
// its capacity. (One more entry per input, not all of them: in mode 2 every
// clear code rebuilds the dictionary, so decoding is slow enough already.)
//
// The input's bytes are also compressed and decoded back to themselves,
// through memory and one stream entry; compressing from a stream gives the
// code stream that compressing from memory gives.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "common/utils/lzw.h"
#include "kit/fuzzkit.h"

namespace {

struct Decoded {
  int rc;
  std::string bytes;
};

// The memory entry; a caller's buffer of capacity bytes when capacity > 0.
Decoded decodeBuffer(const std::string& in, int32_t capacity, uint16_t bits, int32_t mode,
                     void* tables) {
  char* out = capacity > 0 ? new char[static_cast<size_t>(capacity)] : nullptr;
  int32_t count = -1;
  int32_t cap = capacity;
  const int rc = lzw_decompress(in.data(), static_cast<int32_t>(in.size()), out, count, cap, bits,
                                mode, tables);
  if (out == nullptr || count < 0 || count > cap || out[count] != '\0') __builtin_trap();
  Decoded d{rc, std::string(out, static_cast<size_t>(count))};
  delete[] out;
  return d;
}

Decoded decodeStream(const std::string& in, int32_t chunk, uint16_t bits, int32_t mode,
                     void* tables) {
  std::istringstream is(in);
  std::ostringstream os;
  int32_t read = -1, written = -1;
  const int rc = lzw_decompress_stream(is, os, read, written, bits, mode, tables, chunk);
  Decoded d{rc, os.str()};
  if (written != static_cast<int32_t>(d.bytes.size()) || read < 0 ||
      read > static_cast<int32_t>(in.size()))
    __builtin_trap();
  return d;
}

Decoded decodeToStream(const std::string& in, uint16_t bits, int32_t mode, void* tables) {
  std::ostringstream os;
  int32_t read = -1, written = -1;
  const int rc = lzw_decompress_to_stream(in.data(), static_cast<int32_t>(in.size()), os, read,
                                          written, bits, mode, tables);
  Decoded d{rc, os.str()};
  if (written != static_cast<int32_t>(d.bytes.size())) __builtin_trap();
  return d;
}

Decoded decodeFromStream(const std::string& in, int32_t capacity, uint16_t bits, int32_t mode,
                         void* tables) {
  std::istringstream is(in);
  char* out = nullptr;
  int32_t read = -1, count = -1, cap = capacity;
  const int rc = lzw_decompress_from_stream(is, read, out, count, cap, bits, mode, tables);
  if (out == nullptr || count < 0 || count > cap || out[count] != '\0') __builtin_trap();
  Decoded d{rc, std::string(out, static_cast<size_t>(count))};
  delete[] out;
  return d;
}

bool same(const Decoded& a, const Decoded& b) { return a.rc == b.rc && a.bytes == b.bytes; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const int32_t mode = choice % 3;
  const uint16_t bits = static_cast<uint16_t>(9 + (choice / 3) % 9);  // 9..17
  const int32_t capacity = in.byte() % 64;
  const int32_t chunk = 1 + in.byte() % 200;
  const uint8_t flags = in.byte();
  const bool callerTables = (flags & 1) != 0;
  const int entry = (flags >> 1) % 4;  // the entry compared with the memory entry
  const std::string stream = in.rest();

  std::unique_ptr<char[]> tables(callerTables ? lzw_new_tables(bits) : nullptr);
  void* mem = tables.get();

  // Decoding the bytes as a code stream.
  const Decoded d = decodeBuffer(stream, 0, bits, mode, mem);
  if (d.rc != 0 && d.rc != 1) __builtin_trap();
  if (bits > 16 && d.rc != 1) __builtin_trap();
  Decoded other;
  switch (entry) {
    case 0:
      other = decodeBuffer(stream, capacity, bits, mode, mem);
      break;
    case 1:
      other = decodeStream(stream, chunk, bits, mode, mem);
      break;
    case 2:
      other = decodeToStream(stream, bits, mode, mem);
      break;
    default:
      other = decodeFromStream(stream, 1 + capacity, bits, mode, mem);
      break;
  }
  if (!same(other, d)) __builtin_trap();
  if (bits > 16) return 0;

  // Compressing the bytes and reading them back.
  int32_t inLength = static_cast<int32_t>(stream.size());
  char* packed = nullptr;
  int32_t packedLength = 0;
  const int rc = lzw_compress(stream.data(), inLength, packed, packedLength, bits, mode, mem);
  const std::string code(packed, static_cast<size_t>(std::max(packedLength, 0)));
  delete[] packed;
  if (stream.empty()) return 0;
  if (rc != 0 || inLength != static_cast<int32_t>(stream.size())) __builtin_trap();

  if (entry % 2 == 1) {
    std::istringstream is(stream);
    std::ostringstream os;
    int32_t read = -1, written = -1;
    if (lzw_compress_stream(is, os, read, written, bits, mode, mem, chunk) != 0 ||
        os.str() != code || read != inLength || written != static_cast<int32_t>(code.size()))
      __builtin_trap();
  }
  const Decoded back = entry % 2 == 0 ? decodeStream(code, chunk, bits, mode, mem)
                                      : decodeBuffer(code, 0, bits, mode, mem);
  if (back.rc != 0 || back.bytes != stream) __builtin_trap();
  return 0;
}
