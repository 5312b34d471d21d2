// Location hints: where a link's destination can be found when the link
// does not hold its object id, and the index field of the "Hint" attribute.
//
// Text form (parse reads it, text writes it):
//   name hint        one word, the name                  annual-report
//   object-id hint   "0x" and 8 hex digits, then anything 0x0000002a
//   title hint       host, blanks, "(Title)" and the title, or a text whose
//                    third character is ':' (4+ characters)
//                                       server (Title)en:Annual Report
//   keyword hint     host, blanks, "(<other word>)" and the keyword, or any
//                    other text         server (Keyword)finance
// Names and hosts are folded to lower-case ASCII (RString::foldToAscii);
// titles and keywords are kept as given. text() writes only name, title
// and keyword hints (a host's one trailing '+' dropped); a hint composed
// from a name or a host with a title or keyword parses back to the same.
//
// parse expects a fresh hint (kind 0) and fills what the text says; false,
// with kind 0, when the text is no hint (the host may already be set when
// the parentheses are malformed). Nothing is logged.
//
// DBHintField (index field kind 5): a value beginning "URL:" gives no keys;
// otherwise the parsed hint gives "N" + the folded name, "T" + each
// language-keyword key of a title, "K" + each of a keyword; object-id hints
// and texts that are no hint give none.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRHINT_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRHINT_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/str.h"
#include "server/lumastore/storage/dblangkeyword.h"

class ZRHint {
 public:
  enum Kind { kNoHint = 0, kNameHint = 1, kIdHint = 2, kTitleHint = 3, kKeywordHint = 4 };

  ZRHint() : kind(kNoHint) {}
  // The four texts, name and host folded; kind 0.
  ZRHint(const RString& name, const RString& host, const RString& title, const RString& keyword);
  virtual ~ZRHint() {}

  void setName(const RString& name);
  void setTitle(const RString& host, const RString& title);
  void setKeyword(const RString& host, const RString& keyword);

  bool parse(const RString& text);
  RString text() const;

  int32_t kind;
  RString title;
  RString keyword;
  RString name;
  RString host;
  ObjectID id;
};

class DBHintField : public DBLangKeywordField {
 public:
  explicit DBHintField(const RString& attribute) : DBLangKeywordField(attribute) { kind = kHint; }
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override;
};

#endif
