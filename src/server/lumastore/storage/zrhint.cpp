// Location hints and the "Hint" index field.
#include "server/lumastore/storage/zrhint.h"

namespace {

// Works on a copy, so the caller's text keeps its case.
RString folded(const RString& text) {
  RString copy(text);
  copy.foldToAscii();
  return copy;
}

// Inserts prefix + each key of from into keys.
void insertPrefixed(const char* prefix, const RStringSet& from, RStringSet& keys) {
  for (int32_t i = 0; i < from.count(); ++i) keys.insert(RString(prefix) + from[i]);
}

}  // namespace

// Kind stays kNoHint even when texts are given; only the setters and parse choose a kind.
ZRHint::ZRHint(const RString& n, const RString& h, const RString& t, const RString& k)
    : kind(kNoHint), title(t), keyword(k), name(folded(n)), host(folded(h)) {}

void ZRHint::setName(const RString& n) {
  kind = kNameHint;
  name = folded(n);
}

void ZRHint::setTitle(const RString& h, const RString& t) {
  kind = kTitleHint;
  host = folded(h);
  title = t;
}

void ZRHint::setKeyword(const RString& h, const RString& k) {
  kind = kKeywordHint;
  host = folded(h);
  keyword = k;
}

bool ZRHint::parse(const RString& text) {
  RString word;
  int pos = 0;
  if (!text.nextToken(pos, ' ', word)) return false;  // empty, or blanks only
  word.foldToAscii();
  // "0x0000002a" has length 10 and becomes an id hint; a word whose id value is 0 falls through
  // and is used as a name or host.
  if (word.length() == 10 && word[0] == '0' && word[1] == 'x') {
    ObjectID object(word);
    if (object.value() != 0) {
      kind = kIdHint;
      id = object;
      return true;
    }
  }
  while (pos < text.length() && text[pos] == ' ') ++pos;
  RString rest = text.substrFrom(pos);
  if (rest.length() == 0) {
    kind = kNameHint;
    name = word;
    return true;
  }
  host = word;
  if (rest[0] == '(') {
    int close = rest.index(')');
    // For "(Title)Annual", close is 6, part is the 5 characters "Title" and body is "Annual".
    if (close <= 1) return false;  // no ')' or "()"
    RString part = rest.substr(1, close - 1);
    RString body = rest.substrFrom(close + 1);
    if (part == "Title") {
      kind = kTitleHint;
      title = body;
    } else {
      kind = kKeywordHint;
      keyword = body;
    }
    return true;
  }
  // For "en:Annual Report", rest[2] is ':', so it is a title hint.
  if (rest.length() >= 4 && rest[2] == ':') {
    kind = kTitleHint;
    title = rest;
  } else {
    kind = kKeywordHint;
    keyword = rest;
  }
  return true;
}

RString ZRHint::text() const {
  // A name wins: a hint holding both a name and a host writes only the name.
  if (name.length() != 0) return name;
  if (host.length() == 0) return RString();
  int n = host.length();
  // "server+" is written as "server " before the parenthesised part.
  if (host[n - 1] == '+') --n;
  RString out(host.chars(), n);
  out += ' ';
  if (keyword.length() != 0) {
    out += "(Keyword)";
    out += keyword;
  } else if (title.length() != 0) {
    out += "(Title)";
    out += title;
  }
  return out;
}

int32_t DBHintField::IndexPrepValue(const RString& value, RStringSet& keys) const {
  // The check is case-sensitive and runs before parsing.
  if (value.length() >= 4 && value[0] == 'U' && value[1] == 'R' && value[2] == 'L' &&
      value[3] == ':')
    return keys.count();
  ZRHint hint;
  // Answers the count of keys already held, which may include keys added before this call.
  if (!hint.parse(value)) return keys.count();
  RStringSet words;
  switch (hint.kind) {
    case ZRHint::kNameHint:
      keys.insert(RString("N") + folded(hint.name));
      break;
    case ZRHint::kTitleHint:
      // Collects unprefixed keys in words first, so each gets its prefix on the way into keys.
      DBLangKeywordField::IndexPrepValue(hint.title, words);
      insertPrefixed("T", words, keys);
      break;
    case ZRHint::kKeywordHint:
      DBLangKeywordField::IndexPrepValue(hint.keyword, words);
      insertPrefixed("K", words, keys);
      break;
    default:
      break;
  }
  return keys.count();
}
