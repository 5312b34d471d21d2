/*
 * Runs regular expressions in two ways. POSIXRegexp passes patterns and subjects to the C library.
 * A process-wide lock is held around every library call, and an object lock (lock_) is held by the
 * methods without "_unlocked" in their name. POSIXRegMatches keeps its own copy of the subject, so
 * its records can be sliced back into strings. CompactRegexp instead compiles into a byte program
 * for a recursive backtracking matcher, which keeps its state in file-level globals and is bounded
 * by step and depth limits. Its match and search write a NUL into the caller's text for the
 * duration of a run and restore the byte afterwards.
 */
#include "common/utils/zrregex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/utils/zrassert.h"

namespace {

// The path named in this unit's assertion lines.
const char kPosixPath[] = "src/common/utils/posixregexp";

// The process-wide regex lock, held around every call into the C library.
ZRMutexLock* regexLock = nullptr;

// initLock is called on every use, so a call that comes before staticInit has run still finds a
// lock.
ZRMutexLock& theRegexLock() {
  POSIXRegexp::initLock();
  return *regexLock;
}

// Runs during this unit's static initialization, so the regex lock exists before main starts.
struct StaticInit {
  StaticInit() {
    RString::initNilRep();
    RString::initFoldTable();
    POSIXRegexp::initLock();
  }
} staticInit;

}  // namespace

// ---------------------------------------------------------------------------
// POSIXRegMatches

POSIXRegMatches::POSIXRegMatches(int n) : count_(0) {
  ZR_ASSERT(n >= 0, "POSIXRegMatches::POSIXRegMatches(): negative subexpression count", kPosixPath);
  // Record 0 is the whole match, so n subexpressions need n + 1 records; for example n = 2 gives
  // 3.
  count_ = n + 1;
  records_.resize(static_cast<size_t>(count_));
  // -1 marks a record as unset, the same way regexec marks a group that took no part in the match.
  for (regmatch_t& r : records_) r.rm_so = r.rm_eo = -1;
}

// Returns false only for an index outside the records; a valid index can still give -1 for start
// and end.
bool POSIXRegMatches::range(int i, int& start, int& end) const {
  if (i < 0 || i >= count_) return false;
  start = static_cast<int>(records_[static_cast<size_t>(i)].rm_so);
  end = static_cast<int>(records_[static_cast<size_t>(i)].rm_eo);
  return true;
}

bool POSIXRegMatches::get(int i, RString& out) const {
  int start, end;
  if (!range(i, start, end)) return false;
  // An unset group (-1) or a record that lies outside the stored subject gives an empty string,
  // but the result is still true.
  if (start < 0 || end < start || end > subject_.length()) {
    out = RString();
  } else {
    out = RString(subject_.chars() + start, end - start);
  }
  return true;
}

// An index outside the records also gives an empty string, so operator[] cannot tell it apart from
// an empty group.
RString POSIXRegMatches::operator[](int i) const {
  RString out;
  get(i, out);
  return out;
}

// ---------------------------------------------------------------------------
// POSIXRegexp

void POSIXRegexp::initLock() {
  // The lock is created once and never deleted in this unit, so it outlives every POSIXRegexp.
  if (!regexLock) regexLock = new ZRMutexLock();
}

// A status_ of -1 means regcomp never ran; the destructor and errorText depend on this.
POSIXRegexp::POSIXRegexp() : status_(-1), compiled_(nullptr) {}

POSIXRegexp::POSIXRegexp(const char* pattern) : status_(-1), compiled_(nullptr) {
  compile_(pattern, static_cast<int>(std::strlen(pattern)));
}

POSIXRegexp::POSIXRegexp(const char* pattern, int length) : status_(-1), compiled_(nullptr) {
  compile_(pattern, length);
}

POSIXRegexp::POSIXRegexp(const RString& pattern) : status_(-1), compiled_(nullptr) {
  compile_(pattern.chars(), pattern.length());
}

POSIXRegexp* POSIXRegexp::POSIXRegexp_rstring(const RString& pattern) {
  return new POSIXRegexp(pattern);
}

void POSIXRegexp::compile_(const char* pattern, int length) {
  // The library compiles NUL-terminated patterns: work on a terminated copy.
  std::vector<char> copy(pattern, pattern + length);
  copy.push_back('\0');
  // The regex_t is allocated whether or not compiling succeeds; the destructor deletes it in both
  // cases.
  compiled_ = new regex_t;
  {
    ZRMutexGuard g(theRegexLock());
    // A cflags value of 0 selects POSIX basic syntax, with no REG_EXTENDED, REG_ICASE or
    // REG_NEWLINE.
    status_ = regcomp(compiled_, copy.data(), 0);
  }
  // The library's code is kept in status_ for errorText; the trace line is written only while
  // verbose_flag is set.
  if (status_ != 0 && verbose_flag) {
    std::fputs("POSIXRegexp::POSIXRegexp(", stderr);
    std::fwrite(pattern, 1, static_cast<size_t>(length), stderr);
    std::fprintf(stderr, "): compilation error (%d)\n", status_);
    std::fflush(stderr);
  }
}

POSIXRegexp::~POSIXRegexp() {
  // status_ stays -1 only when regcomp never ran, so regfree is skipped only in that case.
  if (status_ != -1) {
    ZRMutexGuard g(theRegexLock());
    regfree(compiled_);
  }
  delete compiled_;
}

void POSIXRegexp::errorFor_(int code, RString& out) const {
  char buf[256];
  {
    ZRMutexGuard g(theRegexLock());
    // regerror reads compiled_, so it runs under the same lock as every other library call. The
    // text is cut to fit the 256-byte buffer.
    regerror(code, compiled_, buf, sizeof buf);
  }
  out = RString(buf);
}

