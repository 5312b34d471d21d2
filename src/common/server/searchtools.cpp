/*
 * Turns user search input into key query text. SearchAttributes::evaluate runs its value through
 * normaliseSearchExpression, splits the result into words, and writes attribute, op and word for
 * each word, or a per-language group joined by "||". It wraps the whole result in parentheses.
 * SearchAnd, SearchOr and SearchAndNot evaluate both children and join only the texts that are
 * non-empty. normaliseSearchExpression rewrites operator words and symbols through a fixed order
 * of replacements, then may insert "&&" between neighbouring words. toCaseInsensitivePattern and
 * parseRelativeTime stand alone and share no state with the terms.
 */
#include "common/server/searchtools.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "common/utils/environ.h"
#include "common/utils/japan.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/server/searchtools";
// The line the missing-operator assertion has always been reported with.
const int kMissingOperatorLine = 152;

// Works on a copy, so the caller's text keeps its entities.
RString decoded(const RString& text) {
  RString copy(text);
  copy.decodeEntities();
  return copy;
}

// Runs of blanks become one blank; one leading and one trailing blank go.
void collapseBlanks(RString& text) {
  text.squeeze(' ');
  int n = text.length();
  if (n > 0 && text[0] == ' ') {
    text = text.substrFrom(1);
    --n;
  }
  if (n > 0 && text[n - 1] == ' ') text = text.substr(0, n - 2);
}

// Characters next to which normaliseSearchExpression inserts no implicit "&&", because the blank
// already borders an operator or a parenthesis.
bool isJoinCharacter(char c) { return c == '&' || c == '(' || c == ')' || c == '|' || c == '!'; }

// After normalisation these words go into the query unchanged; every other word becomes an
// attribute term.
bool isOperatorWord(const RString& w) {
  return w == "&&" || w == "||" || w == "&!" || w == "(" || w == ")";
}

// The words of text between blanks (runs of blanks count as one).
RStringArray wordsOf(const RString& text) {
  RStringArray words;
  int pos = 0;
  RString word;
  while (text.nextToken(pos, ' ', word)) words.append(word);
  return words;
}

// text in EUC when it is detected as one of the 7-bit JIS forms or as
// Shift-JIS; otherwise unchanged.
RString toEuc(const RString& text) {
  // Detection and conversion each read their own stream over the same bytes, so the converter
  // starts at the first byte.
  const std::string bytes(text.chars(), static_cast<size_t>(text.length()));
  std::istringstream probe(bytes);
  JapanConvertWizardPtr detector(new JapanConvertWizard(&probe, false));
  const int code = detector->detectCode();
  // Only the three JIS forms and Shift-JIS are converted; any other detected code, EUC included,
  // returns the text untouched.
  if (code != JapanConvertWizard::NEW_JIS && code != JapanConvertWizard::OLD_JIS &&
      code != JapanConvertWizard::NEC_JIS && code != JapanConvertWizard::SJIS)
    return text;
  std::istringstream in(bytes);
  std::ostringstream out;
  JapanConvertWizardPtr converter(new JapanConvertWizard(&in, false));
  converter->setInputCode(code);
  converter->setOutputCode(JapanConvertWizard::EUC);
  converter->convert(&out);
  const std::string result = out.str();
  return RString(result.data(), static_cast<int>(result.size()));
}

}  // namespace

// Empty text, which the junctions treat as an absent child.
RString SearchTerm::evaluate(const RStringSet&) { return RString(); }

// ---------------------------------------------------------------------------
// SearchAttributes

SearchAttributes::SearchAttributes() : eachLanguage_(false), patternWords_(false), phrase_(false) {}

SearchAttributes::SearchAttributes(const RString& attribute, const RString& value,
                                   bool eachLanguage)
    : attribute_(attribute),
      value_(decoded(value)),
      op_("="),
      eachLanguage_(eachLanguage),
      patternWords_(false),
      phrase_(false) {}

SearchAttributes::SearchAttributes(const RString& attribute, const RString& op,
                                   const RString& value, const RString& secondOp,
                                   const RString& secondValue, bool eachLanguage)
    : attribute_(attribute),
      value_(decoded(value)),
      secondValue_(decoded(secondValue)),
      op_(op),
      secondOp_(secondOp),
      eachLanguage_(eachLanguage),
      patternWords_(false),
      phrase_(false) {}

void SearchAttributes::setValue(const RString& value) { value_ = decoded(value); }

