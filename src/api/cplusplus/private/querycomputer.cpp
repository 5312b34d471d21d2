/*
 * Turns an API query expression into key query text by recursive descent over one shared
 * QueryCursor. The cursor's next moves past blanks and one token, while peek looks without moving,
 * and a copy of the cursor serves as look-ahead. compute starts at parseExpr, which chains "||"
 * over parseORTerm, which chains "&!" over parseANDNOTTerm, which chains "&&" over parseANDTerm;
 * each level joins to the left through parseChain. parseANDTerm reads either a parenthesised group
 * or one comparison into a SearchAttributes leaf. The finished tree is evaluated with the language
 * set, and compute refuses the text when query_too_deep rejects it.
 */
#include "api/cplusplus/private/querycomputer.h"

#include <algorithm>
#include <cstring>

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "api/cplusplus/private/querycomputer.cpp";

// A key condition with an upper bound alone: a range from the smallest key.
class UpperBound : public SearchAttributes {
 public:
  UpperBound(const RString& attribute, const RString& value)
      : SearchAttributes(attribute, ">", RString(), "<", value, false) {}
  RString evaluate(const RStringSet&) override {
    // An empty bound gives empty text; for attribute Date and value 5 the text is "(Date><5)".
    if (secondValue().length() == 0) return RString();
    return RString("(") + attribute() + RString("><") + secondValue() + RString(")");
  }
};

RString timeValue(const RString& value) { return parseRelativeTime(value, false, true); }

// One value-only leaf: no splitting of its value.
SearchTermPtr phraseLeaf(const RString& attribute, const RString& op, const RString& value,
                         const RString& secondOp, const RString& secondValue) {
  SearchAttributes* leaf = new SearchAttributes(attribute, op, value, secondOp, secondValue, false);
  // As a phrase, the leaf's value is not split into words, so a range or time value stays one
  // value.
  leaf->setPhrase(true);
  return SearchTermPtr(leaf);
}

}  // namespace

QueryToken QueryCursor::scan(RString& text, int32_t& length) const {
  const int32_t n = text_.length();
  const char* s = text_.chars();
  const int32_t p = pos_;
  length = 1;
  if (p < n) {
    const char c = s[p];
    // The checks run in order: blank, parenthesis, two-character operator, then "=", "<", ">". A
    // lone "&" or "|" is therefore not an operator.
    if (c == ' ') {
      text = " ";
      return QT_BLANK;
    }
    if (c == '(' || c == ')') {
      text = RString(s + p, 1);
      return c == '(' ? QT_LPAREN : QT_RPAREN;
    }
    if (p + 1 < n) {
      const char d = s[p + 1];
      QueryToken two = QT_END;
      if (c == '&' && d == '&') two = QT_AND;
      if (c == '&' && d == '!') two = QT_ANDNOT;
      if (c == '|' && d == '|') two = QT_OR;
      if (two != QT_END) {
        text = RString(s + p, 2);
        length = 2;
        return two;
      }
    }
    if (c == '=' || c == '<' || c == '>') {
      text = RString(s + p, 1);
      return c == '=' ? QT_EQUAL : c == '<' ? QT_LESS : QT_GREATER;
    }
    // In KEYQUERY mode "~" is not a delimiter, so it ends up inside a word.
    if (c == '~' && mode_ != ZR_QueryComputer::KEYQUERY) {
      text = "~";
      return QT_TILDE;
    }
  }
  // A word: delimiters before it (a lone "&" or "|") are passed over.
  const char* delimiters = mode_ == ZR_QueryComputer::KEYQUERY ? "|&()<>= " : "|&()<>=~ ";
  // length counts the delimiters passed over, so next moves past them too. For "&x" from is 1, to
  // is 2, the text is "x" and length is 2.
  int32_t from = p;
  while (from < n && std::strchr(delimiters, s[from]) != nullptr) ++from;
  int32_t to = from;
  while (to < n && std::strchr(delimiters, s[to]) == nullptr) ++to;
  // When only delimiters remain, this gives QT_END with length 0, so next does not move.
  if (to == from) {
    text = RString();
    length = 0;
    return QT_END;
  }
  text = RString(s + from, to - from);
  length = to - p;
  return QT_WORD;
}