// Returns -1 with empty text when nothing was compiled. It returns 0 and leaves out as it was
// after a successful compile. Otherwise it returns the library's error code and fills out with its
// message.
int POSIXRegexp::errorText(RString& out) const {
  if (status_ == -1) {
    out = RString();
  } else if (status_ != 0) {
    errorFor_(status_, out);
  }
  return status_;
}

// The subject must be NUL-terminated here. Every match on an uncompiled or failed pattern stops at
// the assertion.
int POSIXRegexp::exec_(const char* s, int count, regmatch_t* records) {
  ZR_ASSERT(status_ == 0, "POSIXRegexp::exec_(): pattern not compiled", kPosixPath);
  ZRMutexGuard g(theRegexLock());
  return regexec(compiled_, s, static_cast<size_t>(count), records, 0);
}

// The subject ends at length rather than at a NUL, so p need not be terminated.
int POSIXRegexp::exec_len_(const char* p, int length, int count, regmatch_t* records) {
  ZR_ASSERT(status_ == 0, "POSIXRegexp::exec_len_(): pattern not compiled", kPosixPath);
  // REG_STARTEND bounds the subject by the first record instead of a NUL.
  regmatch_t local;
  // With no caller records, a local record carries the bounds. count stays 0, so regexec fills in
  // no group records.
  regmatch_t* bounds = (records && count > 0) ? records : &local;
  bounds[0].rm_so = 0;
  bounds[0].rm_eo = length;
  ZRMutexGuard g(theRegexLock());
  return regexec(compiled_, p, static_cast<size_t>(count), bounds, REG_STARTEND);
}

// lock_ serialises callers of this one object; exec_len_ adds the process-wide lock for the
// library call itself.
int POSIXRegexp::match(const RString& s) {
  ZRMutexGuard g(lock_);
  return exec_len_(s.chars(), s.length(), 0, nullptr);
}
int POSIXRegexp::match(const char* p, int length) {
  ZRMutexGuard g(lock_);
  return exec_len_(p, length, 0, nullptr);
}
int POSIXRegexp::match(const char* s) {
  ZRMutexGuard g(lock_);
  return exec_(s, 0, nullptr);
}
// The unlocked forms skip lock_ but still take the process-wide lock inside exec_ and exec_len_.
int POSIXRegexp::match_unlocked(const RString& s) {
  return exec_len_(s.chars(), s.length(), 0, nullptr);
}
int POSIXRegexp::match_unlocked(const char* p, int length) {
  return exec_len_(p, length, 0, nullptr);
}
int POSIXRegexp::match_unlocked(const char* s) { return exec_(s, 0, nullptr); }

int POSIXRegexp::match(const RString& s, RString& error) {
  int r = match(s);
  // Any nonzero result gets text, including a plain no-match, in the library's own words.
  if (r != 0) errorFor_(r, error);
  return r;
}
int POSIXRegexp::match(const char* p, int length, RString& error) {
  int r = match(p, length);
  if (r != 0) errorFor_(r, error);
  return r;
}
int POSIXRegexp::match(const char* s, RString& error) {
  int r = match(s);
  if (r != 0) errorFor_(r, error);
  return r;
}
int POSIXRegexp::match_unlocked(const RString& s, RString& error) {
  int r = match_unlocked(s);
  if (r != 0) errorFor_(r, error);
  return r;
}

int POSIXRegexp::match_sub(const RString& s, POSIXRegMatches& m) {
  ZRMutexGuard g(lock_);
  return match_sub_unlocked(s, m);
}
int POSIXRegexp::match_sub(const char* p, int length, POSIXRegMatches& m) {
  ZRMutexGuard g(lock_);
  return match_sub_unlocked(p, length, m);
}
int POSIXRegexp::match_sub(const char* s, POSIXRegMatches& m) {
  ZRMutexGuard g(lock_);
  return match_sub_unlocked(s, m);
}
int POSIXRegexp::match_sub_unlocked(const RString& s, POSIXRegMatches& m) {
  // The subject is stored in m before the run, so the offsets in m's records index m.subject_,
  // which get() slices.
  m.subject_ = s;
  return exec_len_(m.subject_.chars(), m.subject_.length(), m.count_, m.records_.data());
}
int POSIXRegexp::match_sub_unlocked(const char* p, int length, POSIXRegMatches& m) {
  // Exactly length bytes are copied into m, which may include NUL bytes.
  m.subject_ = RString(p, length);
  return exec_len_(m.subject_.chars(), m.subject_.length(), m.count_, m.records_.data());
}
int POSIXRegexp::match_sub_unlocked(const char* s, POSIXRegMatches& m) {
  m.subject_ = RString(s);
  // The stored copy ends at the first NUL of s, and exec_ reads it up to that NUL.
  return exec_(m.subject_.chars(), m.count_, m.records_.data());
}

int POSIXRegexp::match_sub(const RString& s, POSIXRegMatches& m, RString& error) {
  int r = match_sub(s, m);
  if (r != 0) errorFor_(r, error);
  return r;
}
int POSIXRegexp::match_sub(const char* p, int length, POSIXRegMatches& m, RString& error) {
  int r = match_sub(p, length, m);
  if (r != 0) errorFor_(r, error);
  return r;
}
int POSIXRegexp::match_sub(const char* s, POSIXRegMatches& m, RString& error) {
  int r = match_sub(s, m);
  if (r != 0) errorFor_(r, error);
  return r;
}
int POSIXRegexp::match_sub_unlocked(const RString& s, POSIXRegMatches& m, RString& error) {
  int r = match_sub_unlocked(s, m);
  if (r != 0) errorFor_(r, error);
  return r;
}

