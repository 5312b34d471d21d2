// ZR_QueryComputer: the API's query expressions turned into key query text.
//
// An expression compares attributes with values (Name=report) and joins
// the comparisons with "&&", "&!" and "||" (binding in that order, the
// strongest first, each to the left) and parentheses. An operator counts
// only directly after its left term: "Name=a || Name=b" reads the blanks and
// what follows into the value. A value runs on over blanks ("Name=big red"
// is the value "big red", written as (Name=big&&Name=red)). In KEYQUERY
// mode "=", "<" and ">" compare and Attr>low<high is a range; in OBJQUERY
// mode "=" becomes a case-insensitive pattern, "~" compares by pattern,
// "<" and ">" compare times, and a range is refused.
//
// Attribute kinds come from the server's type table: a "LangKeyword"
// attribute is written once per language of the list (sorted), a "Time"
// attribute has its values read by parseRelativeTime (GMT) in key queries.
// An upper bound alone (Attr<value) is sent as (Attr><value), a range whose
// lower end is the smallest key.
//
// compute reads the whole text or refuses it: its result is 0, or one of
// kMissingParen .. kTooDeep, and on failure the output is left unchanged.
// An expression is refused with kTooDeep when the text it gives is too deep
// for the session to read whole (query_too_deep, as the session's key query
// evaluation and its record filter read it; each join is a group and an
// operator there, so about 512 joined terms are the most). Before that, parentheses nested or joined terms stacked more than
// kMaxQueryDepth levels deep stop the parser, so neither it nor the tree
// it builds recurses without bound.
// Nothing is logged for a syntax error; the range steps are traced under
// the verbose topic "DEB_QUERYPARSER".
#ifndef ZR_API_CPLUSPLUS_PRIVATE_QUERYCOMPUTER_H
#define ZR_API_CPLUSPLUS_PRIVATE_QUERYCOMPUTER_H

#include <cstdint>

#include "common/server/attributelist.h"
#include "common/server/query.h"
#include "common/server/searchtools.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

enum QueryToken {
  QT_END,
  QT_LPAREN,
  QT_RPAREN,
  QT_AND,
  QT_ANDNOT,
  QT_OR,
  QT_WORD,
  QT_EQUAL,
  QT_LESS,
  QT_GREATER,
  QT_TILDE,
  QT_BLANK
};

// The expression text and the position in it; copied for look-ahead.
class QueryCursor {
 public:
  QueryCursor(const RString& text, int32_t mode) : text_(text), mode_(mode), pos_(0) {}

  // The token at the position, its text and length; does not move.
  QueryToken scan(RString& text, int32_t& length) const;
  // The kind scan gives; neither moves nor skips blanks.
  QueryToken peek() const;
  // Moves past blanks and the next other token, which it returns (at
  // QT_END the text is empty and the position stays).
  QueryToken next(RString& text);

  // The parentheses open at the position: enter is false, and counts
  // nothing, when one more would pass kMaxQueryDepth.
  bool enter();
  void leave() { --open_; }

 private:
  RString text_;
  int32_t mode_;
  int32_t pos_;
  int32_t open_ = 0;
};

class ZR_QueryComputer {
 public:
  enum Mode { KEYQUERY = 0, OBJQUERY = 2 };
  enum Result {
    kOk = 0,
    kMissingParen = 1,   // a ")" is missing
    kMissingValue = 2,   // no value after an operator or after a range's "<"
    kBadTerm = 3,        // a term is neither "(" nor a name directly followed by an operator
    kBadMode = 4,        // "<" or ">" in a mode other than the two above
    kRangeInObject = 5,  // a range in an object query
    kTrailing = 6,       // text left after a complete expression
    kTooDeep = 7         // nested deeper than kMaxQueryDepth
  };

  ZR_QueryComputer(const AttributeList& typeInfo, const RStringSet& languages)
      : typeInfo_(typeInfo), languages_(languages) {}

  // The query text for expression in mode; out unchanged unless 0.
  int32_t compute(const RString& expression, RString& out, int32_t mode) const;

  // Each reads one level of the grammar into tree and sets depth to the
  // tree's (0 for a single comparison, one more per join above it).
  int32_t parseExpr(QueryCursor& c, SearchTermPtr& tree, int32_t& depth, int32_t mode) const;
  int32_t parseORTerm(QueryCursor& c, SearchTermPtr& tree, int32_t& depth, int32_t mode) const;
  int32_t parseANDNOTTerm(QueryCursor& c, SearchTermPtr& tree, int32_t& depth,
                          int32_t mode) const;
  int32_t parseANDTerm(QueryCursor& c, SearchTermPtr& tree, int32_t& depth, int32_t mode) const;

  bool isLangKeyword(const RString& attribute) const;
  bool isTime(const RString& attribute) const;

 private:
  AttributeList typeInfo_;
  RStringSet languages_;
};

#endif
