// CompactRegexp with pattern and subject from the input.
//
// A malformed pattern ends the process by design (every pattern the system
// compiles is fixed in its code), so the pattern is first read here by the
// same grammar and the same rules of refusal; a pattern the compiler would
// refuse is not run. The pattern is cut at 40 bytes.
//
// The matcher backtracks: nested repetition can take time exponential in
// the subject's length. The subject is therefore cut by the number m of
// choices in the pattern ("*", "+", "?", "|"): 64 bytes for m <= 1, else
// 20 / log2(m + 1) bytes (12 for m = 2, 8 for m = 4, 5 for m = 15).
//
// Checks: where a match starts (the leftmost start does not depend on how
// the engine picks among alternatives) agrees with the C library's matcher
// on the same pattern written as a POSIX basic expression (not for anchors
// on a subject with a line feed, where the library's anchors also match at
// line ends); registers lie in the range searched; a forward search without anchors finds what
// match finds; and the subject is left as it was.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/utils/zrregex.h"
#include "kit/fuzzkit.h"

namespace {

const size_t kMaxPattern = 40;

// Flags of the compiler's parse.
const int kHasWidth = 1;
const int kSimple = 2;

bool isMult(char c) { return c == '*' || c == '+' || c == '?'; }

// Reads a pattern as the compiler does and writes it as a POSIX basic
// expression (GNU syntax); false where the compiler would refuse it.
class Translator {
 public:
  explicit Translator(const char* p) : p_(p) {}

  bool run(std::string& out, int& choices, bool& anchor) {
    int flags;
    if (!reg(false, flags, out) || *p_ != '\0') return false;
    choices = choices_;
    anchor = anchor_;
    return true;
  }

 private:
  bool reg(bool paren, int& flags, std::string& out) {
    if (paren) {
      if (groups_ >= 9) return false;  // "too many ()"
      ++groups_;
    }
    flags = kHasWidth;
    for (bool firstBranch = true;; firstBranch = false) {
      if (!firstBranch) {
        ++p_;  // the '|'
        ++choices_;
        out += "\\|";
      }
      int bf;
      std::string branch;
      if (!this->branch(bf, branch)) return false;
      out += branch.empty() ? "\\(\\)" : branch;
      if (!(bf & kHasWidth)) flags &= ~kHasWidth;
      if (*p_ != '|') break;
    }
    if (paren) {
      if (*p_ != ')') return false;  // "unmatched ()"
      ++p_;
    } else if (*p_ != '\0') {
      return false;  // "unmatched ()" or "junk on end"
    }
    return true;
  }

  bool branch(int& flags, std::string& out) {
    flags = 0;
    while (*p_ != '\0' && *p_ != '|' && *p_ != ')') {
      int pf;
      if (!repetition(pf, out)) return false;
      flags |= pf & kHasWidth;
    }
    return true;
  }

  bool repetition(int& flags, std::string& out) {
    int af;
    std::string atom;
    bool group = false;
    if (!this->atom(af, atom, group)) return false;
    const char op = *p_;
    if (!isMult(op)) {
      flags = af;
      out += atom;
      return true;
    }
    if (!(af & kHasWidth) && op != '?') return false;  // "*+ operand could be empty"
    ++p_;
    if (isMult(*p_)) return false;  // "nested *?+"
    ++choices_;
    flags = op == '+' ? kHasWidth : 0;
    out += group ? atom : "\\(" + atom + "\\)";
    out += op == '*' ? "*" : op == '+' ? "\\+" : "\\?";
    return true;
  }

  // group: the text is one unit a repetition may follow as it is.
  bool atom(int& flags, std::string& out, bool& group) {
    flags = 0;
    const char c = *p_++;
    switch (c) {
      case '^':
        out += "\\(^\\)";
        anchor_ = true;
        group = true;
        return true;
      case '$':
        out += "\\($\\)";
        anchor_ = true;
        group = true;
        return true;
      case '.':
        out += ".";
        group = true;
        flags = kHasWidth | kSimple;
        return true;
      case '[':
        flags = kHasWidth | kSimple;
        return bracket(out, group);
      case '(': {
        int inner;
        std::string body;
        if (!reg(true, inner, body)) return false;
        out += "\\(" + body + "\\)";
        group = true;
        flags = inner & kHasWidth;
        return true;
      }
      case '\0':
      case '|':
      case ')':
      case '?':
      case '+':
      case '*':
        return false;
      case '\\':
        if (*p_ == '\0') return false;  // "trailing \"
        literal(*p_++, out);
        group = true;
        flags = kHasWidth | kSimple;
        return true;
      default: {
        --p_;
        size_t len = std::strcspn(p_, "^$.[()|?+*\\");
        // A repetition applies to the last character of a run.
        if (len > 1 && isMult(p_[len])) --len;
        for (size_t i = 0; i < len; ++i) literal(*p_++, out);
        group = len == 1;
        flags = kHasWidth | (len == 1 ? kSimple : 0);
        return true;
      }
    }
  }