// These overloads fill the caller's records directly and do not store the subject anywhere.
int POSIXRegexp::match_sub(const char* p, int length, int count, regmatch_t* records,
                           RString& error) {
  int r = match_sub(p, length, count, records);
  if (r != 0) errorFor_(r, error);
  return r;
}
int POSIXRegexp::match_sub(const char* s, int count, regmatch_t* records, RString& error) {
  int r;
  {
    ZRMutexGuard g(lock_);
    r = exec_(s, count, records);
  }
  // The error text is taken after lock_ is released; errorFor_ takes only the process-wide lock.
  if (r != 0) errorFor_(r, error);
  return r;
}
int POSIXRegexp::match_sub(const char* p, int length, int count, regmatch_t* records) {
  ZRMutexGuard g(lock_);
  return exec_len_(p, length, count, records);
}
int POSIXRegexp::match_sub_unlocked(const char* s, int count, regmatch_t* records) {
  return exec_(s, count, records);
}

// ---------------------------------------------------------------------------
// CompactRegexp: a backtracking matcher after Henry Spencer's regexp(3).
//
// A compiled program is a sequence of nodes: one opcode byte and a two-byte
// offset to the next node (0: none), followed by an operand for EXACTLY,
// ANYOF and ANYBUT (a NUL-terminated string) or a node for BRANCH, STAR and
// PLUS. BACK points backwards. Compiling runs twice: first measuring the
// program (emitting into a dummy), then building it.

struct KvRegProgram {
  // Register 0 spans the whole match and registers 1 to 9 span the groups; null means unset.
  const char* startp[10];
  const char* endp[10];
  // Set by CompactRegexp to the caller's text, so that matchBegin and matchEnd can turn register
  // pointers into offsets.
  const char* base;     // text the registers are measured from
  bool matched;         // the last call found a match
  bool exhausted;       // the last call gave up at the step or depth limit
  char regstart;        // literal every match starts with, or 0
  char reganch;         // the pattern starts with '^'
  const char* regmust;  // literal every match contains, or null
  // Length of regmust, counted without its NUL.
  size_t regmlen;
  // The first byte is kMagic and the node chain starts right after it; the array is owned and
  // freed by kvregexp_free.
  char* program;
};