QueryToken QueryCursor::peek() const {
  RString text;
  int32_t length;
  return scan(text, length);
}

bool QueryCursor::enter() {
  if (open_ >= kMaxQueryDepth) return false;
  ++open_;
  return true;
}

QueryToken QueryCursor::next(RString& text) {
  for (;;) {
    int32_t length;
    const QueryToken t = scan(text, length);
    pos_ += length;
    // Each blank is one token of length 1, so a run of blanks takes one pass each.
    if (t != QT_BLANK) return t;
  }
}

bool ZR_QueryComputer::isLangKeyword(const RString& attribute) const {
  return typeInfo_.value(attribute) == "LangKeyword";
}

bool ZR_QueryComputer::isTime(const RString& attribute) const {
  return typeInfo_.value(attribute) == "Time";
}

int32_t ZR_QueryComputer::compute(const RString& expression, RString& out, int32_t mode) const {
  QueryCursor c(expression, mode);
  SearchTermPtr tree;
  int32_t depth = 0;
  int32_t result = parseExpr(c, tree, depth, mode);
  RString rest;
  // Any token left after a complete expression refuses it; for "Name=a)" the ")" gives kTrailing.
  if (result == kOk && c.next(rest) != QT_END) result = kTrailing;
  if (result != kOk) return result;
  // Refused when the session would refuse the text: each join is written as
  // a group around an operator, two of the session's levels.
  const RString text = tree->evaluate(languages_);
  if (query_too_deep(text)) return kTooDeep;
  out = text;
  return kOk;
}

namespace {

// term (op term)*, joined to the left; the operator only directly after
// the term before it.
template <class Join, class Sub>
int32_t parseChain(QueryCursor& c, SearchTermPtr& tree, int32_t& depth, QueryToken op, Sub sub,
                   const char* where) {
  int32_t result = sub(c, tree, depth);
  if (result != ZR_QueryComputer::kOk) return result;
  while (c.peek() == op) {
    RString text;
    c.next(text);
    SearchTermPtr right;
    int32_t rightDepth = 0;
    result = sub(c, right, rightDepth);
    if (result != ZR_QueryComputer::kOk) return result;
    // The depth grows by one per join; for "a&&b&&c" it is 1 after b and 2 after c.
    depth = std::max(depth, rightDepth) + 1;
    if (depth > kMaxQueryDepth) return ZR_QueryComputer::kTooDeep;
    ZR_ASSERT(tree.ok() && right.ok(), where, kPath);
    tree = SearchTermPtr(new Join(tree, right));
  }
  return ZR_QueryComputer::kOk;
}

}  // namespace

int32_t ZR_QueryComputer::parseExpr(QueryCursor& c, SearchTermPtr& tree, int32_t& depth,
                                    int32_t mode) const {
  return parseChain<SearchOr>(
      c, tree, depth, QT_OR,
      [this, mode](QueryCursor& cc, SearchTermPtr& t, int32_t& d) {
        return parseORTerm(cc, t, d, mode);
      },
      "ZR_QueryComputer::parseExpr()");
}

int32_t ZR_QueryComputer::parseORTerm(QueryCursor& c, SearchTermPtr& tree, int32_t& depth,
                                      int32_t mode) const {
  return parseChain<SearchAndNot>(
      c, tree, depth, QT_ANDNOT,
      [this, mode](QueryCursor& cc, SearchTermPtr& t, int32_t& d) {
        return parseANDNOTTerm(cc, t, d, mode);
      },
      "ZR_QueryComputer::parseORTerm()");
}

int32_t ZR_QueryComputer::parseANDNOTTerm(QueryCursor& c, SearchTermPtr& tree, int32_t& depth,
                                          int32_t mode) const {
  return parseChain<SearchAnd>(
      c, tree, depth, QT_AND,
      [this, mode](QueryCursor& cc, SearchTermPtr& t, int32_t& d) {
        return parseANDTerm(cc, t, d, mode);
      },
      "ZR_QueryComputer::parseANDNOTTerm()");
}

