// The document data header: writer and byte-driven reader.
#include "common/kestova/zrdcheader.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"

namespace {

// Passed as the file argument to every assertion and failure report in this file.
const char kPath[] = "src/common/kestova/zrdcheader";

// Indexed by state_ in fail_(), so its order must match the State enum exactly: 21 labels, INIT
// through MYOWNERROR.
const char* const kStateLabels[] = {"INIT",  "WSPRE", "K",   "V",   "H",   "D",    "R",
                                    "WSAFT", "CRB",   "LFB", "WS0", "TAG", "WS1",  "EQ",
                                    "WS2",   "VAL",   "WS3", "CR",  "LF",  "TERM", "MYOWNERROR"};

// Character classes of the reader (bytes taken as signed, C locale).
bool isBlank(char c) {
  // These are the six C-locale whitespace bytes. CR and LF count as blanks here, so states that
  // test cr or lf before blank treat them as line ends and the rest only as separators.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isValueChar(char c) {
  // The unsigned cast makes bytes 0x80 and above fail instead of passing as negative values. NUL
  // and blanks also end a value.
  return static_cast<unsigned char>(c) < 0x80 && c != '\0' && !isBlank(c);
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "<non-commas>,<digits>" and nothing else.
POSIXRegexp& endpointPattern() {
  static POSIXRegexp pattern("^\\([^,]\\{1,\\}\\),\\([0-9]\\{1,\\}\\)$");
  return pattern;
}

// Compiles the expression when the program starts.
struct EndpointPatternInit {
  // The function-local static still makes the pattern exist when another unit's static initialiser
  // reaches is_tcp_() before this object is built.
  EndpointPatternInit() { endpointPattern(); }
} endpointPatternInit;

// Decimal with optional sign, up to the first other character; no digits
// give 0; values beyond 32 bits saturate.
int32_t readNumber(const char* text) {
  // strtol saturates to LONG_MAX or LONG_MIN on overflow, and the clamps below then map that to
  // the 32-bit limits. For example, "99999999999" gives INT32_MAX and "abc" gives 0.
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void appendLine(OBuffer& out, const char* format, const char* text, long number) {
  // snprintf truncates any line longer than the buffer instead of writing past it.
  char line[64];
  // With text, the format takes a string and then a long (the endpoint lines); without text, it
  // takes only the long.
  if (text)
    std::snprintf(line, sizeof line, format, text, number);
  else
    std::snprintf(line, sizeof line, format, number);
  out.append_cstr(line);
}

}  // namespace

// The reading constructor: state INIT waits for the magic word, and every field keeps its "not
// given" default until set_() stores what arrives.
ZRDcHeader::ZRDcHeader()
    : type_(7),
      compression_(0),
      version_(1),
      size_(-1),
      refno_(-1),
      begOffset_(-1),
      endOffset_(-1),
      state_(INIT),
      count_(0),
      tag_(8),
      value_(8) {}

// Starting in TERM makes complete() true, which the setters and write() require.
ZRDcHeader::ZRDcHeader(int32_t)
    : type_(7),
      compression_(0),
      version_(1),
      size_(-1),
      refno_(-1),
      begOffset_(-1),
      endOffset_(-1),
      state_(TERM),
      count_(0),
      tag_(0),
      value_(0) {}

ZRDcHeader::ZRDcHeader(const ZRDcHeader& o)
    : type_(o.type_),
      compression_(o.compression_),
      version_(o.version_),
      size_(o.size_),
      refno_(o.refno_),
      yourTCP_(o.yourTCP_),
      myTCP_(o.myTCP_),
      begOffset_(o.begOffset_),
      endOffset_(o.endOffset_),
      state_(o.state_),
      count_(o.count_),
      tag_(0),
      value_(0) {}

ZRDcHeader& ZRDcHeader::operator=(const ZRDcHeader& o) {
  type_ = o.type_;
  compression_ = o.compression_;
  version_ = o.version_;
  size_ = o.size_;
  refno_ = o.refno_;
  yourTCP_ = o.yourTCP_;
  myTCP_ = o.myTCP_;
  begOffset_ = o.begOffset_;
  endOffset_ = o.endOffset_;
  state_ = o.state_;
  count_ = o.count_;
  return *this;
}

void ZRDcHeader::size(int32_t v) {
  ZR_ASSERT(complete(), "ZRDcHeader::size(long): this not ok", kPath);
  size_ = v;
}

void ZRDcHeader::refno(int32_t v) {
  ZR_ASSERT(complete(), "ZRDcHeader::refno(long): this not ok", kPath);
  refno_ = v;
}

void ZRDcHeader::yourTCP(const INETAddress& a) {
  ZR_ASSERT(complete(), "ZRDcHeader::yourTCP(const INETAddress&): this not ok", kPath);
  yourTCP_ = a;
}

void ZRDcHeader::myTCP(const INETAddress& a) {
  ZR_ASSERT(complete(), "ZRDcHeader::myTCP(const INETAddress&): this not ok", kPath);
  myTCP_ = a;
}

void ZRDcHeader::begOffset(int32_t v) {
  ZR_ASSERT(complete(), "ZRDcHeader::begOffset(long): this not ok", kPath);
  begOffset_ = v;
}

void ZRDcHeader::endOffset(int32_t v) {
  ZR_ASSERT(complete(), "ZRDcHeader::endOffset(long): this not ok", kPath);
  endOffset_ = v;
}

OBuffer& ZRDcHeader::write(OBuffer& out) const {
  ZR_ASSERT(complete(), "ZRDcHeader::write(): attempt to write an incomplete header", kPath);
  out.append_cstr("KVHDR\n");
  // A default header is only KVHDR, ver, type, Z and the NUL: 6 + 6 + 7 + 4 + 1 = 24 bytes.
  appendLine(out, "ver=%ld\n", nullptr, version_);
  appendLine(out, "type=%ld\n", nullptr, type_);
  if (size_ > 0) appendLine(out, "sz=%ld\n", nullptr, size_);
  if (refno_ >= 0) appendLine(out, "ref=%ld\n", nullptr, refno_);
  appendLine(out, "Z=%ld\n", nullptr, compression_);
  // The port is passed as a long to match %ld.
  if (yourTCP_.ok()) appendLine(out, "yourtcp=%s,%ld\n", yourTCP_.ipString(), yourTCP_.port());
  if (myTCP_.ok()) appendLine(out, "mytcp=%s,%ld\n", myTCP_.ipString(), myTCP_.port());
  if (begOffset_ >= 0 || endOffset_ >= 0) {
    // An end without a begin (a peer's header) ranges from the start.
    appendLine(out, "begoff=%ld\n", nullptr, begOffset_ >= 0 ? begOffset_ : 0);
    appendLine(out, "endoff=%ld\n", nullptr, endOffset_);
  }
  // This NUL moves the reader from any state that allows NUL to TERM.
  out.append_char('\0');
  return out;
}

int32_t ZRDcHeader::add(const char* p, int32_t n) {
  int32_t taken = 0;
  while (state_ != TERM && state_ != MYOWNERROR && taken < n) {
    // A byte that fails the header is stepped but not counted in taken, so the caller's unread
    // data starts at that byte. The completing NUL is counted: "KVHDR\n\0xyz" with n 10 returns 7
    // and leaves "xyz".
    if (!add(p[taken])) break;
    ++taken;
  }
  return taken;
}

bool ZRDcHeader::add(char c) {
  if (state_ == TERM)
    zr_assert_fail("ZRDcHeader::add() (TERM): didn't see that state?", kPath, __LINE__);
  if (state_ == MYOWNERROR)
    zr_assert_fail("ZRDcHeader::add() (MYOWNERROR): didn't see that state?", kPath, __LINE__);
  step_(c);
  // Because the check follows the step, the 1025th byte fails the header even when it is valid.
  // This also keeps tag_ and value_ from growing past kMaxSize bytes.
  if (++count_ > kMaxSize && state_ != MYOWNERROR) {
    state_ = MYOWNERROR;
    zr_tracef("ZRDcHeader::add(): exceeded maximum header size (which is %d)",
              static_cast<int>(kMaxSize));
  }
  if (state_ == TERM) {
    tag_.reset();
    value_.reset();
  }
  return state_ != MYOWNERROR;
}

void ZRDcHeader::fail_(char c) {
  // Reports the state the byte arrived in. The int form shows bytes 0x80 and above as negative
  // values.
  zr_tracef("ZRDcHeader::add() (%s): invalid character (char: %c, int: %d)", kStateLabels[state_],
            c, static_cast<int>(static_cast<signed char>(c)));
  state_ = MYOWNERROR;
}

void ZRDcHeader::startTag_(char c) {
  tag_.append_char(c);
  state_ = TAG;
}

void ZRDcHeader::step_(char c) {
  // Each case tests these flags in its own order, and that order decides where a byte in several
  // classes goes; CR, for example, is both cr and blank.
  const bool nul = c == '\0', cr = c == '\r', lf = c == '\n';
  const bool blank = isBlank(c), letter = isLetter(c), valueChar = isValueChar(c);
  switch (state_) {
    case INIT:
    case WSPRE:
      // Blanks may precede the magic word. A NUL here completes a header with every default.
      if (lower(c) == 'k')
        state_ = K;
      else if (nul)
        state_ = TERM;
      else if (blank)
        state_ = WSPRE;
      else
        fail_(c);
      break;
    case K:
    case V:
    case H:
    case D: {
      static const char kNext[] = "vhdr";  // the letter that leaves K, V, H, D
      // kNext[state_ - K] maps K, V, H, D to 'v', 'h', 'd', 'r', and state_ + 1 advances along the
      // enum. The letters must therefore arrive in order: "kVhDr" passes, while "KVDR" fails at
      // the D.
      if (lower(c) == kNext[state_ - K])
        state_ = state_ + 1;
      else
        fail_(c);
      break;
    }
    case R:
    // After the magic word, CR or LF starts the field lines; only WSAFT lets a letter start a tag
    // without a line break.
    case WSAFT:
      if (cr)
        state_ = CRB;
      else if (lf)
        state_ = LFB;
      else if (state_ == WSAFT && letter)
        startTag_(c);
      else if (nul)
        state_ = TERM;
      else if (blank)
        state_ = WSAFT;
      else
        fail_(c);
      break;
    case CRB:
      // An LF here folds a CR-LF pair into one line end.
      if (lf)
        state_ = LFB;
      else if (valueChar)
        startTag_(c);
      else if (blank)
        state_ = WS0;
      else if (nul)
        state_ = TERM;
      else
        fail_(c);
      break;
    case LFB:
    case WS0:
    case LF:
      if (letter)
        startTag_(c);
      else if (blank)
        state_ = WS0;
      else if (nul)
        state_ = TERM;
      else
        fail_(c);
      break;
    case TAG:
      // Tags are letters only. A blank before '=' moves to WS1, where only more blanks or '=' may
      // follow.
      if (letter)
        tag_.append_char(c);
      else if (c == '=')
        state_ = EQ;
      else if (blank)
        state_ = WS1;
      else if (nul) {
        // A tag with no '=' is still stored when the header ends. set_() then has no value, so a
        // number keeps its old value and an endpoint is traced as invalid.
        set_();
        state_ = TERM;
      } else
        fail_(c);
      break;
    case WS1:
      if (c == '=')
        state_ = EQ;
      else if (nul) {
        set_();
        state_ = TERM;
      } else if (!blank)
        fail_(c);
      break;
    case EQ:
    case WS2:
    case VAL:
      // Value bytes accumulate until a line end, blank or NUL hands the pair to set_(). Trace
      // "sz=5\n": EQ at '=', VAL at '5', then set_() stores size 5 and the state becomes LF.
      if (valueChar) {
        value_.append_char(c);
        state_ = VAL;
      } else if (state_ != WS2 && (cr || lf)) {
        set_();
        state_ = cr ? CR : LF;
      } else if (nul) {
        set_();
        state_ = TERM;
      } else if (state_ == VAL && blank) {
        // A blank ends the value. WS3 then accepts only blanks until the line ends, so a second
        // field on the same line fails.
        set_();
        state_ = WS3;
      } else if (blank)
        state_ = WS2;
      else
        fail_(c);
      break;
    case WS3:
      if (cr)
        state_ = CR;
      else if (lf)
        state_ = LF;
      else if (!blank)
        fail_(c);
      break;
    case CR:
      if (lf)
        state_ = LF;
      else if (letter)
        startTag_(c);
      else if (blank)
        state_ = WS0;
      else if (nul)
        state_ = TERM;
      break;  // any other byte is skipped
    default:
      break;
  }
}

void ZRDcHeader::set_() {
  // set_() is called only from TAG, WS1, EQ or VAL, and those states are reached only after
  // startTag_() put a letter in tag_.
  ZR_ASSERT(tag_.length() > 0, "ZRDcHeader::set_(): tag does not contain any data yet", kPath);
  // The NUL terminators make data() a C string for strcasecmp and strtol; an empty value is
  // replaced by a literal "" instead.
  tag_.append_char('\0');
  const bool hasValue = value_.length() > 0;
  if (hasValue) value_.append_char('\0');
  const char* tag = tag_.data();
  const char* value = hasValue ? value_.data() : "";
  int32_t* number = nullptr;
  INETAddress* endpoint = nullptr;
  // Tags compare without case, so "SZ" and "sz" both store size_. A repeated tag overwrites the
  // earlier one.
  if (strcasecmp(tag, "sz") == 0)
    number = &size_;
  else if (strcasecmp(tag, "ref") == 0)
    number = &refno_;
  else if (strcasecmp(tag, "type") == 0 || strcasecmp(tag, "z") == 0 ||
           strcasecmp(tag, "ver") == 0) {
    // accepted; a header that is read keeps its own type, flag and version
  } else if (strcasecmp(tag, "yourtcp") == 0)
    endpoint = &yourTCP_;
  else if (strcasecmp(tag, "mytcp") == 0)
    endpoint = &myTCP_;
  else if (strcasecmp(tag, "begoff") == 0)
    number = &begOffset_;
  else if (strcasecmp(tag, "endoff") == 0)
    number = &endOffset_;
  else
    zr_tracef("ZRDcHeader::set_(): unknown field \"%s\"", tag);

  // A number field with no value keeps its previous value.
  if (number && hasValue) *number = readNumber(value);
  if (endpoint) {
    INETAddress a;
    // A rejected endpoint leaves the stored one unchanged.
    if (hasValue && is_tcp_(value, a))
      *endpoint = a;
    else
      zr_tracef("ZRDcHeader::set_(): (%s): not a valid TCP endpoint",
                endpoint == &yourTCP_ ? "yourtcp" : "mytcp");
  }
  // Clearing both buffers makes the next field start empty.
  tag_.clear();
  value_.clear();
}

bool ZRDcHeader::is_tcp_(const char* text, INETAddress& out) const {
  POSIXRegexp& re = endpointPattern();
  POSIXRegMatches m(2);
  // A pattern that failed to compile rejects every text, just as a non-match does.
  if (!re.isOk() || re.match_sub(text, m) != 0) {
    zr_trace("ZRDcHeader::is_tcp_(): did not match");
    return false;
  }
  RString address = m[1];
  RString portText = m[2];
  // The port's low 16 bits, exact however long the digit run.
  uint32_t port = 0;
  // Masking after each step keeps the result equal to the full number modulo 65536, without
  // overflow: "70000" steps through 7, 70, 700, 7000, then 70000 & 0xffff = 4464.
  for (int i = 0; i < portText.length(); ++i)
    port = (port * 10 + static_cast<uint32_t>(portText[i] - '0')) & 0xffffu;
  out = INETAddress(address.chars(), static_cast<int>(port));
  return out.ok();
}