namespace {

// The register count, including register 0. Because group numbers start at 1, a pattern can have
// at most 9 groups.
const int kNsubexp = 10;
// Written first into every program; kvregexp_exec refuses a program whose first byte differs.
const unsigned char kMagic = 0234;

enum Opcode : unsigned char {
  END = 0,
  BOL = 1,
  EOL = 2,
  ANY = 3,
  ANYOF = 4,
  ANYBUT = 5,
  BRANCH = 6,
  BACK = 7,
  EXACTLY = 8,
  NOTHING = 9,
  STAR = 10,
  PLUS = 11,
  // Group n uses OPEN + n and CLOSE + n; regmatch accepts only n from 1 to 9.
  OPEN = 20,
  CLOSE = 30
};

// Flags passed up the parse.
const int HASWIDTH = 01;  // never matches the empty text
const int SIMPLE = 02;    // one character wide: fits STAR/PLUS
const int SPSTART = 04;   // starts with * or +
// None of the facts above are known.
const int WORST = 0;

// Any of these characters ends a literal run in regatom.
const char kMeta[] = "^$.[()|?+*\\";

inline unsigned char OP(const char* p) { return static_cast<unsigned char>(*p); }
// The next offset is stored big-endian in bytes 1 and 2: bytes 0x01 and 0x02 give 258.
inline int NEXT(const char* p) {
  return ((static_cast<unsigned char>(p[1]) & 0377) << 8) +
         (static_cast<unsigned char>(p[2]) & 0377);
}
// The operand starts right after the 3-byte header of opcode and offset.
inline char* OPERAND(char* p) { return p + 3; }
inline bool ISMULT(char c) { return c == '*' || c == '+' || c == '?'; }

// Exits with status 1 and adds no newline. Used for internal corruption and, through
// CompactRegexp::compile_, for malformed patterns.
[[noreturn]] void kvregexp_error(const char* message) {
  std::fprintf(stderr, "regexp(3): %s", message);
  std::fflush(stderr);
  std::exit(1);
}

// Compiler state. A malformed pattern sets regerrmsg and makes the compiling
// functions return null up to kvregexp_compile.
const char* regerrmsg;
// Next pattern character to parse.
const char* regparse;
// Number of the next group; it starts at 1 because register 0 is the whole match.
int regnpar;
// The fake output target during the measuring pass; every emitter checks for it.
char regdummy;
// Where the next byte of the program goes, or &regdummy while measuring.
char* regcode;
// Bytes counted by the measuring pass, which sets the size of the allocation.
long regsize;

// Matcher state.
const char* reginput;
// Start of the subject, used by BOL.
const char* regbol;
// The register arrays of the program being run, filled by OPEN and CLOSE nodes.
const char** regstartp;
const char** regendp;

// Work limits of one match or search: a pattern like "(a|a)*c" backtracks
// exponentially and each repetition of a group nests one more call, so a
// client's pattern over a long value could hold the process for hours or run
// the stack out. Past either limit the call fails and says so.
const int32_t kStepLimit = 20000000;
// Largest allowed nesting of regmatch calls.
const int32_t kDepthLimit = 20000;
// Counts down by one on each regmatch call across a whole match or search; below 0 the work is
// over.
int32_t regsteps;
int32_t regdepth;
// Sticky: once set, every later regmatch call returns 0 at once until resetLimits clears it.
bool regexhausted;

// Counts regmatch nesting; the destructor undoes the count on every return path.
struct DepthGuard {
  DepthGuard() { ++regdepth; }
  ~DepthGuard() { --regdepth; }
};

// CompactRegexp calls this once per match or search, so the limits cover every start position and
// every line of one call together.
void resetLimits() {
  regsteps = kStepLimit;
  regdepth = 0;
  regexhausted = false;
}

// Gives null at the end of a chain and always during the measuring pass. A BACK offset is
// subtracted, every other offset is added.
char* regnext(char* p) {
  if (p == &regdummy) return nullptr;
  int offset = NEXT(p);
  if (offset == 0) return nullptr;
  return OP(p) == BACK ? p - offset : p + offset;
}

// While measuring, only 3 bytes are counted and &regdummy is returned, so later regtail calls on
// the result do nothing.
char* regnode(unsigned char op) {
  char* ret = regcode;
  if (ret == &regdummy) {
    regsize += 3;
    return ret;
  }
  char* ptr = ret;
  *ptr++ = static_cast<char>(op);
  *ptr++ = '\0';
  *ptr++ = '\0';
  regcode = ptr;
  return ret;
}

void regc(char b) {
  if (regcode != &regdummy) {
    *regcode++ = b;
  } else {
    regsize++;
  }
}

// Inserts an operator node before the operand at opnd (moving it up).
void reginsert(unsigned char op, char* opnd) {
  if (regcode == &regdummy) {
    regsize += 3;
    return;
  }
  // The bytes from opnd up to regcode move 3 places higher, copied from the top down so the
  // overlap is preserved.
  char* src = regcode;
  regcode += 3;
  char* dst = regcode;
  while (src > opnd) *--dst = *--src;
  // The inserted node's offset is 0; a later regtail links it.
  char* place = opnd;
  *place++ = static_cast<char>(op);
  *place++ = '\0';
  *place++ = '\0';
}

// Sets the next-pointer at the end of the node chain starting at p.
void regtail(char* p, char* val) {
  if (p == &regdummy) return;
  char* scan = p;
  for (;;) {
    char* temp = regnext(scan);
    if (!temp) break;
    scan = temp;
  }
  // The stored offset is always a positive distance. A BACK node at 10 pointing to 4 stores 6, and
  // regnext subtracts it again.
  long offset = OP(scan) == BACK ? scan - val : val - scan;
  scan[1] = static_cast<char>((offset >> 8) & 0377);
  scan[2] = static_cast<char>(offset & 0377);
}

// regtail on the operand of a BRANCH node; nothing for other nodes.
void regoptail(char* p, char* val) {
  // The operand of a BRANCH is the first node of its alternative; the tail of that alternative is
  // linked to val.
  if (p == nullptr || p == &regdummy || OP(p) != BRANCH) return;
  regtail(OPERAND(p), val);
}

char* reg(int paren, int* flagp);

// Records the first compile error; the caller returns null.
char* regfail(const char* message) {
  // Only the first error is kept; later failures while unwinding return null without replacing it.
  if (regerrmsg == nullptr) regerrmsg = message;
  return nullptr;
}

// Parses one atom, emits its node, and reports HASWIDTH, SIMPLE and SPSTART through flagp.
char* regatom(int* flagp) {
  char* ret = nullptr;
  int flags;
  *flagp = WORST;
  switch (*regparse++) {
    case '^':
      ret = regnode(BOL);
      break;
    case '$':
      ret = regnode(EOL);
      break;
    case '.':
      ret = regnode(ANY);
      *flagp |= HASWIDTH | SIMPLE;
      break;
    case '[': {
      if (*regparse == '^') {
        ret = regnode(ANYBUT);
        regparse++;
      } else {
        ret = regnode(ANYOF);
      }
      // A ']' or '-' right after the opening bracket (or after '^') is taken literally.
      if (*regparse == ']' || *regparse == '-') regc(*regparse++);
      while (*regparse != '\0' && *regparse != ']') {
        if (*regparse == '-') {
          regparse++;
          if (*regparse == ']' || *regparse == '\0') {
            regc('-');
          } else {
            // The character before '-' was already emitted, so the range continues from the one
            // after it. "[a-d]" emits a, then b, c and d. "[c-a]" fails, while "[a-a]" emits
            // nothing more.
            int cls = static_cast<unsigned char>(regparse[-2]) + 1;
            int classend = static_cast<unsigned char>(regparse[0]);
            if (cls > classend + 1) return regfail("invalid [] range");
            for (; cls <= classend; cls++) regc(static_cast<char>(cls));
            regparse++;
          }
        } else {
          regc(*regparse++);
        }
      }
      // The NUL ends the set for strchr; the matchers test for the subject's NUL before calling
      // strchr.
      regc('\0');
      if (*regparse != ']') return regfail("unmatched []");
      regparse++;
      *flagp |= HASWIDTH | SIMPLE;
      break;
    }
    case '(':
      ret = reg(1, &flags);
      if (ret == nullptr) return nullptr;
      *flagp |= flags & (HASWIDTH | SPSTART);
      break;
    case '\0':
    case '|':
    case ')':
      return regfail("internal urp");  // the branch parser stops on these
    case '?':
    case '+':
    case '*':
      return regfail("?+* follows nothing");
    case '\\':
      if (*regparse == '\0') return regfail("trailing \\");
      ret = regnode(EXACTLY);
      regc(*regparse++);
      regc('\0');
      *flagp |= HASWIDTH | SIMPLE;
      break;
    default: {
      // Steps back over the character the switch consumed, so it starts the literal run.
      regparse--;
      // Length of the literal run up to the next metacharacter.
      size_t len = std::strcspn(regparse, kMeta);
      if (len == 0) return regfail("internal disaster");
      char ender = regparse[len];
      // "abc*" gives len 3 with ender '*', so "ab" becomes one EXACTLY node and "c" is parsed next
      // as the starred atom.
      if (len > 1 && ISMULT(ender)) len--;  // the operator applies to the last one
      *flagp |= HASWIDTH;
      // Only a one-character literal can be the operand of STAR or PLUS.
      if (len == 1) *flagp |= SIMPLE;
      ret = regnode(EXACTLY);
      while (len > 0) {
        regc(*regparse++);
        len--;
      }
      regc('\0');
      break;
    }
  }
  return ret;
}

// Parses one atom with an optional '*', '+' or '?', and rewrites the nodes into the loop forms
// described below.
char* regpiece(int* flagp) {
  int flags;
  char* ret = regatom(&flags);
  if (ret == nullptr) return nullptr;
  char op = *regparse;
  if (!ISMULT(op)) {
    *flagp = flags;
    return ret;
  }
  // Repeating an atom that can match empty text with '*' or '+' would loop without consuming
  // input, so it is rejected; '?' is allowed.
  if (!(flags & HASWIDTH) && op != '?') return regfail("*+ operand could be empty");
  *flagp = (op != '+') ? (WORST | SPSTART) : (WORST | HASWIDTH);

  // A one-character atom becomes the operand of a single STAR node, which regrepeat matches
  // greedily.
  if (op == '*' && (flags & SIMPLE)) {
    reginsert(STAR, ret);
  } else if (op == '*') {
    // x* as (x&|), where & loops back to x.
    reginsert(BRANCH, ret);
    regoptail(ret, regnode(BACK));
    regoptail(ret, ret);
    regtail(ret, regnode(BRANCH));
    regtail(ret, regnode(NOTHING));
  } else if (op == '+' && (flags & SIMPLE)) {
    reginsert(PLUS, ret);
  } else if (op == '+') {
    // x+ as x(&|), where & loops back to x.
    char* next = regnode(BRANCH);
    regtail(ret, next);
    regtail(regnode(BACK), ret);
    regtail(next, regnode(BRANCH));
    regtail(ret, regnode(NOTHING));
  } else if (op == '?') {
    // x? as (x|).
    reginsert(BRANCH, ret);
    regtail(ret, regnode(BRANCH));
    char* next = regnode(NOTHING);
    regtail(ret, next);
    regoptail(ret, next);
  }
  // Consumes the operator. A second operator right after it, as in "a**", is rejected.
  regparse++;
  if (ISMULT(*regparse)) return regfail("nested *?+");
  return ret;
}

// Parses the pieces up to '|', ')' or the end and chains them behind a leading BRANCH node, which
// is what it returns.
char* regbranch(int* flagp) {
  int flags;
  *flagp = WORST;
  char* ret = regnode(BRANCH);
  char* chain = nullptr;
  while (*regparse != '\0' && *regparse != '|' && *regparse != ')') {
    char* latest = regpiece(&flags);
    if (latest == nullptr) return nullptr;
    *flagp |= flags & HASWIDTH;
    if (chain == nullptr) {
      *flagp |= flags & SPSTART;
    } else {
      regtail(chain, latest);
    }
    chain = latest;
  }
  // An empty alternative, as in "a|", still gets one node, so its BRANCH has an operand to link.
  if (chain == nullptr) regnode(NOTHING);
  return ret;
}

// The body of the pattern or of a group: branches joined by '|'.
char* reg(int paren, int* flagp) {
  int flags;
  char* ret = nullptr;
  int parno = 0;
  *flagp = HASWIDTH;
  if (paren) {
    // regnpar starts at 1, so at most 9 groups fit in the registers.
    if (regnpar >= kNsubexp) return regfail("too many ()");
    parno = regnpar;
    regnpar++;
    ret = regnode(static_cast<unsigned char>(OPEN + parno));
  }
  char* br = regbranch(&flags);
  if (br == nullptr) return nullptr;
  if (ret != nullptr) {
    regtail(ret, br);
  } else {
    ret = br;
  }
  // The whole loses HASWIDTH as soon as any alternative can match empty text.
  if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
  *flagp |= flags & SPSTART;
  while (*regparse == '|') {
    regparse++;
    br = regbranch(&flags);
    if (br == nullptr) return nullptr;
    regtail(ret, br);
    if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
  }
  // Ends the pattern with END, or a group with its CLOSE node. Every BRANCH in the chain, and the
  // last node of every alternative, are linked to it.
  char* ender = regnode(static_cast<unsigned char>(paren ? CLOSE + parno : END));
  regtail(ret, ender);
  for (br = ret; br != nullptr; br = regnext(br)) regoptail(br, ender);

  // A group must close with ')'; at the top level, anything left over is an error.
  if (paren && *regparse++ != ')') {
    return regfail("unmatched ()");
  } else if (!paren && *regparse != '\0') {
    if (*regparse == ')') return regfail("unmatched ()");
    return regfail("junk on end");
  }
  return ret;
}

// The program of exp, or null with *error set to the reason (a static text)
// when exp is malformed, too big or memory runs out.
KvRegProgram* kvregexp_compile(const char* exp, const char** error) {
  int flags;
  regerrmsg = nullptr;
  if (exp == nullptr) {
    *error = "NULL argument";
    return nullptr;
  }

  // The first pass measures the program and finds every syntax error, so
  // nothing is allocated for a malformed pattern.
  regparse = exp;
  regnpar = 1;
  regsize = 0;
  regcode = &regdummy;
  // The magic byte is counted in the size too.
  regc(static_cast<char>(kMagic));
  if (reg(0, &flags) == nullptr) {
    *error = regerrmsg;
    return nullptr;
  }
  // Offsets are stored in two bytes, so the program is kept under 32767 bytes.
  if (regsize >= 32767L) {
    *error = "kvregexp too big";
    return nullptr;
  }

  // With nothrow, running out of memory is reported through *error instead of as an exception.
  KvRegProgram* r = new (std::nothrow) KvRegProgram();
  char* code = new (std::nothrow) char[static_cast<size_t>(regsize)];
  if (!r || !code) {
    delete r;
    delete[] code;
    *error = "out of space";
    return nullptr;
  }
  r->program = code;

  regparse = exp;
  regnpar = 1;
  regcode = r->program;
  regc(static_cast<char>(kMagic));
  // The same text passed the measuring pass, so this pass meets no error and its result is not
  // checked.
  reg(0, &flags);

  r->regstart = '\0';
  r->reganch = 0;
  r->regmust = nullptr;
  r->regmlen = 0;
  r->base = nullptr;
  r->matched = false;
  r->exhausted = false;
  for (int i = 0; i < kNsubexp; i++) r->startp[i] = r->endp[i] = nullptr;
  // Skips the magic byte, so scan is the first BRANCH.
  char* scan = r->program + 1;
  // The first BRANCH is followed directly by END only when there is a single top-level
  // alternative.
  if (OP(regnext(scan)) == END) {  // only one top-level branch
    scan = OPERAND(scan);
    if (OP(scan) == EXACTLY) {
      // "abc" gives regstart 'a', which lets kvregexp_exec jump between candidate positions with
      // strchr.
      r->regstart = *OPERAND(scan);
    } else if (OP(scan) == BOL) {
      r->reganch++;
    }
    // With a leading * or +, the longest literal run is a cheap filter.
    if (flags & SPSTART) {
      const char* longest = nullptr;
      size_t len = 0;
      for (; scan != nullptr; scan = regnext(scan)) {
        // The comparison uses >=, so of two equal runs the later one wins. regmust points into the
        // program and stays valid only while the program lives.
        if (OP(scan) == EXACTLY && std::strlen(OPERAND(scan)) >= len) {
          longest = OPERAND(scan);
          len = std::strlen(OPERAND(scan));
        }
      }
      r->regmust = longest;
      r->regmlen = len;
    }
  }
  return r;
}

void kvregexp_free(KvRegProgram* r) {
  if (!r) return;
  delete[] r->program;
  delete r;
}

int regmatch(char* prog);

// Number of characters from reginput that the single-width node p matches.
int regrepeat(char* p) {
  int count = 0;
  const char* scan = reginput;
  const char* opnd = OPERAND(p);
  switch (OP(p)) {
    case ANY:
      // ANY takes everything up to the terminating NUL, newlines included.
      count = static_cast<int>(std::strlen(scan));
      scan += count;
      break;
    case EXACTLY:
      // The operand is a single character (SIMPLE), so each subject character is compared with
      // that same one; the subject's NUL ends the loop.
      while (*opnd == *scan) {
        count++;
        scan++;
      }
      break;
    case ANYOF:
      while (*scan != '\0' && std::strchr(opnd, *scan) != nullptr) {
        count++;
        scan++;
      }
      break;
    case ANYBUT:
      while (*scan != '\0' && std::strchr(opnd, *scan) == nullptr) {
        count++;
        scan++;
      }
      break;
    default:
      // Only SIMPLE atoms become STAR or PLUS operands, so other opcodes do not arrive here.
      kvregexp_error("internal foulup");
  }
  reginput = scan;
  return count;
}

// Returns 1 when the program from prog matches at reginput, leaving reginput after the match.
// Callers restore reginput after a 0.
int regmatch(char* prog) {
  DepthGuard depth;
  // Once the step or depth limit is hit, every pending call returns 0 at once, which unwinds the
  // whole recursion.
  if (regexhausted || --regsteps < 0 || regdepth > kDepthLimit) {
    regexhausted = true;
    return 0;
  }
  char* scan = prog;
  while (scan != nullptr) {
    char* next = regnext(scan);
    unsigned char op = OP(scan);
    if (op > OPEN && op < OPEN + kNsubexp) {
      int no = op - OPEN;
      const char* save = reginput;
      // Registers are written only after the rest of the program has matched, so a failed path
      // leaves them unset.
      if (!regmatch(next)) return 0;
      // The innermost (last) repetition sets the register first.
      if (regstartp[no] == nullptr) regstartp[no] = save;
      return 1;
    }
    if (op > CLOSE && op < CLOSE + kNsubexp) {
      int no = op - CLOSE;
      const char* save = reginput;
      if (!regmatch(next)) return 0;
      if (regendp[no] == nullptr) regendp[no] = save;
      return 1;
    }
    switch (op) {
      case BOL:
        // BOL matches only at the start of the string given to kvregexp_exec; a line-wise search
        // moves that start to each line.
        if (reginput != regbol) return 0;
        break;
      case EOL:
        // EOL matches only at the terminating NUL; for '$' the search puts a NUL at the end of the
        // line.
        if (*reginput != '\0') return 0;
        break;
      case ANY:
        if (*reginput == '\0') return 0;
        reginput++;
        break;
      case EXACTLY: {
        const char* opnd = OPERAND(scan);
        // Comparing the first character first is a cheap test before strncmp.
        if (*opnd != *reginput) return 0;
        size_t len = std::strlen(opnd);
        if (len > 1 && std::strncmp(opnd, reginput, len) != 0) return 0;
        reginput += len;
        break;
      }
      case ANYOF:
        if (*reginput == '\0' || std::strchr(OPERAND(scan), *reginput) == nullptr) return 0;
        reginput++;
        break;
      case ANYBUT:
        if (*reginput == '\0' || std::strchr(OPERAND(scan), *reginput) != nullptr) return 0;
        reginput++;
        break;
      case NOTHING:
      case BACK:
        break;
      case BRANCH:
        // A single alternative is followed without recursion.
        if (OP(next) != BRANCH) {
          next = OPERAND(scan);  // no choice: avoid recursion
        } else {
          // Alternatives are tried in order, with the input restored after each failure; the first
          // one that succeeds wins, not the longest.
          do {
            const char* save = reginput;
            if (regmatch(OPERAND(scan))) return 1;
            reginput = save;
            scan = regnext(scan);
          } while (scan != nullptr && OP(scan) == BRANCH);
          return 0;
        }
        break;
      case STAR:
      case PLUS: {
        // Take as many as possible, then give back one at a time; a literal
        // next node lets us skip positions that cannot continue.
        char nextch = '\0';
        // nextch skips positions that cannot continue. "a*b" on "aaac" takes 3 'a's, then gives
        // back 3, 2, 1 and 0, and never recurses because no 'b' follows any of them.
        if (OP(next) == EXACTLY) nextch = *OPERAND(next);
        // PLUS needs at least one repetition, STAR needs none.
        int min = (op == STAR) ? 0 : 1;
        const char* save = reginput;
        int no = regrepeat(OPERAND(scan));
        while (no >= min && !regexhausted) {
          if (nextch == '\0' || *reginput == nextch) {
            if (regmatch(next)) return 1;
          }
          no--;
          reginput = save + no;
        }
        return 0;
      }
      case END:
        return 1;
      default:
        kvregexp_error("memory corruption");
    }
    scan = next;
  }
  // A well-formed chain ends in END, so running past the end means the program is broken.
  kvregexp_error("corrupted pointers");
}

// Clears all registers, then tries the program at string; register 0 is set only on success.
bool regtry(KvRegProgram* prog, const char* string) {
  reginput = string;
  regstartp = prog->startp;
  regendp = prog->endp;
  for (int i = 0; i < kNsubexp; i++) prog->startp[i] = prog->endp[i] = nullptr;
  if (regmatch(prog->program + 1)) {
    prog->startp[0] = string;
    prog->endp[0] = reginput;
    return true;
  }
  return false;
}

// Leftmost match in the NUL-terminated string; '^' matches at its start.
bool kvregexp_exec(KvRegProgram* prog, const char* string) {
  if (prog == nullptr || string == nullptr) kvregexp_error("NULL parameter");
  if (static_cast<unsigned char>(prog->program[0]) != kMagic) kvregexp_error("corrupted program");
  // regmust is a literal that every match contains, so a subject without it is rejected before any
  // backtracking.
  if (prog->regmust != nullptr) {
    const char* s = string;
    while ((s = std::strchr(s, prog->regmust[0])) != nullptr) {
      if (std::strncmp(s, prog->regmust, prog->regmlen) == 0) break;
      s++;
    }
    if (s == nullptr) return false;
  }
  regbol = string;
  // An anchored pattern is tried at the start only.
  if (prog->reganch) return regtry(prog, string);
  const char* s = string;
  if (prog->regstart != '\0') {
    // Only positions holding regstart can begin a match.
    while ((s = std::strchr(s, prog->regstart)) != nullptr) {
      if (regtry(prog, s)) return true;
      if (regexhausted) return false;
      s++;
    }
  } else {
    // Every position is tried, including the terminating NUL, so a pattern that can be empty
    // matches even on an empty subject.
    do {
      if (regtry(prog, s)) return true;
      if (regexhausted) return false;
    } while (*s++ != '\0');
  }
  return false;
}

}  // namespace

