#include "common/http/base64.h"

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/http/base64";
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const unsigned char kNotAlphabet = 64;

struct DecodeTable {
  DecodeTable() {
    for (int i = 0; i < 256; ++i) pos[i] = kNotAlphabet;
    for (int i = 0; i < 64; ++i)
      pos[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  unsigned char pos[256];
};

const DecodeTable& table() {
  static const DecodeTable t;
  return t;
}

// Position of the first alphabet character (after blanks and tabs) and the
// length of the run that starts there.
const char* findRun(const char* text, int32_t& n) {
  while (*text == ' ' || *text == '\t') ++text;
  const unsigned char* pos = table().pos;
  n = 0;
  while (pos[static_cast<unsigned char>(text[n])] != kNotAlphabet) ++n;
  return text;
}

// Decodes n alphabet characters at run into out; returns the byte count
// (3 per full group; 1, 1 or 2 for a last group of 1, 2 or 3 characters).
int32_t decodeRun(const char* run, int32_t n, char* out) {
  const unsigned char* pos = table().pos;
  int32_t w = 0;
  for (int32_t i = 0; i < n; i += 4) {
    int32_t left = n - i;
    // Characters beyond the run count as position 64.
    unsigned a = pos[static_cast<unsigned char>(run[i])];
    unsigned b = left > 1 ? pos[static_cast<unsigned char>(run[i + 1])] : kNotAlphabet;
    unsigned c = left > 2 ? pos[static_cast<unsigned char>(run[i + 2])] : kNotAlphabet;
    unsigned d = left > 3 ? pos[static_cast<unsigned char>(run[i + 3])] : kNotAlphabet;
    out[w++] = static_cast<char>(((a << 2) | (b >> 4)) & 0xFF);
    if (left == 1 || left == 2) break;
    out[w++] = static_cast<char>(((b << 4) | (c >> 2)) & 0xFF);
    if (left == 3) break;
    out[w++] = static_cast<char>(((c << 6) | d) & 0xFF);
  }
  return w;
}

// Bytes that n alphabet characters decode to.
inline int32_t decodedLength(int32_t n) {
  static const int32_t kTail[4] = {0, 1, 1, 2};
  return n / 4 * 3 + kTail[n % 4];
}

// The most characters whose bytes fit into capacity bytes.
inline int32_t charsFitting(int32_t capacity) {
  static const int32_t kTail[3] = {0, 2, 3};
  return capacity / 3 * 4 + kTail[capacity % 3];
}

}  // namespace

void base64_init() { table(); }

int32_t base64_encode(const char* bytes, int32_t n, char* out) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  int32_t w = 0;
  int32_t i = 0;
  for (; i + 2 < n; i += 3) {
    out[w++] = kAlphabet[in[i] >> 2];
    out[w++] = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[w++] = kAlphabet[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
    out[w++] = kAlphabet[in[i + 2] & 63];
  }
  if (n - i == 1) {
    out[w++] = kAlphabet[in[i] >> 2];
    out[w++] = kAlphabet[(in[i] & 3) << 4];
    out[w++] = '=';
    out[w++] = '=';
  } else if (n - i == 2) {
    out[w++] = kAlphabet[in[i] >> 2];
    out[w++] = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[w++] = kAlphabet[(in[i + 1] & 15) << 2];
    out[w++] = '=';
  }
  out[w] = '\0';
  return w;
}

int32_t base64_decode(const char* text, char* out, int32_t capacity) {
  if (capacity < 1) return 0;
  int32_t n;
  const char* run = findRun(text, n);
  // Cut the run to the characters whose bytes fit, so that the bytes that
  // are given are whole and exactly capacity of them.
  if (decodedLength(n) > capacity) n = charsFitting(capacity);
  return decodeRun(run, n, out);
}

RString base64_encode_string(const RString& s) {
  ZR_ASSERT(s.length() <= kBase64StringLimit,
            "base64_encode_string(): more than 48 bytes to encode", kPath);
  char out[base64_encoded_length(kBase64StringLimit) + 1];
  int32_t n = base64_encode(s.chars(), s.length(), out);
  return RString(out, n);
}

RString base64_decode_string(const RString& s) {
  int32_t n;
  const char* run = findRun(s.chars(), n);
  if (n == 0) return RString();
  char* out = new char[decodedLength(n) + 1];
  int32_t len = decodeRun(run, n, out);
  out[len] = '\0';
  return RString(EAT_ADOPT, out, len + 1);
}
