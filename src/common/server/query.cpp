/*
 * Parses key query text into a tree of or, and, not and term nodes, and decides whether one record
 * text satisfies that tree. query::scan splits the writable text at the first top-level "||", then
 * at "&&" or "&!", then strips a group or a "!", writing NULs into the buffer, and builds a value
 * term at each leaf. deeperThanBound follows the same descent without allocating, so
 * query_too_deep can refuse a text that scan would cut short. A module built once holds the
 * time-field names and the trim pattern used by make_y2000_time. Terms find record lines that
 * start with their key through anyLineValue.
 */
#include "common/server/query.h"

#include <cstring>
#include <string>

#include "common/kestova/kvconst.h"
#include "common/utils/strcontainers.h"
#include "common/utils/zrassert.h"

namespace {

// Built once by query_module_init and never freed, so every later caller sees the same set and
// pattern.
struct QueryModule {
  RStringSet timeNames;
  POSIXRegexp* trimPattern = nullptr;
};

QueryModule* module = nullptr;

const QueryModule& theModule() {
  // Runs the initializer on each access, so lookups work even when called before this unit's
  // static guard has run.
  query_module_init();
  return *module;
}

bool isOperator(char c) { return c == '=' || c == '>' || c == '<' || c == '~'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Drops a brace group that ends text ("abc{x}" gives "abc") when its "{"
// stands after the first character.
void dropBraceGroup(RString& text) {
  const int n = text.length();
  if (n == 0 || text[n - 1] != '}') return;
  int open = -1;
  // The loop stops before index 0, so a "{" in the first position is never taken as the opening
  // brace.
  for (int i = n - 2; i > 0; --i) {
    if (text[i] == '{') {
      open = i;
      break;
    }
  }
  if (open > 0) text = text.substr(0, open - 1);
}

// Calls f(value) for the value of every line of record that begins with
// key (at the start of the text or after a line feed), the last line
// included when no line feed ends it, until f returns true.
template <class F>
bool anyLineValue(const RString& record, const RString& key, F f) {
  const char* text = record.chars();
  const int length = record.length();
  const int m = key.length();
  int pos = 0;
  while (pos < length) {
    const char* line = text + pos;
    const char* lf =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(length - pos)));
    // n is the line's length without its line feed; a last line with no line feed runs to the end
    // of the text.
    const int n = lf ? static_cast<int>(lf - line) : length - pos;
    if (n >= m && std::memcmp(line, key.chars(), static_cast<size_t>(m)) == 0) {
      if (f(RString(line + m, n - m))) return true;
    }
    // Skips the line feed; after a last line that has none, pos passes length and the loop ends.
    // For "A=1\nB=2" with key "B=": the first line gives pos 4, and the second line yields the
    // value "2".
    pos += n + 1;
  }
  return false;
}

}  // namespace

void query_module_init() {
  // A second call returns at once, so the module and its pattern are built only on the first call.
  if (module != nullptr) return;
  QueryModule* m = new QueryModule;
  m->timeNames.insert("TimeModified");
  m->timeNames.insert("TimeOpen");
  m->timeNames.insert("TimeCreated");
  m->timeNames.insert("TimeExpire");
  // Captures one run of non-blank characters between optional blanks and tabs, so a text with an
  // inner blank does not match and is left as it is.
  m->trimPattern = new POSIXRegexp("^[ \t]*\\([^ \t]\\{1,\\}\\)[ \t]*$");
  // Holds a reference so the count never drops to zero while the process runs.
  m->trimPattern->ref();  // kept for the life of the process
  module = m;
}

bool ZRIndexTypeInfo::isTimeAttribute(const RString& field) const {
  return theModule().timeNames.contains(field);
}

void make_y2000_time(RString& v) {
  if (verbose_flag) zr_tracef("object query (make_y2000_time(%s))", v.chars());
  const int n = v.length();
  // Only a text with a blank or tab at an end can change here: without one
  // the pattern either gives the text back or does not match.
  if (n > 0 && (isBlankOrTab(v[0]) || isBlankOrTab(v[n - 1]))) {
    POSIXRegMatches m(1);
    if (theModule().trimPattern->match_sub(v, m) == 0) v = m[1];
  }
  const int len = v.length();
  // Only a bare two-digit year or a text starting "YY/" gets a century.
  if ((len == 2 && isDigit(v[0]) && isDigit(v[1])) ||
      (len > 2 && isDigit(v[0]) && isDigit(v[1]) && v[2] == '/')) {
    if (verbose_flag)
      zr_tracef("object query (make_y2000_time()): found y2000 incompliant time spec: %s",
                v.chars());
    // For example, "99/01/01" gives year 99 and becomes "1999/01/01", while "05" becomes "2005".
    const int year = (v[0] - '0') * 10 + (v[1] - '0');
    v = RString(year > 69 ? "19" : "20") + v;
  }
}

