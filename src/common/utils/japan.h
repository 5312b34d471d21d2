// JapanConvertWizard: finds out in which Japanese encoding a text is written
// and converts it into another, from an input stream to an output stream.
//
// Codes (ints):
//   0 NEW_JIS    7-bit JIS, kanji in by ESC $ B, out by ESC ( J
//   1 OLD_JIS    7-bit JIS, kanji in by ESC $ @, out by ESC ( J
//   2 NEC_JIS    7-bit JIS, kanji in by ESC K,   out by ESC H
//   3 EUC        EUC-JP (half-width katakana k as 0x8e k)
//   4 SJIS       Shift-JIS (half-width katakana as the single byte k)
//   5 AMBIGUOUS  8-bit bytes that fit both EUC and Shift-JIS
//   6 ASCII      no byte that shows an encoding
//   7 AUTO_DETECT, 8 NOT_SET
// The conversions use the standard JIS X 0208 arithmetic between the three
// forms. JIS has no half-width katakana: JIS output always writes them as
// full-width characters, the other outputs do so when halfToFull is set (a
// following voiced or semi-voiced mark then joins the character). In JIS
// output a kanji run is shifted out before a line end, before a single-byte
// character and at the end; a line end also ends kanji mode in JIS input.
// Bytes that belong to no character (ASCII, line ends) are copied.
//
// Malformed input: a two-byte character cut off by the end of the input is
// dropped. Where a lead byte is followed by a byte that cannot end its
// character, EUC-to-EUC and Shift-JIS-to-Shift-JIS drop the lead byte and
// read the other byte again on its own; the other directions copy both.
//
// Streams: the wizard reads its input with get(), so a failed stream reads
// as its end, and nothing is reported. It owns the input only when told so
// (deleted with the wizard); it never owns the output. Detection keeps the
// bytes it consumed, so convert() can start again from the first byte this
// wizard read even on a stream that cannot seek.
//
// A counted object (JapanConvertWizardPtr); one conversion on one thread.
#ifndef ZR_COMMON_UTILS_JAPAN_H
#define ZR_COMMON_UTILS_JAPAN_H

#include <iosfwd>
#include <string>

#include "common/utils/refcount.h"
#include "common/utils/str.h"

class JapanConvertWizard : public virtual RefCounted {
 public:
  enum Code {
    NEW_JIS = 0,
    OLD_JIS = 1,
    NEC_JIS = 2,
    EUC = 3,
    SJIS = 4,
    AMBIGUOUS = 5,
    ASCII = 6,
    AUTO_DETECT = 7,
    NOT_SET = 8
  };

  // input may be null (detectCode then answers ASCII, convert NOT_SET).
  JapanConvertWizard(std::istream* input, bool ownsInput);
  ~JapanConvertWizard() override;
  JapanConvertWizard(const JapanConvertWizard&) = delete;
  JapanConvertWizard& operator=(const JapanConvertWizard&) = delete;

  void setInputCode(int code) { inputCode_ = code; }
  void setOutputCode(int code) { outputCode_ = code; }
  void setHalfToFull(int flag) { halfToFull_ = flag; }
  int inputCode() const { return inputCode_; }
  int outputCode() const { return outputCode_; }

  // Reads until the first byte that settles the encoding (0..4) or the end;
  // answers AMBIGUOUS or ASCII when nothing settled it. Consumes input.
  int detectCode();

  // Converts the rest of the input to output. An output code outside 0..4
  // becomes SJIS. With the input code AUTO_DETECT or NOT_SET the input is
  // detected first and read again from the start. Returns the output code,
  // or NOT_SET (nothing written) without streams or when the input code is
  // not 0..4 (AMBIGUOUS and ASCII input included).
  int convert(std::ostream* output);

  // "New-JIS", "Old-JIS", "NEC-JIS", "EUC", "Shift-JIS",
  // "ambiguous (Shift-JIS or EUC)", "ASCII (no Japanese)", else "unknown".
  static RString codeName(int code);

 private:
  class Output;

  // One byte 0..255, or -1 at the end: put-back bytes first, then bytes kept
  // by detection, then the stream.
  int get_();
  // Puts c back so that it is read next.
  void unget_(int c);

  void fromJIS_(Output& out);
  void fromEUC_(Output& out);
  void fromSJIS_(Output& out);
  // The full-width form (Shift-JIS bytes) of the half-width katakana k,
  // joined with a voiced or semi-voiced mark that follows it. In EUC input
  // the mark is preceded by its own 0x8e.
  void fullWidth_(int k, bool eucInput, int& s1, int& s2);

  std::istream* input_;
  bool ownsInput_;
  std::ostream* output_ = nullptr;
  int inputCode_ = NOT_SET;
  int outputCode_ = NOT_SET;
  char shiftIn_[3] = {0, 0, 0};  // after ESC in JIS output
  char shiftOut_[3] = {0, 0, 0};
  int halfToFull_ = 0;

  std::string kept_;          // bytes read from the stream by detection
  std::size_t replayAt_ = 0;  // next kept byte to read; kept_.size() when none
  bool keeping_ = true;       // detection may still need to start over
  int pushed_[2] = {0, 0};    // put-back bytes, last in first out
  int pushedCount_ = 0;
};

typedef SmartPtr<JapanConvertWizard> JapanConvertWizardPtr;

#endif