CompactRegexp::CompactRegexp(const char* p)
    : pattern(nullptr), program(nullptr), kept_(false), error_(nullptr) {
  // A null pattern stays null; compiling it then fails with "NULL argument".
  if (p) {
    size_t n = std::strlen(p);
    pattern = new char[n + 1];
    std::memcpy(pattern, p, n + 1);
  }
}

CompactRegexp::CompactRegexp(const char* p, int length)
    : pattern(nullptr), program(nullptr), kept_(false), error_(nullptr) {
  if (p) {
    pattern = new char[static_cast<size_t>(length) + 1];
    std::memcpy(pattern, p, static_cast<size_t>(length));
    pattern[length] = '\0';
  }
}

CompactRegexp::~CompactRegexp() {
  delete[] pattern;
  kvregexp_free(program);
}

// When compile() has not succeeded, every match or search rebuilds the program, and a malformed
// pattern ends the process through kvregexp_error.
void CompactRegexp::compile_() {
  if (kept_) return;
  kvregexp_free(program);
  const char* error = nullptr;
  program = kvregexp_compile(pattern, &error);
  if (program == nullptr) kvregexp_error(error);
}

// Reports a malformed pattern through error_ instead of exiting. After it succeeds, match and
// search reuse the program.
bool CompactRegexp::compile() {
  if (kept_) return true;
  kvregexp_free(program);
  error_ = nullptr;
  program = kvregexp_compile(pattern, &error_);
  kept_ = program != nullptr;
  return kept_;
}

