// Object: the text of one object record, its attribute lines ("Name=value",
// joined by line feeds) held as one RString.
//
// Assignment from a C text or an RString sets the whole text anew (nothing
// of the old text is kept); the text is not parsed or checked here (the
// lookups of recordtext.h read it). A plain value sharing its string.
#ifndef ZR_COMMON_KESTOVA_OBJECT_H
#define ZR_COMMON_KESTOVA_OBJECT_H

#include "common/utils/str.h"

class Object {
 public:
  Object() {}
  explicit Object(const RString& text) : text_(text) {}
  explicit Object(const char* text) : text_(text) {}

  Object& operator=(const RString& text) {
    text_ = text;
    return *this;
  }
  // A null pointer gives the empty text.
  Object& operator=(const char* text) {
    text_ = text;
    return *this;
  }

  const RString& text() const { return text_; }
  bool operator==(const Object& o) const { return text_ == o.text_; }
  bool operator!=(const Object& o) const { return !(text_ == o.text_); }

 private:
  RString text_;
};

#endif