// ---------------------------------------------------------------------------
// The nodes

bool query::examine(const RString&) {
  zr_trace("query::examine");
  return false;
}

bool query_or::examine(const RString& record) {
  zr_trace("or::examine");
  // Short-circuits, and an absent child counts as false.
  if (left_ && left_->examine(record)) return true;
  return right_ && right_->examine(record);
}

bool query_and::examine(const RString& record) {
  zr_trace("and::examine");
  if (!left_ || !left_->examine(record)) return false;
  return right_ && right_->examine(record);
}

bool query_not::examine(const RString& record) {
  zr_trace("not::examine");
  // An absent child gives false here rather than true.
  return child_ && !child_->examine(record);
}

char* query_operator(char* text, char which, bool& unbalanced) {
  unbalanced = false;
  int32_t opens = 0;
  int32_t closes = 0;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '(') {
      ++opens;
    } else if (*p == ')') {
      ++closes;
    } else if (*p == which && (p[1] == which || (which == '&' && p[1] == '!'))) {
      if (closes > opens) {
        unbalanced = true;
        return nullptr;
      }
      // Splits only where the parentheses read so far balance. In "(a||b)||c" the first "||" has
      // opens 1 and closes 0, and the second has 1 and 1, so the second one is returned.
      if (opens == closes) return p;
    }
  }
  return nullptr;
}

namespace {

// The readers' descent (query::scan's and the session's key query
// evaluation's) without building anything.
bool deeperThanBound(char* s, int32_t depth) {
  // The depth check comes before the empty check, matching scan, which refuses any part deeper
  // than the bound.
  if (depth > kMaxQueryDepth) return true;
  if (*s == '\0') return false;
  for (const char which : {'|', '&'}) {
    bool unbalanced = false;
    char* op = query_operator(s, which, unbalanced);
    // scan returns null for an unbalanced text, so nothing under it can be too deep.
    if (unbalanced) return false;
    if (op != nullptr) {
      *op = '\0';
      return deeperThanBound(s, depth + 1) || deeperThanBound(op + 2, depth + 1);
    }
  }
  if (*s == '(') {
    // The last ")" closes the group; anything after it is dropped, as in scan.
    char* close = std::strrchr(s, ')');
    if (close == nullptr) return false;
    *close = '\0';
    return deeperThanBound(s + 1, depth + 1);
  }
  if (*s == '!') return deeperThanBound(s + 1, depth + 1);
  return false;
}

}  // namespace

bool query_too_deep(const RString& text) {
  // The walk writes NULs, so it works on a writable copy and leaves text unchanged.
  std::string copy(text.chars(), static_cast<size_t>(text.length()));
  return deeperThanBound(&copy[0], 0);
}

query* query::scan(char* s, const IndexTypeInfoPtr& typeInfo, int32_t depth) {
  if (s == nullptr || *s == '\0' || depth > kMaxQueryDepth) return nullptr;
  // '|' is tried first so that it binds weakest: "a&&b||c" splits into "a&&b" and "c".
  for (const char which : {'|', '&'}) {
    bool unbalanced = false;
    char* op = query_operator(s, which, unbalanced);
    if (unbalanced) return nullptr;
    if (op != nullptr) {
      const bool andNot = op[1] == '!';
      *op = '\0';
      query* left = scan(s, typeInfo, depth + 1);
      // op + 2 skips both operator characters, including the "!" of "&!".
      query* right = scan(op + 2, typeInfo, depth + 1);
      if (which == '|') return new query_or(left, right);
      // "&!": the right part must not hold (an absent one never holds).
      if (andNot) right = new query_not(right);
      return new query_and(left, right);
    }
  }
  if (*s == '(') {
    char* close = std::strrchr(s, ')');
    if (close == nullptr) return nullptr;
    *close = '\0';
    return scan(s + 1, typeInfo, depth + 1);
  }
  if (*s == '!') return new query_not(scan(s + 1, typeInfo, depth + 1));
  if (verbose_flag) zr_tracef("query::scan(): value (was: %s)", s);
  return new value(s, typeInfo);
}

query* parse_query(char* text) {
  // One counted type info is shared by every term of the tree.
  IndexTypeInfoPtr typeInfo(new ZRIndexTypeInfo());
  return query::scan(text, typeInfo, 0);
}

query* parse_query(const RString& text) {
  std::string copy(text.chars(), static_cast<size_t>(text.length()));
  return parse_query(&copy[0]);
}

// ---------------------------------------------------------------------------
// Terms