// Returns the length of the leftmost match in text[start, end), or -1. For "ab" in "xxab" with
// start 0 and end 4, the match is at 2 and the result is 2. text[end] must be writable; it holds a
// NUL during the run.
int CompactRegexp::match(char* text, int end, int start) {
  compile_();
  program->base = text;
  char saved = text[end];
  text[end] = '\0';
  resetLimits();
  // Running out of steps or depth counts as no match, and exhausted() reports it.
  program->matched = kvregexp_exec(program, text + start) && !regexhausted;
  program->exhausted = regexhausted;
  text[end] = saved;
  if (!program->matched) return -1;
  return static_cast<int>(program->endp[0] - program->startp[0]);
}

// For '$' the subject ends at the first newline after pos, so EOL matches at the end of that line.
// For "ab\ncd" with pos 0, lineEnd is 2.
bool CompactRegexp::runAt_(char* text, int pos, int end, bool dollar, int& lineEnd) {
  lineEnd = end;
  if (dollar) {
    const void* nl = std::memchr(text + pos, '\n', static_cast<size_t>(end - pos));
    if (nl) lineEnd = static_cast<int>(static_cast<const char*>(nl) - text);
  }
  char saved = text[lineEnd];
  text[lineEnd] = '\0';
  bool found = kvregexp_exec(program, text + pos);
  text[lineEnd] = saved;
  return found;
}

