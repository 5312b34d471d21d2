// ZRFilter: a two-way byte filter over counted blocks; ZRBase64Filter, its
// one implementation, turns a document body into the base64 text of a
// CONTENT element and back (the alphabet of RFC 2045, "=" as the pad, a
// line feed after every 76th character, no carriage returns).
//
// A body passes in pieces of any size: each call replaces the block's bytes
// by what the piece gives (a new array handed to the block, the old one
// freed) and keeps in the filter what the next piece needs. One filter
// serves one body at a time: reset (or construct), then one call per piece
// in order. The encoder and the decoder halves keep separate state, so one
// filter may encode one body while it decodes another.
//
// Encoding: up to two bytes wait in the filter between calls. A call with
// last set writes the waiting group with its pads ("=" or "=="), also when
// the call brings no bytes; with nothing waiting it writes nothing. The
// line count runs over all calls since the last reset, so the text ends in
// a line feed only when its length is a multiple of 76.
//
// Decoding: line feeds, carriage returns, blanks, every other byte outside
// the alphabet and the bytes 128-255 are skipped. Characters of an
// unfinished group of four wait for the next call. A pad closes the group it
// falls in (yielding its whole bytes) and ends the call: the rest of the
// block is dropped. One to three characters that no pad closes are never
// emitted. The last flag has no effect on decoding. Neither half fails.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRBASE64FILTER_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRBASE64FILTER_H

#include <cstdint>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrbytestring.h"

class ZRFilter {
 public:
  virtual ~ZRFilter() {}
  // Replace the block's bytes by their filtered form; last marks the piece
  // (or the empty call) that ends the body. REQUIRES: block is not null.
  virtual bool encode(Ref<ZRByteString>& block, bool last) = 0;
  virtual bool decode(Ref<ZRByteString>& block, bool last) = 0;
};

class ZRBase64Filter : public ZRFilter {
 public:
  static const int kLineLength = 76;

  ZRBase64Filter();

  // Always true.
  bool encode(Ref<ZRByteString>& block, bool last) override;
  // Always true.
  bool decode(Ref<ZRByteString>& block, bool last) override;
  // Starts a new body in both halves: nothing waits, the line is empty.
  void reset();

 private:
  // Writes the four characters of one group of count real bytes (1 to 3;
  // pads for the missing ones) and, at the end of a line, its line feed.
  char* putGroup_(char* out, unsigned b0, unsigned b1, unsigned b2, int32_t count);

  unsigned char group_[3];  // encoder: the bytes waiting for a whole group
  int32_t groupCount_;
  int32_t column_;         // characters on the current output line
  unsigned char quad_[4];  // decoder: six-bit values of the unfinished group
  int32_t quadCount_;
};

#endif
