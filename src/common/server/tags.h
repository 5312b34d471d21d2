// Tag tables: which tags the HTML parser (parser.h) knows and what it does
// with them.
//
// A TagTable is a sorted array of rows (TagSpec), unique by name, found by
// exact name (the parser upper-cases tag names before it asks). A row gives
// the content mode of the element, the handler kind of its events, keepTag
// (whether the tag stays in the stored text; the parser only copies it) and
// a list of attribute descriptors (TagAttrSpec), sorted and unique by name.
//
// Content modes: 0 and 5 ordinary content; 1 raw text ended only by the
// element's own end tag; 2 raw text in which every end tag is recognised;
// 3 title text (the text up to the next "<" becomes the attribute
// "INFOTEXT" of the start-tag event); 4 preformatted (whitespace only).
//
// Descriptor Type, as the parser reads it: 0, 2 and 3 capture the attribute
// (it becomes an event attribute and leaves the text); 5 captures it and
// keeps it in the text as name="value". The descriptor "ZR_REM_ATTRS"
// stands for every unlisted attribute: Type 3 or 5 captures them, any other
// Type leaves them in the text. AddInfo1/AddInfo2 are for the tag event
// handlers.
//
// A table a parser uses must hold the row "IGNORED" (unknown tags and the
// end of the document are classified by it); its absence is a programming
// error. Ownership: a row points to its descriptor list, which belongs to
// whoever built the table (HTMLTagTable, htmltags.h, deletes its own). Row
// pointers from find() stay valid until the table changes. Tables are
// filled once and then only read; no locking.
#ifndef ZR_COMMON_SERVER_TAGS_H
#define ZR_COMMON_SERVER_TAGS_H

#include <cstdint>

#include "common/utils/rarray.h"
#include "common/utils/str.h"

class TagAttrSpec {
 public:
  TagAttrSpec() : type_(0) {}
  TagAttrSpec(const RString& name, int32_t type, const RString& addInfo1, const RString& addInfo2)
      : name_(name), type_(type), addInfo1_(addInfo1), addInfo2_(addInfo2) {}

  const RString& name() const { return name_; }
  int32_t type() const { return type_; }
  const RString& addInfo1() const { return addInfo1_; }
  const RString& addInfo2() const { return addInfo2_; }

  // Four lines, each ended by "\n": "Name=", "Type=" (decimal), "AddInfo1=",
  // "AddInfo2=" with their values.
  RString printed() const;

  // Ordered and equal by name alone.
  bool operator<(const TagAttrSpec& o) const { return name_ < o.name_; }
  bool operator==(const TagAttrSpec& o) const { return name_ == o.name_; }

 private:
  RString name_;
  int32_t type_;
  RString addInfo1_;
  RString addInfo2_;
};

// The attribute descriptors of one row, sorted and unique by name.
class TagAttrSpecList {
 public:
  // Replaces a descriptor of the same name.
  void add(const RString& name, int32_t type, const RString& addInfo1, const RString& addInfo2);
  // Exact name (case matters).
  bool has(const RString& name) const;
  // A copy of the descriptor; the empty descriptor (empty name, Type 0)
  // when there is none.
  TagAttrSpec get(const RString& name) const;
  int32_t count() const { return specs_.count(); }
  // REQUIRES: 0 <= i < count.
  const TagAttrSpec& at(int32_t i) const { return specs_[i]; }

 private:
  RSortedArray<TagAttrSpec> specs_;
};

class TagSpec {
 public:
  TagSpec() : attrs_(nullptr), mode_(0), kind_(0), keepTag_(false) {}
  // endName is the end-tag prefix followed by name.
  TagSpec(const RString& name, TagAttrSpecList* attrs, int32_t mode, int32_t kind, bool keepTag);

  const RString& name() const { return name_; }
  const TagAttrSpecList* attrs() const { return attrs_; }
  int32_t mode() const { return mode_; }
  int32_t kind() const { return kind_; }
  bool keepTag() const { return keepTag_; }
  // The name given to the tag's events (the row's name).
  const RString& eventName() const { return eventName_; }
  const RString& endName() const { return endName_; }

  bool operator<(const TagSpec& o) const { return name_ < o.name_; }
  bool operator==(const TagSpec& o) const { return name_ == o.name_; }

 private:
  RString name_;
  TagAttrSpecList* attrs_;
  int32_t mode_;
  int32_t kind_;
  bool keepTag_;
  RString eventName_;
  RString endName_;
};

class TagTable {
 public:
  TagTable() {}
  virtual ~TagTable() {}
  TagTable(const TagTable&) = delete;
  TagTable& operator=(const TagTable&) = delete;

  // Replaces a row of the same name (its descriptor list is left alone).
  void add(const RString& name, TagAttrSpecList* attrs, int32_t mode, int32_t kind, bool keepTag);
  // The row of exactly that name, or null.
  const TagSpec* find(const RString& name) const;
  bool contains(const RString& name) const { return find(name) != nullptr; }
  int32_t count() const { return rows_.count(); }
  // REQUIRES: 0 <= i < count.
  const TagSpec& row(int32_t i) const { return rows_[i]; }

 private:
  RSortedArray<TagSpec> rows_;
};

#endif
