#include "common/exchange/utils/zrbase64filter.h"

#include <cstddef>
#include <cstring>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/exchange/utils/zrbase64filter";

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPad = '=';

// The decoder's table: the six-bit value of an alphabet character, kIsPad
// for "=", kSkip for every other byte (128-255 included). Both marks have a
// bit above the six value bits, so four looked-up values OR-ed together show
// at once whether all four are alphabet characters.
const unsigned char kIsPad = 0x40;
const unsigned char kSkip = 0x80;

struct DecodeTable {
  unsigned char value[256];
  DecodeTable() {
    std::memset(value, kSkip, sizeof value);
    for (unsigned k = 0; k < 64; ++k) value[static_cast<unsigned char>(kAlphabet[k])] = k;
    value[static_cast<unsigned char>(kPad)] = kIsPad;
  }
};

const DecodeTable kDecode;

// The largest output of a call must fit a block's length.
const int64_t kMaxOutput = 0x7fffffff;

// Gives the block the output from out to end (no array when it is empty).
void handOver(Ref<ZRByteString>& block, char* out, char* end) {
  if (end == out) {
    delete[] out;
    block->adopt(nullptr, 0);
  } else {
    block->adopt(out, static_cast<int32_t>(end - out));
  }
}

}  // namespace

ZRBase64Filter::ZRBase64Filter() : group_{0, 0, 0}, quad_{0, 0, 0, 0} { reset(); }

void ZRBase64Filter::reset() {
  groupCount_ = 0;
  column_ = 0;
  quadCount_ = 0;
}

char* ZRBase64Filter::putGroup_(char* out, unsigned b0, unsigned b1, unsigned b2, int32_t count) {
  out[0] = kAlphabet[b0 >> 2];
  out[1] = kAlphabet[((b0 & 3u) << 4) | (b1 >> 4)];
  out[2] = count >= 2 ? kAlphabet[((b1 & 15u) << 2) | (b2 >> 6)] : kPad;
  out[3] = count >= 3 ? kAlphabet[b2 & 63u] : kPad;
  out += 4;
  // Lines hold whole groups (76 is a multiple of 4), so the column is
  // checked once per group.
  column_ += 4;
  if (column_ == kLineLength) {
    *out++ = '\n';
    column_ = 0;
  }
  return out;
}

bool ZRBase64Filter::encode(Ref<ZRByteString>& block, bool last) {
  ZR_ASSERT(block.ok(), "ZRBase64Filter::encode: no block", kPath);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(block->data());
  const int32_t n = block->length();

  // Worst case: every group written, the short last one included, and a
  // line feed for each line that the call completes.
  const int64_t groups = (static_cast<int64_t>(groupCount_) + n) / 3 + 1;
  const int64_t size = groups * 4 + (column_ + groups * 4) / kLineLength;
  ZR_ASSERT(size <= kMaxOutput, "ZRBase64Filter::encode: block too long", kPath);
  char* const out = new char[static_cast<size_t>(size)];
  char* o = out;

  int32_t k = 0;
  if (groupCount_ > 0) {
    while (groupCount_ < 3 && k < n) group_[groupCount_++] = in[k++];
    if (groupCount_ == 3) {
      o = putGroup_(o, group_[0], group_[1], group_[2], 3);
      groupCount_ = 0;
    }
  }
  while (n - k >= 3) {
    // The groups that still fit on the current line, without a column check.
    int32_t fit = (kLineLength - column_) / 4;
    if (fit > (n - k) / 3) fit = (n - k) / 3;
    for (int32_t g = 0; g < fit; ++g, k += 3) {
      const unsigned b0 = in[k], b1 = in[k + 1], b2 = in[k + 2];
      o[0] = kAlphabet[b0 >> 2];
      o[1] = kAlphabet[((b0 & 3u) << 4) | (b1 >> 4)];
      o[2] = kAlphabet[((b1 & 15u) << 2) | (b2 >> 6)];
      o[3] = kAlphabet[b2 & 63u];
      o += 4;
    }
    column_ += fit * 4;
    if (column_ == kLineLength) {
      *o++ = '\n';
      column_ = 0;
    }
  }
  while (k < n) group_[groupCount_++] = in[k++];

  if (last && groupCount_ > 0) {
    // The body ends here: the waiting bytes go out with their pads, also
    // when this call brought none of them.
    for (int32_t s = groupCount_; s < 3; ++s) group_[s] = 0;
    o = putGroup_(o, group_[0], group_[1], group_[2], groupCount_);
    groupCount_ = 0;
  }

  handOver(block, out, o);
  return true;
}

bool ZRBase64Filter::decode(Ref<ZRByteString>& block, bool /*last*/) {
  ZR_ASSERT(block.ok(), "ZRBase64Filter::decode: no block", kPath);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(block->data());
  const int32_t n = block->length();
  const unsigned char* table = kDecode.value;

  const int64_t size = (static_cast<int64_t>(quadCount_) + n) / 4 * 3 + 3;
  char* const out = new char[static_cast<size_t>(size)];
  char* o = out;

  int32_t k = 0;
  while (k < n) {
    if (quadCount_ == 0) {
      // Whole groups of four alphabet characters in a row, the common case.
      while (n - k >= 4) {
        const unsigned q0 = table[in[k]], q1 = table[in[k + 1]], q2 = table[in[k + 2]],
                       q3 = table[in[k + 3]];
        if (((q0 | q1 | q2 | q3) & (kIsPad | kSkip)) != 0) break;
        o[0] = static_cast<char>((q0 << 2) | (q1 >> 4));
        o[1] = static_cast<char>((q1 << 4) | (q2 >> 2));
        o[2] = static_cast<char>((q2 << 6) | q3);
        o += 3;
        k += 4;
      }
      if (k == n) break;
    }
    const unsigned char v = table[in[k++]];
    if (v == kSkip) continue;
    const bool pad = v == kIsPad;
    if (pad) {
      for (int32_t s = quadCount_; s < 4; ++s) quad_[s] = 0;
    } else {
      quad_[quadCount_++] = v;
      if (quadCount_ < 4) continue;
    }
    // A group ends: a full one gives three bytes, one closed by the pad
    // after c characters gives c - 1 (none after 0 or 1).
    const unsigned q0 = quad_[0], q1 = quad_[1], q2 = quad_[2], q3 = quad_[3];
    const char bytes[3] = {static_cast<char>((q0 << 2) | (q1 >> 4)),
                           static_cast<char>((q1 << 4) | (q2 >> 2)),
                           static_cast<char>((q2 << 6) | q3)};
    const int32_t whole = quadCount_ > 1 ? quadCount_ - 1 : 0;
    for (int32_t s = 0; s < whole; ++s) *o++ = bytes[s];
    quadCount_ = 0;
    if (pad) break;  // the rest of this block is dropped
  }

  handOver(block, out, o);
  return true;
}
