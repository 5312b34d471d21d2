// Japanese code detection and conversion, driven as the index preparation
// drives it: detection on the bytes, then a conversion from the code found.
//
// The input's own bytes go through every direction from a string stream,
// from a stream that cannot seek (as a pipe) and from a file: the three give
// the same bytes, detection during a conversion finds what detectCode finds,
// and the output stays within a few bytes per input byte.
//
// A well-formed text is also built from the input (ASCII, line ends, JIS X
// 0208 characters and, where both sides can hold them, half-width
// katakana), written in each code by the standard arithmetic here, and
// every conversion between two codes must give exactly the other writing.
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/utils/japan.h"
#include "kit/fuzzkit.h"

namespace {

typedef JapanConvertWizard W;

// A stream buffer over bytes that cannot seek, as a pipe.
class OneWayBuf : public std::streambuf {
 public:
  explicit OneWayBuf(const std::string& s) : s_(s) {
    char* p = s_.empty() ? nullptr : &s_[0];
    setg(p, p, p + s_.size());
  }

 private:
  std::string s_;
};

struct Result {
  int code;
  int inputCode;
  std::string bytes;
  bool operator==(const Result& o) const {
    return code == o.code && inputCode == o.inputCode && bytes == o.bytes;
  }
};

enum Source { kString, kPipe, kFile };

Result convert(Source source, const std::string& bytes, const std::string& path, int from, int to,
               int halfToFull) {
  std::istringstream text(bytes);
  OneWayBuf pipe(bytes);
  std::istream pipeStream(&pipe);
  std::ifstream file;
  std::istream* in = &text;
  if (source == kPipe) in = &pipeStream;
  if (source == kFile) {
    file.open(path, std::ios::binary);
    in = &file;
  }
  std::ostringstream out;
  W w(in, false);
  w.setInputCode(from);
  w.setOutputCode(to);
  w.setHalfToFull(halfToFull);
  Result r;
  r.code = w.convert(&out);
  r.inputCode = w.inputCode();
  r.bytes = out.str();
  return r;
}

int detect(const std::string& bytes) {
  OneWayBuf pipe(bytes);
  std::istream in(&pipe);
  W w(&in, false);
  return w.detectCode();
}

// One character of the built text.
struct Char {
  enum Kind { kAscii, kKanji, kKana } kind;
  int a, b;  // ASCII byte; JIS row and cell; katakana byte
};

void sjisOf(int j1, int j2, std::string& out) {
  const int s1 = (j1 + 1) / 2 + (j1 <= 0x5e ? 0x70 : 0xb0);
  int s2;
  if (j1 % 2 == 1)
    s2 = j2 + (j2 >= 0x60 ? 0x20 : 0x1f);
  else
    s2 = j2 + 0x7e;
  out += static_cast<char>(s1);
  out += static_cast<char>(s2);
}

// The text written in one code. JIS shifts into kanji before a kanji run
// and out of it before a single byte and at the end.
std::string encode(const std::vector<Char>& text, int code) {
  static const char* const kIn[3] = {"\x1b$B", "\x1b$@", "\x1bK"};
  static const char* const kOut[3] = {"\x1b(J", "\x1b(J", "\x1bH"};
  std::string out;
  bool kanji = false;
  for (const Char& c : text) {
    if (code <= W::NEC_JIS && (c.kind == Char::kKanji) != kanji) {
      out += kanji ? kOut[code] : kIn[code];
      kanji = !kanji;
    }
    switch (c.kind) {
      case Char::kAscii:
        out += static_cast<char>(c.a);
        break;
      case Char::kKanji:
        if (code == W::EUC) {
          out += static_cast<char>(c.a | 0x80);
          out += static_cast<char>(c.b | 0x80);
        } else if (code == W::SJIS) {
          sjisOf(c.a, c.b, out);
        } else {
          out += static_cast<char>(c.a);
          out += static_cast<char>(c.b);
        }
        break;
      case Char::kKana:
        if (code == W::EUC) out += '\x8e';
        out += static_cast<char>(c.a);
        break;
    }
  }
  if (kanji) out += kOut[code];
  return out;
}

std::vector<Char> buildText(zrfuzz::Input& in, bool kana) {
  std::vector<Char> text;
  while (in.left() > 0) {
    const uint8_t b = in.byte();
    switch (b % 4) {
      case 0:
        text.push_back({Char::kAscii, 0x20 + in.byte() % 95, 0});
        break;
      case 1: {
        const int row = 0x21 + in.byte() % 94;
        text.push_back({Char::kKanji, row, 0x21 + in.byte() % 94});
        break;
      }
      case 2:
        if (kana) text.push_back({Char::kKana, 0xa1 + in.byte() % 63, 0});
        break;
      default:
        text.push_back({Char::kAscii, (b & 4) ? '\r' : '\n', 0});
        break;
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const int from = in.byte() % 10;  // 7 AUTO_DETECT, 8 NOT_SET, 9 not a code
  const int to = in.byte() % 10;
  const int halfToFull = mode & 1;

  if (mode & 2) {
    // The input's bytes.
    const std::string bytes = in.rest();
    const std::string path = zrfuzz::scratchDir() + "/japan.in";
    if (!zrfuzz::writeFile(path, bytes.data(), bytes.size())) __builtin_trap();
    const Result viaString = convert(kString, bytes, path, from, to, halfToFull);
    if (!(convert(kPipe, bytes, path, from, to, halfToFull) == viaString)) __builtin_trap();
    if (!(convert(kFile, bytes, path, from, to, halfToFull) == viaString)) __builtin_trap();
    if (viaString.bytes.size() > 8 * bytes.size() + 8) __builtin_trap();
    const int found = detect(bytes);
    if (from == W::AUTO_DETECT || from == W::NOT_SET) {
      if (viaString.inputCode != found) __builtin_trap();
    }
    const bool converts = viaString.inputCode >= W::NEW_JIS && viaString.inputCode <= W::SJIS;
    const int outputCode = to <= W::EUC ? to : W::SJIS;
    if (viaString.code != (converts ? outputCode : W::NOT_SET)) __builtin_trap();
    if (!converts && !viaString.bytes.empty()) __builtin_trap();

    // As the index preparation does: detect, then convert to EUC from a
    // fresh stream when the code is a Japanese one other than EUC.
    if (found <= W::SJIS && found != W::EUC) {
      const Result euc = convert(kPipe, bytes, path, found, W::EUC, 0);
      if (euc.code != W::EUC) __builtin_trap();
    }
    return 0;
  }

  // A well-formed text through every pair of codes; half-width katakana
  // only between EUC and Shift-JIS, which keep them unless halfToFull.
  const bool kana = (mode & 4) != 0;
  const std::vector<Char> text = buildText(in, kana);
  const int first = kana ? W::EUC : W::NEW_JIS;
  for (int a = first; a <= W::SJIS; ++a) {
    const std::string source = encode(text, a);
    for (int b = first; b <= W::SJIS; ++b) {
      const Result r = convert(kString, source, "", a, b, kana ? 0 : halfToFull);
      if (r.code != b || r.bytes != encode(text, b)) __builtin_trap();
    }
  }
  return 0;
}
