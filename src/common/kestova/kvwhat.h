// KVWhat: the what-string by which every program of the suite names itself.
//
// A what-string is one line such as
//   "@(#)[Orbelline] [KVS-LS] kvserver\t3.08 [Server module] [Development team]"
// that a program prints for the option "-version"; clients send one when
// they connect, and the exchange files carry one. KVWhat matches a text
// against one fixed POSIX basic expression (compiled once per process) and
// keeps its seven parts:
//   product      "Kestova", "OrbelLine" or "Orbelline"
//   tag          letters, '-' and '_'                       ("KVS-LS")
//   name         letters, '-', '_', '(', ')', '.', '\'      ("kvserver")
//   version      digits '.' digits                          ("3.08")
//   suffix       what directly follows the version up to the blanks before
//                the description: blanks, tabs, letters, digits, '.', '\'
//   description  between brackets                          ("Server module")
//   authors      between brackets, '@' allowed too          ("Development team")
// Parts are separated by one or more blanks or tabs. The match is not
// anchored: the first what-string anywhere in the text counts, so a reply
// may carry other lines before it. Sub-matches are POSIX longest-leftmost.
//
// A text that does not match leaves ok() false and every part empty. Nothing
// is reported. KVWhat is a plain value; it holds copies of its strings.
#ifndef ZR_COMMON_KESTOVA_KVWHAT_H
#define ZR_COMMON_KESTOVA_KVWHAT_H

#include "common/utils/str.h"

class KVWhat {
 public:
  explicit KVWhat(const RString& text);

  bool ok() const { return ok_; }
  const RString& text() const { return text_; }
  const RString& product() const { return product_; }
  const RString& tag() const { return tag_; }
  const RString& name() const { return name_; }
  const RString& version() const { return version_; }
  const RString& suffix() const { return suffix_; }
  const RString& description() const { return description_; }
  const RString& authors() const { return authors_; }

 private:
  RString text_;
  bool ok_;
  RString product_, tag_, name_, version_, suffix_, description_, authors_;
};

#endif