  bool bracket(std::string& out, bool& group) {
    bool in[256] = {false};
    const bool negate = *p_ == '^';
    if (negate) ++p_;
    if (*p_ == ']' || *p_ == '-') in[static_cast<unsigned char>(*p_++)] = true;
    while (*p_ != '\0' && *p_ != ']') {
      if (*p_ == '-') {
        ++p_;
        if (*p_ == ']' || *p_ == '\0') {
          in[static_cast<unsigned char>('-')] = true;
        } else {
          const int from = static_cast<unsigned char>(p_[-2]);
          const int to = static_cast<unsigned char>(*p_++);
          if (from > to) return false;  // "invalid [] range"
          for (int b = from; b <= to; ++b) in[b] = true;
        }
      } else {
        in[static_cast<unsigned char>(*p_++)] = true;
      }
    }
    if (*p_ != ']') return false;  // "unmatched []"
    ++p_;
    std::string members;
    for (int b = 1; b < 256; ++b)
      if (in[b] != negate) members += static_cast<char>(b);
    group = true;
    if (members.empty()) {
      // Every byte but NUL, negated: matches nothing in a subject cut at its
      // first NUL (an anchor in a group would match next to a line feed).
      std::string all;
      for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
      out += bracketOf(all, true);
    } else if (members.size() == 1) {
      literal(members[0], out);
    } else {
      out += bracketOf(members, false);
    }
    return true;
  }

  // "]" first, "-" first when there is no "]" (else last); "[" and "^"
  // late, so that no "[:" "[." "[=" or leading "^" forms.
  static std::string bracketOf(const std::string& members, bool negate) {
    std::string set = negate ? "[^" : "[";
    const bool close = members.find(']') != std::string::npos;
    const bool dash = members.find('-') != std::string::npos;
    if (close) set += ']';
    if (dash && !close) set += '-';
    for (char m : members)
      if (m != ']' && m != '-' && m != '[' && m != '^') set += m;
    if (members.find('[') != std::string::npos) set += '[';
    if (members.find('^') != std::string::npos) set += '^';
    if (dash && close) set += '-';
    return set + "]";
  }

  static void literal(char c, std::string& out) {
    if (std::strchr(".[\\*^$", c) != nullptr) out += '\\';
    out += c;
  }

  const char* p_;
  int groups_ = 0;
  int choices_ = 0;
  bool anchor_ = false;
};

size_t subjectLimit(int choices) {
  if (choices <= 1) return 64;
  return static_cast<size_t>(20.0 / std::log2(choices + 1.0));
}

void checkRegisters(const CompactRegexp& re, int lo, int hi) {
  for (int i = 0; i < 10; ++i) {
    const int b = re.matchBegin(i), e = re.matchEnd(i);
    if ((b < 0) != (e < 0)) __builtin_trap();
    if (b >= 0 && (b < lo || e > hi || b > e)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const size_t patternLength = in.byte() % (kMaxPattern + 1);
  const uint8_t a = in.byte(), b = in.byte();
  std::string pattern = in.bytes(patternLength);
  pattern = pattern.substr(0, pattern.find('\0'));  // the compiler reads a C string
  std::string subject = in.rest();

  std::string basic;
  int choices = 0;
  bool anchor = false;
  if (!Translator(pattern.c_str()).run(basic, choices, anchor)) return 0;
  if (subject.size() > subjectLimit(choices)) subject.resize(subjectLimit(choices));
  const std::string original = subject;
  const int n = static_cast<int>(subject.size());
  // One byte past the end for the NUL the matcher writes there.
  std::vector<char> text(subject.begin(), subject.end());
  text.push_back('#');
  const int start = n > 0 ? a % (n + 1) : 0;
  const int end = start + (n - start > 0 ? b % (n - start + 1) : 0);

  CompactRegexp re(pattern.data(), static_cast<int>(pattern.size()));
  const int length = re.match(text.data(), end, start);
  if (std::string(text.data(), subject.size()) != original || text.back() != '#') __builtin_trap();
  const int begin = re.matchBegin(0);
  if (length >= 0) {
    if (re.matchEnd(0) - begin != length) __builtin_trap();
    checkRegisters(re, start, end);
  } else if (begin != -1) {
    __builtin_trap();
  }

  // The C library on the searched range, cut where the matcher stops: at
  // its first NUL. The library's "^" and "$" in a group also match next to
  // a line feed (without REG_NEWLINE), so such subjects are not compared.
  const std::string range =
      subject.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  const std::string cut = range.substr(0, range.find('\0'));
  POSIXRegexp posix(basic.data(), static_cast<int>(basic.size()));
  if (!posix.isOk()) __builtin_trap();  // the translation is wrong
  if (!anchor || cut.find('\n') == std::string::npos) {
    regmatch_t whole[1];
    const int rc = posix.match_sub(cut.data(), static_cast<int>(cut.size()), 1, whole);
    if ((rc == 0) != (length >= 0)) __builtin_trap();
    if (rc == 0 && whole[0].rm_so != begin - start) __builtin_trap();
  }

  // A forward search over the same range without anchors is that match.
  const bool anchored = !pattern.empty() && (pattern[0] == '^' || pattern.back() == '$');
  if (!anchored && end == n) {
    const int found = re.search(text.data(), n, start, n - start);
    if (found != begin) __builtin_trap();
  }

  // Searches in both directions stay within their range.
  const int count = static_cast<int>(static_cast<int8_t>(a ^ b));
  const int found = re.search(text.data(), n, start, count);
  const int lo = count >= 0 ? start : std::max(0, start + count);
  const int hi = count >= 0 ? std::min(n, start + count) : std::min(start, n);
  if (found >= 0) {
    if (found < lo || found > hi || re.matchBegin(0) != found) __builtin_trap();
    checkRegisters(re, lo, hi);
  }
  if (std::string(text.data(), subject.size()) != original || text.back() != '#') __builtin_trap();
  return 0;
}