value::value(const char* t, const IndexTypeInfoPtr& typeInfo)
    : typeInfo_(typeInfo), indexKey_(false), op_(0), time_(false) {
  const char* p = t;
  while (*p != '\0' && isOperator(*p)) ++p;
  const char* start = p;
  while (*p != '\0' && !isOperator(*p)) ++p;
  const RString field(start, static_cast<int>(p - start));
  if (verbose_flag) zr_tracef("value::value(): field: %s", field.chars());

  if (field.length() > 0 && field[0] == '#') {
    indexKey_ = true;
    indexField_ = field.substrFrom(1);
    key_ = indexField_ + RString("=");
    if (*p != '\0') {
      // The first operator character after the field becomes the operator, and everything after it
      // is the value, so "a==b" compares with "=b".
      op_ = *p;
      low_ = RString(p + 1);
    }
    const int n = low_.length();
    // A trailing "*" or "^" on an "=" value turns into the operator, and the value loses that
    // suffix.
    if (op_ == '=' && n > 0 && (low_[n - 1] == '*' || low_[n - 1] == '^')) {
      op_ = low_[n - 1];
      low_ = low_.substr(0, n - 2);
      dropBraceGroup(low_);
    } else if (op_ == '>') {
      const int lt = low_.index('<');
      if (lt >= 0) {
        // For "#Size>10<20", high_ is "20", the text after the first "<".
        high_ = low_.substrFrom(lt + 1);
        low_ = low_.substr(0, lt - 1);
        dropBraceGroup(low_);
      }
    }
    return;
  }

  field_ = field;
  key_ = field + RString("=");
  if (*p != '\0') {
    op_ = *p;
    low_ = RString(p + 1);
    // Only a term with an operator is checked for being a time field, and only such a term repairs
    // its value.
    time_ = typeInfo_->isTimeAttribute(field_);
    if (time_) make_y2000_time(low_);
  }
  if (verbose_flag)
    zr_tracef("value::value(): field: %s, operator: %c, value: %s", key_.chars(), op_ ? op_ : ' ',
              low_.chars());
  if (op_ == '~') {
    pattern_.reset(new CompactRegexp(low_.chars(), low_.length()));
    // A pattern that fails to compile is discarded, so matchesPattern_ later returns false for
    // every value.
    if (!pattern_->compile()) {
      if (verbose_flag)
        zr_tracef("value::value(): pattern does not compile (%s): %s", pattern_->error(),
                  low_.chars());
      pattern_.reset();
    }
  }
}

bool value::examine(const RString& record) {
  zr_trace("value::examine");
  // A term with no operator matches no record.
  if (op_ == 0) return false;
  if (!indexKey_) return examinePlain_(record);
  if (examineIndexKey_(record, key_, indexField_)) return true;
  const KvConstants& k = kvconst();
  if (indexField_ == k.timeCreated)
    return examineIndexKey_(record, k.timeModified + RString("="), k.timeModified);
  return false;
}

bool value::examinePlain_(const RString& record) {
  return anyLineValue(record, key_, [this](RString v) {
    // The record side is repaired too, so both sides compare in the same four-digit form.
    if (time_) make_y2000_time(v);
    switch (op_) {
      case '=':
        return v == low_;
      case '<':
        if (verbose_flag) zr_tracef("value::examine(): %s<%s?", v.chars(), low_.chars());
        // The comparison is textual, which is why the century repair matters: "99/..." would
        // otherwise sort after "2001/...".
        return v < low_;
      case '>':
        return low_ < v;
      case '~':
        return matchesPattern_(v);
      default:
        return false;
    }
  });
}

bool value::matchesPattern_(const RString& recordValue) {
  if (!pattern_) return false;
  const int n = recordValue.length();
  scratch_.assign(recordValue.chars(), static_cast<size_t>(n));
  scratch_.push_back('\0');  // the byte the matcher writes its NUL into
  // The match must start at 0 and cover all n characters; a partial match gives a shorter length
  // and fails.
  return pattern_->match(&scratch_[0], n, 0) == n;
}

bool value::examineIndexKey_(const RString& record, const RString& key,
                             const RString& field) const {
  RStringSet keys;
  return anyLineValue(record, key, [&](const RString& v) {
    // Keys are cleared for each line, so each record line is judged only by its own index keys.
    keys.clear();
    IndexPrepAttrValue(field, v, keys);
    if (verbose_flag && op_ == '>') {
      std::string listed;
      for (int32_t i = 0; i < keys.count(); ++i) listed += std::string(" ") + keys[i].chars();
      zr_tracef("value::examine(): values %s %s:%s", key.chars(), v.chars(), listed.c_str());
    }
    switch (op_) {
      case '=':
        return keys.contains(low_);
      case '*':
        for (int32_t i = 0; i < keys.count(); ++i)
          if (keys[i].startsWith(low_)) return true;
        return false;
      case '^':
        for (int32_t i = 0; i < keys.count(); ++i)
          if (!(keys[i] < low_)) return true;
        return false;
      case '>':
        for (int32_t i = 0; i < keys.count(); ++i)
          if (!(keys[i] < low_) && !(high_ < keys[i])) return true;
        return false;
      default:
        return false;
    }
  });
}