namespace {

// A value and the words and tokens that follow it over blanks.
void continueValue(QueryCursor& c, RString& value) {
  while (c.peek() == QT_WORD || c.peek() == QT_BLANK) {
    RString text;
    // Trailing blanks make next return QT_END, which stops the loop.
    if (c.next(text) == QT_END) break;
    // Operator tokens after blanks are appended as well. For "Name=a || Name=b" the value becomes
    // "a || Name" and collection stops at "=".
    value += RString(" ") + text;
  }
}

}  // namespace

int32_t ZR_QueryComputer::parseANDTerm(QueryCursor& c, SearchTermPtr& tree, int32_t& depth,
                                       int32_t mode) const {
  depth = 0;
  RString text;
  // ahead is used for look-ahead, so c only moves once the form of the term is known.
  QueryCursor ahead(c);
  const QueryToken first = ahead.next(text);
  if (first == QT_LPAREN) {
    // Committing ahead consumes the "("; leave is called only after the inner expression has
    // succeeded.
    c = ahead;
    if (!c.enter()) return kTooDeep;
    const int32_t result = parseExpr(c, tree, depth, mode);
    if (result != kOk) return result;
    c.leave();
    return c.next(text) == QT_RPAREN ? kOk : kMissingParen;
  }
  if (first != QT_WORD) return kBadTerm;
  const QueryToken op = ahead.peek();
  // peek does not skip blanks, so "Name =x" gives kBadTerm. next does skip them, so "Name= x" is
  // accepted.
  if (op != QT_EQUAL && op != QT_LESS && op != QT_GREATER && op != QT_TILDE) return kBadTerm;

  RString name;
  c.next(name);
  c.next(text);
  RString value;
  if (c.next(value) != QT_WORD) return kMissingValue;
  continueValue(c, value);

  const bool time = isTime(name);
  // A range needs "<" directly after the lower value, which is where continueValue stops. For
  // "Date>1<5" the leaf is (Date, ">", 1, "<", 5).
  if (op == QT_GREATER && c.peek() == QT_LESS) {
    ZR_VERBOSE("DEB_QUERYPARSER", "ZR_QueryComputer::parseANDTerm() a range is coming up");
    c.next(text);
    RString upper;
    if (c.next(upper) != QT_WORD) return kMissingValue;
    ZR_VERBOSE("DEB_QUERYPARSER", "ZR_QueryComputer::parseANDTerm() range, arg2 is set");
    continueValue(c, upper);
    // The whole range is read before an object query is refused.
    if (mode != KEYQUERY) return kRangeInObject;
    ZR_VERBOSE("DEB_QUERYPARSER", "ZR_QueryComputer::parseANDTerm() mode == KEYQUERY");
    if (time) {
      value = timeValue(value);
      upper = timeValue(upper);
    }
    tree = phraseLeaf(name, ">", value, "<", upper);
    return kOk;
  }

  if (op == QT_LESS || op == QT_GREATER) {
    // In OBJQUERY mode "<" and ">" always convert the value as a time, whatever the attribute's
    // type. KEYQUERY converts only for "Time" attributes.
    if (mode == OBJQUERY) {
      tree = phraseLeaf(name, op == QT_LESS ? "<" : ">", timeValue(value), "", "");
      return kOk;
    }
    if (mode != KEYQUERY) return kBadMode;
    if (time) value = timeValue(value);
    // ">" alone leaves the upper value empty, while "<" alone becomes an UpperBound.
    if (op == QT_GREATER)
      tree = phraseLeaf(name, ">", value, "<", "");
    else
      tree = SearchTermPtr(new UpperBound(name, value));
    return kOk;
  }

  if (op == QT_EQUAL && mode != OBJQUERY && time) {
    tree = phraseLeaf(name, "=", timeValue(value), "", "");
    return kOk;
  }
  // "=" stays "=" outside OBJQUERY and otherwise becomes "~". "~" stays "~" in every mode.
  SearchAttributes* leaf = new SearchAttributes(
      name, op == QT_EQUAL && mode != OBJQUERY ? "=" : "~", value, "", "", isLangKeyword(name));
  if (op == QT_EQUAL && mode == OBJQUERY) leaf->setPatternWords(true);
  tree = SearchTermPtr(leaf);
  return kOk;
}
