/*
 * Converts Japanese text between JIS, EUC and Shift-JIS, after guessing the input encoding from
 * its bytes when none is set. All reading goes through get_, which serves put-back bytes first,
 * then the bytes detection kept, then the stream, so convert can run detectCode and read the same
 * bytes again. unget_ lets a decoder look one or two bytes ahead. Each decoder splits its input
 * into JIS X 0208 pairs, single bytes or half-width katakana and hands them to Output. Output
 * writes them in the output code, tracks the JIS shift state and buffers the bytes; its finish
 * must run last.
 */
#include "common/utils/japan.h"

#include <istream>
#include <ostream>

namespace {

// unget_ never stores kEnd, so after a put-back the end is simply read again from the stream.
const int kEnd = -1;
const int kEsc = 0x1b;

bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }
bool isLineEnd(int c) { return c == '\n' || c == '\r'; }
bool isHalfKana(int c) { return in(c, 0xa1, 0xdf); }
bool isSjisLead(int c) { return in(c, 0x81, 0x9f) || in(c, 0xe0, 0xef); }
bool isSjisTrail(int c) { return in(c, 0x40, 0xfc); }
bool isEucByte(int c) { return in(c, 0xa1, 0xfe); }

// Example: j1 0x30, j2 0x21 gives s1 = 49 / 2 + 112 = 136 (0x88) and s2 = 33 + 126 = 159 (0x9f).
void jisToSjis(int j1, int j2, int& s1, int& s2) {
  s1 = (j1 + 1) / 2 + (j1 < 95 ? 112 : 176);
  s2 = j2 + ((j1 & 1) != 0 ? (j2 < 96 ? 31 : 32) : 126);
}

// The inverse of jisToSjis: s1 0x88, s2 0x9f gives a 0, j1 2 * (136 - 112) = 48 (0x30) and j2 159
// - 126 = 33 (0x21).
void sjisToJis(int s1, int s2, int& j1, int& j2) {
  const int a = s2 < 159 ? 1 : 0;
  j1 = 2 * (s1 - (s1 < 160 ? 112 : 176)) - a;
  j2 = s2 - (s2 > 158 ? 126 : s2 >= 128 ? 32 : 31);
}

// Full-width forms of the half-width katakana 0xa1..0xdf, as Shift-JIS.
const unsigned char kFullWidth[63][2] = {
    {0x81, 0x42}, {0x81, 0x75}, {0x81, 0x76}, {0x81, 0x41}, {0x81, 0x45}, {0x83, 0x92},
    {0x83, 0x40}, {0x83, 0x42}, {0x83, 0x44}, {0x83, 0x46}, {0x83, 0x48}, {0x83, 0x83},
    {0x83, 0x85}, {0x83, 0x87}, {0x83, 0x62}, {0x81, 0x5b},  // a1..b0
    {0x83, 0x41}, {0x83, 0x43}, {0x83, 0x45}, {0x83, 0x47}, {0x83, 0x49}, {0x83, 0x4a},
    {0x83, 0x4c}, {0x83, 0x4e}, {0x83, 0x50}, {0x83, 0x52}, {0x83, 0x54}, {0x83, 0x56},
    {0x83, 0x58}, {0x83, 0x5a}, {0x83, 0x5c}, {0x83, 0x5e},  // b1..c0
    {0x83, 0x60}, {0x83, 0x63}, {0x83, 0x65}, {0x83, 0x67}, {0x83, 0x69}, {0x83, 0x6a},
    {0x83, 0x6b}, {0x83, 0x6c}, {0x83, 0x6d}, {0x83, 0x6e}, {0x83, 0x71}, {0x83, 0x74},
    {0x83, 0x77}, {0x83, 0x7a}, {0x83, 0x7d}, {0x83, 0x7e},  // c1..d0
    {0x83, 0x80}, {0x83, 0x81}, {0x83, 0x82}, {0x83, 0x84}, {0x83, 0x86}, {0x83, 0x88},
    {0x83, 0x89}, {0x83, 0x8a}, {0x83, 0x8b}, {0x83, 0x8c}, {0x83, 0x8d}, {0x83, 0x8f},
    {0x83, 0x93}, {0x81, 0x4a}, {0x81, 0x4b},  // d1..df
};

const int kVoicedMark = 0xde;
const int kSemiVoicedMark = 0xdf;

// Only for these keys does fullWidth_ look for a mark after the character. The semi-voiced keys
// are a subset of the voiced ones.
bool takesVoicedMark(int k) { return k == 0xb3 || in(k, 0xb6, 0xc4) || in(k, 0xca, 0xce); }
bool takesSemiVoicedMark(int k) { return in(k, 0xca, 0xce); }

}  // namespace