namespace {

// Start of the line after the one holding pos, or -1 when it lies past end.
int nextLine(const char* text, int pos, int end) {
  const void* nl = std::memchr(text + pos, '\n', static_cast<size_t>(end - pos));
  if (!nl) return -1;
  return static_cast<int>(static_cast<const char*>(nl) - text) + 1;
}

}  // namespace

// Returns the offset in text of the first match in a forward range, or of the last match in a
// backward one, or -1. A forward range is [start, start + count], a backward range is [start +
// count, start], both cut at length. With length 10, start 4 and count 20, the range is 4 to 10;
// with start 8 and count -5, it is 3 to 8.
int CompactRegexp::search(char* text, int length, int start, int count) {
  compile_();
  program->base = text;
  program->matched = false;
  program->exhausted = false;
  resetLimits();
  // The range is cut at the text's length; only a range that starts beyond
  // the text finds nothing (a backward range starts at start + count).
  int lo, hi;
  if (count >= 0) {
    if (start > length) return -1;
    lo = start;
    hi = (count > length - start) ? length : start + count;
  } else {
    lo = start + count < 0 ? 0 : start + count;
    hi = start > length ? length : start;
    if (lo > length) return -1;
  }
  if (lo < 0) return -1;

  // The anchors are read from the pattern text: a leading '^' and a trailing '$' not preceded by a
  // backslash.
  size_t plen = std::strlen(pattern);
  bool caret = plen > 0 && pattern[0] == '^';
  bool dollar = plen > 0 && pattern[plen - 1] == '$' && (plen < 2 || pattern[plen - 2] != '\\');
  bool lineWise = caret || dollar;

  // A NUL at hi keeps every run inside the range; the byte is put back after the scan. text[hi]
  // must be writable.
  char savedEnd = text[hi];
  text[hi] = '\0';
  int result = -1;
  int pos = lo;
  // '^' can only match at a line start, so a range that starts mid-line begins at the next line.
  if (caret && pos > 0 && text[pos - 1] != '\n') pos = nextLine(text, pos, hi);

  if (count >= 0) {
    while (pos >= 0 && pos <= hi) {
      int lineEnd;
      if (runAt_(text, pos, hi, dollar, lineEnd)) {
        result = static_cast<int>(program->startp[0] - text);
        break;
      }
      // Without anchors, kvregexp_exec already tried every position, so one run is enough. With
      // anchors, each line needs its own run.
      if (!lineWise || regexhausted) break;
      pos = nextLine(text, pos, hi);
    }
  } else {
    // Scan forward through the range; the last match wins. Its registers are
    // kept aside because later failed runs clear them.
    const char* lastStart[kNsubexp];
    const char* lastEnd[kNsubexp];
    while (pos >= 0 && pos <= hi) {
      int lineEnd;
      if (runAt_(text, pos, hi, dollar, lineEnd)) {
        std::memcpy(lastStart, program->startp, sizeof lastStart);
        std::memcpy(lastEnd, program->endp, sizeof lastEnd);
        int mStart = static_cast<int>(program->startp[0] - text);
        int mEnd = static_cast<int>(program->endp[0] - text);
        result = mStart;
        // The scan continues after the match; a later match replaces it as the result.
        pos = mEnd;
        if (caret) {
          // With '^' the next match must start a line, so the scan moves to the next line unless
          // the match ended just after a newline.
          if (pos == mStart || text[pos - 1] != '\n') pos = nextLine(text, pos, hi);
        } else if (mEnd == mStart) {
          pos = mEnd + 1;  // an empty match: move on, or the scan would repeat it
        }
        if (regexhausted) break;
        continue;
      }
      if (!lineWise || regexhausted) break;
      pos = nextLine(text, pos, hi);
    }
    if (result >= 0) {
      std::memcpy(program->startp, lastStart, sizeof lastStart);
      std::memcpy(program->endp, lastEnd, sizeof lastEnd);
    }
  }
  text[hi] = savedEnd;
  if (regexhausted) {
    // A half-finished scan proves nothing: report no match at all.
    program->exhausted = true;
    result = -1;
  }
  program->matched = result >= 0;
  return result;
}

// True only when the last match or search stopped at the step or depth limit.
bool CompactRegexp::exhausted() const { return program != nullptr && program->exhausted; }

// Offsets count from the text given to the last match or search. The result is -1 when that call
// found no match or the group is unset.
int CompactRegexp::matchBegin(int i) const {
  if (!program || !program->matched || i < 0 || i >= kNsubexp || !program->startp[i]) return -1;
  return static_cast<int>(program->startp[i] - program->base);
}

int CompactRegexp::matchEnd(int i) const {
  if (!program || !program->matched || i < 0 || i >= kNsubexp || !program->endp[i]) return -1;
  return static_cast<int>(program->endp[i] - program->base);
}
