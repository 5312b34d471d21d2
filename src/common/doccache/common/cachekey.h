// CacheKey: the name of one document in the document cache server.
//
// A key is its text, copied and compared as text; its first character tells
// its kind. The empty key means that no key could be made: every failure
// ends there, and callers test for it.
//
//   kind  char  made from                        text
//   1     h     a 32-bit number and a local      "h" + number as object id
//               reference number or a stored      ("0x%08x") + " " + the short
//               path of this system's store       LRN text or the path text
//   2     g     a gopher document                "g" + host + " " + port in
//   3     w     an HTTP document                  decimal + " " + path (or
//   5     f     an FTP document                   selector), likewise
//   4     s     nothing here (a kind the cache knows)
//   6     any other first character: invalid
// Texts are sized from their parts, never cut.
//
// From an object record: not a "Type=Document" record, or one without
// "DocumentType=": empty. A remote document (Remote::type) of kind gopher,
// HTTP or FTP: the key of its argument record as the split left it (the
// split's error is not examined: a missing host or path stays empty and a
// missing port -1), other kinds empty. Any other document: the "h" key of
// the high word of its "GOid=" value (two object ids, "0x%x 0x%x") and its
// "Path=" value read as a number and a text (below); no usable path or GOid:
// empty.
//
// From a number and a text: the text read as an LRN when its first number
// is not 0, else as a stored path when that is valid (storedpath.h), else
// the empty key. A stored path that is not valid never makes a key.
//
// Values only; trace lines while verbose_flag is set.
#ifndef ZR_COMMON_DOCCACHE_COMMON_CACHEKEY_H
#define ZR_COMMON_DOCCACHE_COMMON_CACHEKEY_H

#include <cstdint>

#include "common/doccache/common/remote.h"
#include "common/doccache/common/storedpath.h"
#include "common/kestova/objid.h"
#include "common/utils/str.h"

class CacheKey {
 public:
  enum Kind : int32_t {
    kNone = 0,
    kLocal = 1,
    kGopher = 2,
    kWww = 3,
    kSql = 4,
    kFtp = 5,
    kInvalid = 6
  };

  // The empty key.
  CacheKey() {}
  // A key text: taken unchanged when it begins with one of "hgwsf", else
  // the empty key.
  explicit CacheKey(const RString& text) { *this = text; }
  explicit CacheKey(const char* text) { *this = RString(text); }
  CacheKey(ObjectID number, const LRN& lrn);
  CacheKey(ObjectID number, const QuentaPath& path);
  CacheKey(ObjectID number, const RString& text);
  explicit CacheKey(const GopherArgs& args);  // empty when args.extra is not
  explicit CacheKey(const WWWArgs& args);
  explicit CacheKey(const FTPArgs& args);
  // The key of an object record (attribute lines), as above.
  static CacheKey fromRecord(const RString& record);

  CacheKey& operator=(const RString& text);
  CacheKey& operator=(const char* text) { return *this = RString(text); }

  const RString& text() const { return text_; }
  bool empty() const { return text_.length() == 0; }
  bool operator==(const CacheKey& o) const { return text_ == o.text_; }
  bool operator!=(const CacheKey& o) const { return !(text_ == o.text_); }

  // The kind of the key's first character. REQUIRES: not empty.
  int32_t get_type_() const;
  // A kind as a remote-document code (Remote::Kind): 0 for kinds 0, 1 and
  // 6, else the kind itself. REQUIRES: 0 <= kind <= 6.
  static int32_t type(int32_t kind);
  // 'h', 'g', 'w', 's', 'f' for kinds 1 to 5, else NUL; and back (any other
  // character kInvalid).
  static char kindChar(int32_t kind);
  static int32_t kindOf(char c);

 private:
  void init_(ObjectID number, const RString& text);
  void local_(ObjectID number, const RString& reference);
  void remote_(char kind, const RString& host, int32_t port, const RString& path);

  RString text_;
};

#endif
