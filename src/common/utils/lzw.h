// LZW coder: compresses a byte string into a stream of variable-width
// dictionary codes and expands such a stream back.
//
// The code stream is a wire format (compressed replies of the client
// protocol) and must be produced and accepted bit for bit:
//   - no header, no length, no end code; the stream ends where its bytes end;
//   - codes 0..255 are single bytes, LZW_CLEAR (256) restarts the dictionary,
//     codes from LZW_FIRST (257) are dictionary strings in order of creation;
//   - codes are packed least significant bit first into blocks of at most
//     eight codes of one width; a block is sent whole when full, sent whole
//     (padded) when the width changes, and cut to its used bytes at the end;
//   - the width starts at LZW_INIT_BITS and grows up to maxBits.
// The system always uses maxBits 12 and mode 0 (clear when the compression
// ratio falls); mode 1 freezes a full dictionary, mode 2 switches to a second
// dictionary learnt in the background.
//
// Buffers: `output` is a heap buffer made with new[] (or null); an entry may
// free it and hand back another one, so the caller always takes the pointer
// back and frees it with delete[]. Table memory, when given, belongs to the
// caller (see lzw_new_tables) and is overwritten by every call.
//
// Every failure writes one "lzw Exxx: ..." line to standard error and returns
// 1; success returns 0. Nothing is thrown.
#ifndef ZR_COMMON_UTILS_LZW_H
#define ZR_COMMON_UTILS_LZW_H

#include <cstdint>
#include <iosfwd>

constexpr int32_t LZW_INIT_BITS = 9;
constexpr int32_t LZW_CLEAR = 256;
constexpr int32_t LZW_FIRST = 257;
constexpr int32_t LZW_CHECK_GAP = 10000;

// Hash slots of the tables for a dictionary of maxBits bits; 0 (after the
// message "lzw E013: dictionary size not supported") above 16 bits.
int32_t lzw_hash_size(uint16_t maxBits);
// Whole-number base-2 logarithm; -1 (with message E017) for n below 1.
int32_t lzw_log2(int32_t n);

// Reusable table memory (new[]; free with delete[]); null for maxBits > 16.
char* lzw_new_encode_tables(uint16_t maxBits);  // 6 x hash size bytes
char* lzw_new_decode_tables(uint16_t maxBits);  // 4 x hash size bytes
char* lzw_new_tables(uint16_t maxBits);         // enough for either

// inLength: in, input bytes (negative: NUL-terminated); out, bytes consumed.
// output/outLength: in, buffer and its size (null: one of inLength + 1 bytes
// is made; negative size: length of the NUL-terminated text in it); out, the
// buffer used and the number of compressed bytes (no NUL appended).
int lzw_compress(const char* input, int32_t& inLength, char*& output, int32_t& outLength,
                 uint16_t maxBits, int32_t mode, void* tableMemory);
// inLength 0 is valid (empty output). output/outCapacity: in, buffer and its
// size (null buffer: one of outCapacity bytes, or of inLength when that is not
// positive; a buffer with outCapacity <= 0 is replaced by one of inLength
// bytes); out, the buffer used, outCount decoded bytes (always followed by a
// NUL; the bytes after it are unspecified, in a given buffer too) and
// outCapacity the buffer's size less one: the first size less one,
// doubled as often as the bytes needed (a buffer the coder makes may be
// larger than that).
// A malformed stream (code beyond the dictionary, string loop) gives 1; a
// stream cut at a code boundary decodes as far as its whole codes go.
int lzw_decompress(const char* input, int32_t inLength, char*& output, int32_t& outCount,
                   int32_t& outCapacity, uint16_t maxBits, int32_t mode, void* tableMemory);

// The same over memory buffers (lzw_compress and lzw_decompress forward here).
int lzw_compress_buffer(const char* input, int32_t& inLength, char*& output, int32_t& outLength,
                        uint16_t maxBits, int32_t mode, void* tableMemory);
int lzw_decompress_buffer(const char* input, int32_t inLength, char*& output, int32_t& outCount,
                          int32_t& outCapacity, uint16_t maxBits, int32_t mode, void* tableMemory);

// Stream variants; bytesRead/bytesWritten report the bytes moved.
int lzw_compress_stream(std::istream& in, std::ostream& out, int32_t& bytesRead,
                        int32_t& bytesWritten, uint16_t maxBits, int32_t mode, void* tableMemory,
                        int32_t chunkSize = 4096);
int lzw_decompress_stream(std::istream& in, std::ostream& out, int32_t& bytesRead,
                          int32_t& bytesWritten, uint16_t maxBits, int32_t mode, void* tableMemory,
                          int32_t chunkSize = 4096);
int lzw_compress_to_stream(const char* input, int32_t inLength, std::ostream& out,
                           int32_t& bytesRead, int32_t& bytesWritten, uint16_t maxBits,
                           int32_t mode, void* tableMemory);
// output/outLength as for lzw_compress (a null buffer is made with outLength
// bytes, at least 2).
int lzw_compress_from_stream(std::istream& in, int32_t& bytesRead, char*& output,
                             int32_t& outLength, uint16_t maxBits, int32_t mode, void* tableMemory);
int lzw_decompress_to_stream(const char* input, int32_t inLength, std::ostream& out,
                             int32_t& bytesRead, int32_t& bytesWritten, uint16_t maxBits,
                             int32_t mode, void* tableMemory);
// The coder always makes the buffer: outCapacity + 1 bytes (outCapacity must
// be positive; a given buffer is freed). Out as for lzw_decompress.
int lzw_decompress_from_stream(std::istream& in, int32_t& bytesRead, char*& output,
                               int32_t& outCount, int32_t& outCapacity, uint16_t maxBits,
                               int32_t mode, void* tableMemory);

#endif