// Writes the bytes of the output code, buffered, and keeps the JIS shift
// state.
class JapanConvertWizard::Output {
 public:
  Output(std::ostream& os, int code, const char* shiftIn, const char* shiftOut)
      : os_(os), code_(code), shiftIn_(shiftIn), shiftOut_(shiftOut) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool jis() const { return code_ <= NEC_JIS; }
  int code() const { return code_; }

  // A single-byte character or line end.
  void byte(int c) {
    // An open kanji run is shifted out first, so the byte is not read as half of a pair.
    if (kanji_) shift(false);
    put(c);
  }
  // A JIS X 0208 character given by its JIS bytes.
  void jisPair(int j1, int j2) {
    if (code_ == SJIS) {
      int s1, s2;
      jisToSjis(j1, j2, s1, s2);
      put(s1);
      put(s2);
      return;
    }
    if (code_ == EUC) {
      // EUC is the JIS pair with the high bit set on both bytes: 0x30 0x21 becomes 0xb0 0xa1.
      put(j1 + 0x80);
      put(j2 + 0x80);
      return;
    }
    // Only the first pair of a run is preceded by a shift-in sequence.
    if (!kanji_) shift(true);
    put(j1);
    put(j2);
  }
  // A JIS X 0208 character given by its Shift-JIS bytes.
  void sjisPair(int s1, int s2) {
    if (code_ == SJIS) {
      put(s1);
      put(s2);
      return;
    }
    int j1, j2;
    sjisToJis(s1, s2, j1, j2);
    jisPair(j1, j2);
  }
  // Half-width katakana as such (EUC and Shift-JIS output only).
  void halfKana(int k) {
    // Reached only for EUC or Shift-JIS output, because the decoders widen half-width katakana
    // whenever the output is JIS.
    if (code_ == EUC) put(0x8e);
    put(k);
  }
  // ESC and the output's shift-in or shift-out sequence (JIS output only).
  void shift(bool intoKanji) {
    put(kEsc);
    for (const char* p = intoKanji ? shiftIn_ : shiftOut_; *p != '\0'; ++p) put(*p);
    kanji_ = intoKanji;
  }
  void finish() {
    // Bytes reach the stream only through flush, so without this call the last buffered bytes and
    // the closing shift-out are never written.
    if (kanji_) shift(false);
    flush();
  }