void SearchAttributes::setSecondValue(const RString& value) { secondValue_ = decoded(value); }

RString SearchAttributes::evaluate(const RStringSet& languages) {
  if (op_.length() == 0)
    zr_assert_fail("SearchAttributes::evaluate() no query or operator set!", kPath,
                   kMissingOperatorLine);
  // An empty value gives empty text, so the term drops out of any junction around it.
  if (value_.length() == 0) return RString();
  RString out("(");
  // Range form: the value is not split into words. For example, attribute "Size", op ">=", value
  // "5", secondOp "<=" and secondValue "9" give "(Size>=5<=9)". With eachLanguage, the pair
  // repeats once per language with the code prefix on both values.
  if (secondOp_.length() > 0) {
    if (!eachLanguage_) {
      out += attribute_ + op_ + value_ + secondOp_ + secondValue_;
    } else {
      for (int32_t i = 0; i < languages.count(); ++i) {
        if (i > 0) out += "||";
        const RString code = languages[i] + RString(":");
        out += attribute_ + op_ + code + value_ + secondOp_ + code + secondValue_;
      }
    }
    out += ")";
    return out;
  }

  // Japanese conversion happens only when "jp" is in the language set. A phrase skips the implicit
  // "&&", so its blanks stay inside its single word.
  const RString expression = normaliseSearchExpression(value_, languages.contains("jp"), !phrase_);
  RStringArray words;
  if (phrase_) {
    if (expression.length() > 0) words.append(expression);
  } else {
    words = wordsOf(expression);
  }
  // Example: attribute "Colour", op "=", value "red blue" normalises to "red && blue" and gives
  // "(Colour=red&&Colour=blue)". With eachLanguage and languages en and de, each word becomes
  // "(Colour=en:red||Colour=de:red)" instead.
  for (int32_t w = 0; w < words.count(); ++w) {
    if (isOperatorWord(words[w])) {
      out += words[w];
      continue;
    }
    const RString word =
        op_ == "~" && patternWords_ ? toCaseInsensitivePattern(words[w]) : words[w];
    if (!eachLanguage_) {
      out += attribute_ + op_ + word;
      continue;
    }
    out += "(";
    for (int32_t i = 0; i < languages.count(); ++i) {
      if (i > 0) out += "||";
      out += attribute_ + op_ + languages[i] + RString(":") + word;
    }
    out += ")";
  }
  out += ")";
  return out;
}

// ---------------------------------------------------------------------------
// Junctions

namespace {

// Parentheses and the operator appear only when both sides have text; a null or empty side yields
// the other side alone, and two empty sides give "".
RString joined(const SearchTermPtr& left, const SearchTermPtr& right, const RStringSet& languages,
               const char* op) {
  const RString l = left.ok() ? left->evaluate(languages) : RString();
  const RString r = right.ok() ? right->evaluate(languages) : RString();
  if (l.length() > 0 && r.length() > 0) return RString("(") + l + RString(op) + r + RString(")");
  return l.length() > 0 ? l : r;
}

}  // namespace

RString SearchAnd::evaluate(const RStringSet& languages) {
  return joined(left_, right_, languages, "&&");
}

RString SearchOr::evaluate(const RStringSet& languages) {
  return joined(left_, right_, languages, "||");
}

RString SearchAndNot::evaluate(const RStringSet& languages) {
  const RString l = left_.ok() ? left_->evaluate(languages) : RString();
  // An empty left empties the whole term even when the right has text; an empty right leaves the
  // left alone.
  if (l.length() == 0) return RString();
  const RString r = right_.ok() ? right_->evaluate(languages) : RString();
  if (r.length() == 0) return l;
  return RString("(") + l + RString("&!") + r + RString(")");
}

// ---------------------------------------------------------------------------
// Free functions

