// Search expressions: free-form user searches turned into key query text
// (common/server/query.h) for the database server.
//
// A tree of counted search terms evaluates, for the caller's set of
// languages, to key query text. SearchAttributes makes one term per word of
// the user's input ("attribute" "op" "word", or once per language with the
// code and ":" before the word, joined by "||"); SearchAnd, SearchOr and
// SearchAndNot join their children's texts with "&&", "||" and "&!",
// dropping a child whose text is empty.
//
// normaliseSearchExpression reads the user's words and operators: AND, OR,
// NOT, ANDNOT (any case) and single or double "&", "|", and "!" become
// "&&", "||" and "&!", quotes are dropped, parentheses stand apart, and
// (with implicitAnd) two words side by side are joined by "&&". With
// japanese set, input detected as New-JIS, Old-JIS, NEC-JIS or Shift-JIS is
// converted to EUC first.
//
// toCaseInsensitivePattern turns a word into a compact pattern that accepts
// a value containing the word in any case ("*" within it: any text).
// parseRelativeTime reads "minus 2 days", "-1,5 hours", "-30m" as that long
// before now, in the time text "YYYY/MM/DD hh:mm:ss"; a number that is not
// finite adds nothing, and a time before 1970 reads as 1970/01/01 00:00:00.
//
// Terms are shared through counted references (SearchTermPtr) and deleted
// with their last one. An empty operator at evaluation is a programming
// error (fatal assertion).
#ifndef ZR_COMMON_SERVER_SEARCHTOOLS_H
#define ZR_COMMON_SERVER_SEARCHTOOLS_H

#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class SearchTerm : public virtual RefCounted {
 public:
  // Key query text for the languages; the base gives "".
  virtual RString evaluate(const RStringSet& languages);
};
typedef SmartPtr<SearchTerm> SearchTermPtr;

class SearchAttributes : public SearchTerm {
 public:
  // All texts empty, op included; flags off.
  SearchAttributes();
  // op "=", no range.
  SearchAttributes(const RString& attribute, const RString& value, bool eachLanguage);
  // The two values have their character entities decoded.
  SearchAttributes(const RString& attribute, const RString& op, const RString& value,
                   const RString& secondOp, const RString& secondValue, bool eachLanguage);

  RString evaluate(const RStringSet& languages) override;

  const RString& attribute() const { return attribute_; }
  const RString& value() const { return value_; }
  const RString& secondValue() const { return secondValue_; }
  const RString& op() const { return op_; }
  const RString& secondOp() const { return secondOp_; }
  bool eachLanguage() const { return eachLanguage_; }
  bool patternWords() const { return patternWords_; }
  bool phrase() const { return phrase_; }

  void setAttribute(const RString& attribute) { attribute_ = attribute; }
  void setOp(const RString& op) { op_ = op; }
  void setSecondOp(const RString& op) { secondOp_ = op; }
  // Setting a value decodes its character entities.
  void setValue(const RString& value);
  void setSecondValue(const RString& value);
  void setEachLanguage(bool on) { eachLanguage_ = on; }
  // With op "~", each word becomes a case-insensitive pattern.
  void setPatternWords(bool on) { patternWords_ = on; }
  // The value is one word: no splitting, no implicit "&&".
  void setPhrase(bool on) { phrase_ = on; }

  // By attribute text.
  bool operator<(const SearchAttributes& o) const { return attribute_ < o.attribute_; }
  bool operator!=(const SearchAttributes& o) const { return attribute_ != o.attribute_; }

 private:
  RString attribute_;
  RString value_;
  RString secondValue_;
  RString op_;
  RString secondOp_;
  bool eachLanguage_;
  bool patternWords_;
  bool phrase_;
};

class SearchAnd : public SearchTerm {
 public:
  SearchAnd(const SearchTermPtr& left, const SearchTermPtr& right) : left_(left), right_(right) {}
  RString evaluate(const RStringSet& languages) override;

 private:
  SearchTermPtr left_, right_;
};

class SearchOr : public SearchTerm {
 public:
  SearchOr(const SearchTermPtr& left, const SearchTermPtr& right) : left_(left), right_(right) {}
  RString evaluate(const RStringSet& languages) override;

 private:
  SearchTermPtr left_, right_;
};

// Left and not right.
class SearchAndNot : public SearchTerm {
 public:
  SearchAndNot(const SearchTermPtr& left, const SearchTermPtr& right)
      : left_(left), right_(right) {}
  RString evaluate(const RStringSet& languages) override;

 private:
  SearchTermPtr left_, right_;
};

RString normaliseSearchExpression(const RString& text, bool japanese, bool implicitAnd);
RString toCaseInsensitivePattern(const RString& word);
// An absolute time (no "-" or "minus") is returned as it is, or converted
// from local time to GMT when toGmt is set; a relative one gives the time
// text of now minus its length, in GMT when gmt is set, else local time.
RString parseRelativeTime(const RString& text, bool toGmt, bool gmt);

#endif