 private:
  void put(int c) {
    buffer_ += static_cast<char>(c & 0xff);
    // Writes in blocks of 8192 bytes; the stream's state is not checked.
    if (buffer_.size() >= 8192) flush();
  }
  void flush() {
    os_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

  std::ostream& os_;
  const int code_;
  const char* shiftIn_;
  const char* shiftOut_;
  bool kanji_ = false;
  std::string buffer_;
};

JapanConvertWizard::JapanConvertWizard(std::istream* input, bool ownsInput)
    : input_(input), ownsInput_(ownsInput) {}

JapanConvertWizard::~JapanConvertWizard() {
  if (ownsInput_) delete input_;
}

RString JapanConvertWizard::codeName(int code) {
  static const char* const kNames[7] = {"New-JIS",
                                        "Old-JIS",
                                        "NEC-JIS",
                                        "EUC",
                                        "Shift-JIS",
                                        "ambiguous (Shift-JIS or EUC)",
                                        "ASCII (no Japanese)"};
  // AUTO_DETECT and NOT_SET lie above ASCII, so they also give "unknown".
  if (code < 0 || code > ASCII) return RString("unknown");
  return RString(kNames[code]);
}

int JapanConvertWizard::get_() {
  if (pushedCount_ > 0) return pushed_[--pushedCount_];
  // Kept bytes were stored as char, so they are read back through unsigned char to stay in 0..255.
  if (replayAt_ < kept_.size()) return static_cast<unsigned char>(kept_[replayAt_++]);
  if (input_ == nullptr) return kEnd;
  const int c = input_->get();
  if (c == std::char_traits<char>::eof()) return kEnd;
  // Each new stream byte is stored and replayAt_ moves past it, so nothing is replayed until
  // convert sets replayAt_ back to 0.
  if (keeping_) {
    kept_ += static_cast<char>(c);
    replayAt_ = kept_.size();
  }
  return c & 0xff;
}

void JapanConvertWizard::unget_(int c) {
  // At most two bytes can wait; a third one, or kEnd, is dropped.
  if (c == kEnd || pushedCount_ == 2) return;
  pushed_[pushedCount_++] = c;
}

int JapanConvertWizard::detectCode() {
  if (input_ == nullptr) return ASCII;
  int result = ASCII;
  int c;
  while ((result == ASCII || result == AMBIGUOUS) && (c = get_()) != kEnd) {
    // ESC $ B, ESC $ @ and ESC K pick the JIS variant. Any other escape leaves the result as it
    // is.
    if (c == kEsc) {
      const int c2 = get_();
      if (c2 == '$') {
        const int c3 = get_();
        if (c3 == 'B')
          result = NEW_JIS;
        else if (c3 == '@')
          result = OLD_JIS;
      } else if (c2 == 'K') {
        result = NEC_JIS;
      }
    } else if (in(c, 0x81, 0x8d) || in(c, 0x8f, 0x9f)) {
      result = SJIS;
    } else if (c == 0x8e) {
      const int c2 = get_();
      if (in(c2, 0x40, 0x7e) || in(c2, 0x80, 0xa0) || in(c2, 0xe0, 0xfc))
        result = SJIS;
      else if (isHalfKana(c2))
        result = AMBIGUOUS;
    } else if (isHalfKana(c)) {
      // A half-width katakana byte is also an EUC lead byte, so the next byte decides. For example
      // 0xb0 0xf5 is EUC, since 0xf0..0xfe starts no Shift-JIS character in this code.
      const int c2 = get_();
      if (in(c2, 0xf0, 0xfe)) {
        result = EUC;
      } else if (isHalfKana(c2)) {
        result = AMBIGUOUS;
      } else if (in(c2, 0xe0, 0xef)) {
        // Either an EUC pair or Shift-JIS kana and a lead byte: read on
        // until a byte decides.
        result = AMBIGUOUS;
        int b;
        // A byte below 0x40 ends this look-ahead undecided. That byte is consumed without being
        // examined, and the outer loop reads on.
        while (result == AMBIGUOUS && (b = get_()) != kEnd && b >= 0x40) {
          if (in(b, 0x81, 0x8d) || in(b, 0x8f, 0x9f))
            result = SJIS;
          else if (in(b, 0xfd, 0xfe))
            result = EUC;
        }
      } else if (in(c2, 0, 0x9f)) {
        result = SJIS;
      }
    } else if (in(c, 0xe0, 0xef)) {
      const int c2 = get_();
      // After a lead byte in 0xe0..0xef, a trail that EUC cannot have settles Shift-JIS, and 0xfd
      // or 0xfe, which Shift-JIS cannot have, settles EUC.
      if (in(c2, 0x40, 0x7e) || in(c2, 0x80, 0xa0))
        result = SJIS;
      else if (in(c2, 0xfd, 0xfe))
        result = EUC;
      else if (in(c2, 0xa1, 0xfc))
        result = AMBIGUOUS;
    } else if (in(c, 0xf0, 0xfe)) {
      result = EUC;
    }
  }
  return result;
}

int JapanConvertWizard::convert(std::ostream* output) {
  output_ = output;
  if (input_ == nullptr || output_ == nullptr) return NOT_SET;

  static const char kNewIn[] = "$B", kOldIn[] = "$@", kJisOut[] = "(J", kNecIn[] = "K",
                    kNecOut[] = "H";
  const char* into = "";
  const char* outOf = "";
  // AMBIGUOUS, ASCII, AUTO_DETECT and NOT_SET fall to the default and become SJIS. EUC and SJIS
  // keep empty shift strings.
  switch (outputCode_) {
    case NEW_JIS:
      into = kNewIn;
      outOf = kJisOut;
      break;
    case OLD_JIS:
      into = kOldIn;
      outOf = kJisOut;
      break;
    case NEC_JIS:
      into = kNecIn;
      outOf = kNecOut;
      break;
    case EUC:
      break;
    default:
      outputCode_ = SJIS;
      break;
  }
  // Copies at most two bytes after ESC. For NEC-JIS's one-byte strings the second byte copied is
  // the terminator, and the third element of each array stays zero.
  for (int i = 0; i < 2; ++i) {
    shiftIn_[i] = into[0] == '\0' ? '\0' : into[i];
    shiftOut_[i] = outOf[0] == '\0' ? '\0' : outOf[i];
  }

  if (inputCode_ == AUTO_DETECT || inputCode_ == NOT_SET) {
    replayAt_ = 0;  // from the first byte taken, even after an earlier detection
    pushedCount_ = 0;
    inputCode_ = detectCode();
    // Detection may have read to the end and set eof. Clearing the flags lets reading go on from
    // the stream once the kept bytes have been replayed.
    input_->clear();
    replayAt_ = 0;  // read again from the first byte taken
    pushedCount_ = 0;
  }
  // From here reads are no longer stored, so the conversion does not grow kept_.
  keeping_ = false;
  // A detected AMBIGUOUS or ASCII input stops here, with nothing written.
  if (inputCode_ < NEW_JIS || inputCode_ > SJIS) return NOT_SET;

  Output sink(*output_, outputCode_, shiftIn_, shiftOut_);
  if (inputCode_ <= NEC_JIS)
    fromJIS_(sink);
  else if (inputCode_ == EUC)
    fromEUC_(sink);
  else
    fromSJIS_(sink);
  sink.finish();
  return outputCode_;
}

void JapanConvertWizard::fromJIS_(Output& out) {
  bool kanji = false;
  int c;
  while ((c = get_()) != kEnd) {
    if (c == kEsc) {
      const int c2 = get_();
      if (c2 == kEnd) break;
      // ESC $ and ESC ( are followed by one byte that names the set, which is skipped. ESC $ and
      // ESC K enter kanji mode; every other escape leaves it.
      if (c2 == '$' || c2 == '(') get_();
      const bool next = c2 == '$' || c2 == 'K';
      // Only JIS output repeats the shift, since the other outputs carry no shift state.
      if (out.jis() && next != kanji) out.shift(next);
      kanji = next;
    } else if (isLineEnd(c)) {
      kanji = false;
      out.byte(c);
    } else if (kanji) {
      const int c2 = get_();
      if (c2 == kEnd) break;
      // In kanji mode bytes come in JIS pairs; a lone last byte is dropped by the break above.
      out.jisPair(c, c2);
    } else {
      out.byte(c);
    }
  }
}

void JapanConvertWizard::fromEUC_(Output& out) {
  int c;
  while ((c = get_()) != kEnd) {
    if (isEucByte(c)) {
      const int c2 = get_();
      if (c2 == kEnd) break;
      if (isEucByte(c2)) {
        out.jisPair(c - 0x80, c2 - 0x80);
      } else if (out.code() == EUC) {
        unget_(c2);  // not a character: drop the lead byte alone
      } else {
        out.byte(c);
        out.byte(c2);
      }
    } else if (c == 0x8e) {
      const int k = get_();
      if (k == kEnd) break;
      if (!isHalfKana(k)) {
        out.byte(c);
        out.byte(k);
      } else if (out.jis() || halfToFull_) {
        int s1, s2;
        fullWidth_(k, true, s1, s2);
        out.sjisPair(s1, s2);
      } else {
        out.halfKana(k);
      }
    } else {
      out.byte(c);
    }
  }
}

void JapanConvertWizard::fromSJIS_(Output& out) {
  int c;
  while ((c = get_()) != kEnd) {
    if (isSjisLead(c)) {
      const int c2 = get_();
      if (c2 == kEnd) break;
      if (isSjisTrail(c2)) {
        out.sjisPair(c, c2);
      } else if (out.code() == SJIS) {
        unget_(c2);  // not a character: drop the lead byte alone
      } else {
        out.byte(c);
        out.byte(c2);
      }
    } else if (isHalfKana(c)) {
      if (out.jis() || halfToFull_) {
        int s1, s2;
        fullWidth_(c, false, s1, s2);
        out.sjisPair(s1, s2);
      } else {
        out.halfKana(c);
      }
    } else {
      out.byte(c);
    }
  }
}

void JapanConvertWizard::fullWidth_(int k, bool eucInput, int& s1, int& s2) {
  // k must be in 0xa1..0xdf, which callers check with isHalfKana. For example k 0xb6 reads row 21,
  // 0x83 0x4a.
  s1 = kFullWidth[k - 0xa1][0];
  s2 = kFullWidth[k - 0xa1][1];
  if (!takesVoicedMark(k)) return;
  // Looks ahead one byte for Shift-JIS input, or two for EUC (0x8e, then the mark), and puts back
  // whatever is not a usable mark.
  const int first = get_();
  int mark = first;
  int second = kEnd;
  if (eucInput) {
    if (first != 0x8e) {
      unget_(first);
      return;
    }
    second = get_();
    mark = second;
  }
  if (mark == kVoicedMark) {
    // A voiced mark is consumed even when the trail lies outside these ranges, leaving the
    // character unchanged. Example: 0x83 0x4a becomes 0x83 0x4b.
    if (in(s2, 0x4a, 0x67) || in(s2, 0x6e, 0x7a))
      ++s2;
    else if (s1 == 0x83 && s2 == 0x45)
      s2 = 0x94;
    return;
  }
  if (mark == kSemiVoicedMark && takesSemiVoicedMark(k)) {
    // For example k 0xca: 0x83 0x6e becomes 0x83 0x70.
    if (in(s2, 0x6e, 0x7a)) s2 += 2;
    return;
  }
  // Put back in reverse, so first is read next. For Shift-JIS input second is kEnd, and unget_
  // ignores it.
  unget_(second);
  unget_(first);
}