RString normaliseSearchExpression(const RString& text, bool japanese, bool implicitAnd) {
  if (text.length() == 0) return RString();
  RString t = japanese ? toEuc(text) : text;
  collapseBlanks(t);

  // Word replacements match only between these boundary characters, so "AND" inside "ANDNOT" or
  // inside a longer word is not touched.
  const RString bounds(" ()&|!");
  t.replaceWord("AND", "&&", bounds, true);
  t.replaceWord("OR", "||", bounds, true);
  t.replaceWord("NOT", "!", bounds, true);
  t.replaceWord("ANDNOT", "&!", bounds, true);

  // Single and double bars and ampersands both end as the two-character
  // operators, each standing apart.
  static const char* const kSteps[][2] = {{"||", "|"}, {"|", " || "}, {"&!", "!"},
                                          {"&&", "&"}, {"&", " && "}, {"!", " &! "},
                                          {"\"", ""},  {"(", " ( "},  {")", " ) "}};
  // The order matters. "&!" becomes "!" before "&" is expanded, so "a&!b" ends as "a &! b" rather
  // than "a && !b". "!" is expanded last, so the "&" it produces is not expanded again. Doubled
  // "||" and "&&" first shrink to one character, so single and double forms end alike.
  for (const auto& step : kSteps) t.replaceAll(step[0], step[1], false);
  collapseBlanks(t);

  // Example: "red blue ( green )" becomes "red && blue ( green )". The blank before "(" borders a
  // join character and gets no "&&".
  if (implicitAnd) {
    const int n = t.length();
    std::string joinedWords;
    joinedWords.reserve(static_cast<size_t>(n) + 16);
    for (int i = 0; i < n; ++i) {
      if (t[i] == ' ' && i > 0 && i + 1 < n && !isJoinCharacter(t[i - 1]) &&
          !isJoinCharacter(t[i + 1])) {
        joinedWords += " && ";
      } else {
        joinedWords += t[i];
      }
    }
    t = RString(joinedWords.data(), static_cast<int>(joinedWords.size()));
    collapseBlanks(t);
  }
  return t;
}

// Example: "ab*" becomes "ab.*", then ".*[aA][bB].*.*". Only ASCII letters are bracketed; every
// other character passes through as it is.
RString toCaseInsensitivePattern(const RString& word) {
  RString w(word);
  w.replaceAll("*", ".*", false);
  std::string out(".*");
  for (int i = 0; i < w.length(); ++i) {
    const char c = w[i];
    if (c >= 'a' && c <= 'z') {
      out += '[';
      out += c;
      out += static_cast<char>(c - 'a' + 'A');
      out += ']';
    } else if (c >= 'A' && c <= 'Z') {
      out += '[';
      out += c;
      out += static_cast<char>(c - 'A' + 'a');
      out += ']';
    } else {
      out += c;
    }
  }
  out += ".*";
  return RString(out.data(), static_cast<int>(out.size()));
}

RString parseRelativeTime(const RString& text, bool toGmt, bool gmt) {
  if (text.length() == 0) return RString();
  RString t(text);
  t.replaceAll(" ", "", false);
  t.toLower();
  t.replaceAll("minus", "-", false);
  // The test runs on the text after blanks are removed and letters lower-cased. Without a "-", the
  // original text, blanks included, is returned or converted.
  if (t.index('-') < 0) {
    if (!toGmt) return text;
    RString out;
    Environ::localToGMT(out, text.chars());
    return out;
  }

  t.replaceAll("-", "", false);
  t.replaceAll(",", ".", false);
  // Longer unit names come before their prefixes; otherwise "days" would first match "day" and
  // leave "ds".
  static const char* const kUnits[][2] = {{"days", "d"}, {"day", "d"},     {"hours", "h"},
                                          {"hour", "h"}, {"minutes", "m"}, {"minute", "m"},
                                          {"mins", "m"}, {"min", "m"}};
  for (const auto& unit : kUnits) t.replaceAll(unit[0], unit[1], false);

  double seconds = 0;
  const std::string rest(t.chars(), static_cast<size_t>(t.length()));
  size_t from = 0;
  // Each number runs from just after the previous unit letter up to the next one, and text after
  // the last unit letter is ignored. For example, "-1,5 hours" becomes "1.5h", which is 5400
  // seconds. "-2d3h" is 2*86400 + 3*3600 = 183600 seconds.
  for (;;) {
    const size_t at = rest.find_first_of("dhm", from);
    if (at == std::string::npos) break;
    const double number = std::atof(rest.substr(from, at - from).c_str());
    const double unit = rest[at] == 'd' ? 86400 : rest[at] == 'h' ? 3600 : 60;
    // atof also reads "nan" and "inf": such a number adds nothing.
    if (std::isfinite(number * unit)) seconds += number * unit;
    from = at + 1;
  }

  double when = static_cast<double>(std::time(nullptr)) - seconds;
  // The negated test also catches a sum that grew to infinity, which makes the time negative
  // infinity.
  if (!(when >= 0)) when = 0;  // before 1970, or far beyond the range of time_t
  RString out;
  Environ::timeString(out, static_cast<time_t>(when), !gmt);
  return out;
}
