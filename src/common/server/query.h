// The key query tree: the text that selects object records by attribute
// values, parsed into a tree that decides for one record text.
//
// Key query text, from the weakest binding to the strongest:
//   A||B   either;   A&&B   both;   A&!B   A and not B (as "&&", the
//   first of the two at the top splits);   !A   not ("!" only first in a
//   part);
//   (A)    A (the text after the last ")" is dropped);
//   term   field, operator, value: a plain term with the operators "=",
//          "<", ">" or "~" (a whole-value compact regular expression), or
//          "#", field, operator, value: an index-key term compared with the
//          index keys of the record's value ("=", "=" with a "*" (prefix) or
//          "^" (from) suffix, ">" low "<" high (range, both ends included)).
// Blanks are never skipped: they belong to the field or value they stand
// in. A single "|" or "&" is an ordinary character. A part that cannot be
// parsed becomes an absent child (an absent child is false; "!" of it is
// false too); a text that cannot be parsed at its top gives no tree.
//
// A term finds its key (the field and "=") only where it starts a line of
// the record: at the start of the text or right after a line feed, the last
// line being examined whether or not a line feed ends it. Every line of the
// key is tried until one matches. Time fields (TimeCreated, TimeModified,
// TimeOpen, TimeExpire) are repaired by make_y2000_time on both sides of a
// plain term. An index-key term on TimeCreated that matches no line is
// tried again on TimeModified.
//
// A "~" pattern is compiled once, when the term is built; a pattern that
// does not compile never matches (and ends nothing).
//
// Bounds: parts nested deeper than kMaxQueryDepth (parentheses, "!" and the
// operators together) are absent children, so no text can exhaust the
// stack; the query text is read as a C string (up to its first NUL).
// query_too_deep tells beforehand whether a text has such parts, counted
// exactly as the readers descend: a reader refuses such a text rather than
// read part of it as false, and a writer refuses to send one.
//
// Ownership: parse_query returns a tree that the caller owns and deletes
// through the root; a node owns its children. The terms of one tree share
// one counted IndexTypeInfo. Traces go to standard error while the verbose
// flag is set. The module's pattern and time-name set are built once per
// process (query_module_init, also run by every including unit's guard).
#ifndef ZR_COMMON_SERVER_QUERY_H
#define ZR_COMMON_SERVER_QUERY_H

#include <cstdint>
#include <memory>
#include <string>

#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/zrregex.h"

// Deeper parts of a key query are absent children.
const int32_t kMaxQueryDepth = 1024;

// Where the readers of key query text split it: the first "||" (which '|')
// or "&&" or "&!" (which '&') outside parentheses, or null when there is
// none. unbalanced is set (and null returned) when more ")" than "(" stand
// before an operator.
char* query_operator(char* text, char which, bool& unbalanced);

// Whether a part of text lies deeper than kMaxQueryDepth as the readers
// count: each side of an operator, a group's inside and what follows a "!"
// lie one level below the part they are in, the whole text at level 0
// (parse_query and the session's key query evaluation read it alike).
// Bounded by kMaxQueryDepth levels of recursion whatever the text.
bool query_too_deep(const RString& text);

// Tells which fields hold times.
class IndexTypeInfo : public virtual RefCounted {
 public:
  virtual bool isTimeAttribute(const RString& field) const = 0;
};
typedef SmartPtr<IndexTypeInfo> IndexTypeInfoPtr;

// True exactly for "TimeModified", "TimeOpen", "TimeCreated", "TimeExpire".
class ZRIndexTypeInfo : public IndexTypeInfo {
 public:
  bool isTimeAttribute(const RString& field) const override;
};

class query {
 public:
  query() {}
  virtual ~query() {}
  query(const query&) = delete;
  query& operator=(const query&) = delete;

  // Whether the record text is accepted. The base accepts nothing.
  virtual bool examine(const RString& record);

  // The recursive scanner (see parse_query); writes terminators into s.
  static query* scan(char* s, const IndexTypeInfoPtr& typeInfo, int32_t depth);
};

class query_junction : public query {
 public:
  query_junction(query* left, query* right) : left_(left), right_(right) {}
  const query* left() const { return left_.get(); }
  const query* right() const { return right_.get(); }

 protected:
  std::unique_ptr<query> left_;
  std::unique_ptr<query> right_;
};

class query_or : public query_junction {
 public:
  query_or(query* left, query* right) : query_junction(left, right) {}
  bool examine(const RString& record) override;
};

class query_and : public query_junction {
 public:
  query_and(query* left, query* right) : query_junction(left, right) {}
  bool examine(const RString& record) override;
};

class query_not : public query {
 public:
  explicit query_not(query* child) : child_(child) {}
  const query* child() const { return child_.get(); }
  bool examine(const RString& record) override;

 private:
  std::unique_ptr<query> child_;
};

// A term.
class value : public query {
 public:
  // Builds the term from its text t (see the header comment).
  value(const char* t, const IndexTypeInfoPtr& typeInfo);
  bool examine(const RString& record) override;

  const RString& key() const { return key_; }      // field (without "#") and "="
  const RString& field() const { return field_; }  // empty for an index-key term
  const RString& low() const { return low_; }
  const RString& high() const { return high_; }
  bool indexKey() const { return indexKey_; }
  char op() const { return op_; }

 private:
  bool examinePlain_(const RString& record);
  bool examineIndexKey_(const RString& record, const RString& key, const RString& field) const;
  bool matchesPattern_(const RString& recordValue);

  IndexTypeInfoPtr typeInfo_;
  RString key_;
  RString field_;
  RString indexField_;  // the field of an index-key term, without "#"
  RString low_;
  RString high_;
  bool indexKey_;
  char op_;
  bool time_;                               // a plain term on a time field
  std::unique_ptr<CompactRegexp> pattern_;  // op "~" with a pattern that compiled
  std::string scratch_;                     // writable copy of a value for the matcher
};

// The tree of a key query text, or null (an empty text, an unbalanced ")"
// before a top-level operator, a leading "(" without any ")"). text is
// modified: pass a writable copy. The caller owns the tree.
query* parse_query(char* text);
// The same on a copy of text.
query* parse_query(const RString& text);

// Repairs a time text in place: surrounding blanks and tabs removed (unless
// one stands inside), and "19" or "20" put before a two-digit year ("YY" or
// "YY/..."; above 69 gives 19).
void make_y2000_time(RString& time);

// Builds the time-name set and the pattern of make_y2000_time once.
void query_module_init();

// Held by every including unit.
class QueryModuleInit {
 public:
  QueryModuleInit() { query_module_init(); }
};
static QueryModuleInit queryModuleInit_;

#endif
