// Regular expressions, in two forms.
//
// POSIXRegexp: POSIX basic regular expressions compiled and matched by the C
// library (regcomp/regexec, flags 0). Counted, shared (RefCounted, held by
// POSIXRegexpPtr); it owns its compiled pattern. status: -1 not compiled, 0
// compiled, else the library's compile error code. Every match requires
// status 0. Match results are the library's codes (0 match, REG_NOMATCH,
// others errors); failures are never fatal. POSIXRegMatches receives the
// offsets of the whole match and the sub-expressions (-1: took no part) and
// keeps a copy of the subject to cut the sub-match texts from.
//
// CompactRegexp: a small backtracking matcher with extended-style syntax
// ("(...)", "|", "+", "?", "*", "[...]", "^", "$", "\c"). The pattern is
// copied at construction and compiled afresh by every match or search; a
// malformed pattern writes "regexp(3): <message>" to standard error and ends
// the process with status 1. Patterns that come from outside (a client's
// filter) go through compile() first: it reports a malformed pattern by its
// result instead, and once it has succeeded, match and search reuse its
// program rather than compiling again. Matching writes a NUL into the
// caller's text for the duration of the call, so the text must be writable
// and have a byte at the end index. A match or search that backtracks past a
// fixed step limit, or nests repetitions past a fixed depth, gives up and
// finds nothing; exhausted() then says so. Registers 0 (whole match) to 9 (groups) are offsets from
// the text given to the last call. Not reentrant.
#ifndef ZR_COMMON_UTILS_ZRREGEX_H
#define ZR_COMMON_UTILS_ZRREGEX_H

#include <regex.h>

#include <cstdint>
#include <vector>

#include "common/utils/refcount.h"
#include "common/utils/str.h"

class POSIXRegMatches {
 public:
  // Room for the whole match and n sub-expressions; n must not be negative.
  explicit POSIXRegMatches(int n);

  // False when i is not below count(); else the offsets of record i.
  bool range(int i, int& start, int& end) const;
  // As range(), and the text of the record (empty when it took no part).
  bool get(int i, RString& out) const;
  // The text of record i, empty when i is out of range.
  RString operator[](int i) const;

  int count() const { return count_; }
  const RString& subject() const { return subject_; }

 private:
  friend class POSIXRegexp;
  std::vector<regmatch_t> records_;
  int count_;
  RString subject_;
};

class POSIXRegexp : public virtual RefCounted {
 public:
  POSIXRegexp();
  explicit POSIXRegexp(const char* pattern);
  POSIXRegexp(const char* pattern, int length);
  explicit POSIXRegexp(const RString& pattern);
  ~POSIXRegexp() override;
  POSIXRegexp(const POSIXRegexp&) = delete;
  POSIXRegexp& operator=(const POSIXRegexp&) = delete;

  // A new object compiled from the text of pattern (over its length).
  static POSIXRegexp* POSIXRegexp_rstring(const RString& pattern);
  // Makes the process-wide regex lock; later calls do nothing.
  static void initLock();

  bool isOk() const { return status_ == 0; }
  int status() const { return status_; }
  // Returns status(); when it is not 0, out receives the library's message
  // (for -1, "not compiled" is not a library code: out is left empty).
  int errorText(RString& out) const;

  // Raw matching under the regex lock; records may be null with count 0.
  int exec_(const char* s, int count, regmatch_t* records);
  int exec_len_(const char* p, int length, int count, regmatch_t* records);

  int match(const RString& s);
  int match(const char* p, int length);
  int match(const char* s);
  int match_unlocked(const RString& s);
  int match_unlocked(const char* p, int length);
  int match_unlocked(const char* s);

  int match(const RString& s, RString& error);
  int match(const char* p, int length, RString& error);
  int match(const char* s, RString& error);
  int match_unlocked(const RString& s, RString& error);

  int match_sub(const RString& s, POSIXRegMatches& m);
  int match_sub(const char* p, int length, POSIXRegMatches& m);
  int match_sub(const char* s, POSIXRegMatches& m);
  int match_sub_unlocked(const RString& s, POSIXRegMatches& m);
  int match_sub_unlocked(const char* p, int length, POSIXRegMatches& m);
  int match_sub_unlocked(const char* s, POSIXRegMatches& m);

  int match_sub(const RString& s, POSIXRegMatches& m, RString& error);
  int match_sub(const char* p, int length, POSIXRegMatches& m, RString& error);
  int match_sub(const char* s, POSIXRegMatches& m, RString& error);
  int match_sub_unlocked(const RString& s, POSIXRegMatches& m, RString& error);

  int match_sub(const char* p, int length, int count, regmatch_t* records, RString& error);
  int match_sub(const char* s, int count, regmatch_t* records, RString& error);
  int match_sub(const char* p, int length, int count, regmatch_t* records);
  int match_sub_unlocked(const char* s, int count, regmatch_t* records);

 private:
  void compile_(const char* pattern, int length);
  void errorFor_(int code, RString& out) const;

  int status_;
  regex_t* compiled_;
  ZRMutexLock lock_;
};

typedef SmartPtr<POSIXRegexp> POSIXRegexpPtr;

struct KvRegProgram;

class CompactRegexp {
 public:
  explicit CompactRegexp(const char* pattern);
  CompactRegexp(const char* pattern, int length);
  ~CompactRegexp();
  CompactRegexp(const CompactRegexp&) = delete;
  CompactRegexp& operator=(const CompactRegexp&) = delete;

  // Compiles the pattern and keeps the program for every later match and
  // search. False, writing nothing and ending nothing, when the pattern is
  // malformed (or too big, or memory runs out): error() then names the
  // reason, and match or search would still end the process as before.
  bool compile();
  // The reason of the last failed compile() ("unmatched ()", "kvregexp too
  // big", ...), or null.
  const char* error() const { return error_; }

  // Length of the leftmost match in text[start, end), or -1. '^' matches only
  // at start, '$' only at end.
  int match(char* text, int end, int start);
  // Offset of the first match in [start, start + count) (count >= 0) or of
  // the last match in [start + count, start) (count < 0), the range cut at
  // length; -1 when there is none or start lies beyond the text.
  int search(char* text, int length, int start, int count);
  // The last match or search gave up at the work limit (its -1 means
  // "unknown", not "no match").
  bool exhausted() const;
  // Offsets of register i (0 to 9) of the last call; -1 when it found
  // nothing, i is out of range or group i took no part.
  int matchBegin(int i) const;
  int matchEnd(int i) const;

 private:
  void compile_();
  // Runs the matcher at text + pos (newline cut when the pattern ends with
  // '$'); lineEnd receives where that line ends.
  bool runAt_(char* text, int pos, int end, bool dollar, int& lineEnd);

  char* pattern;
  KvRegProgram* program;
  bool kept_;          // program comes from a successful compile()
  const char* error_;  // static text of the last failed compile()
};

#endif
