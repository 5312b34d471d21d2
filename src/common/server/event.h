// Events of the HTML parser (parser.h): what it hands to its consumers.
//
// Every start tag, end tag and comment of a document becomes a TagEvent,
// also a tag that the tag table (tags.h) does not know, and the end of the
// document one more TagEvent named "IGNORED". Text is never an event of its
// own: each tag event carries the raw text read since the previous event
// (text, rawText, blindText; parser.h says how they are made). A document
// that ends inside a quoted attribute value is reported by a GlyphEvent
// (status 0, text "attributes").
//
// Names: a start tag is named as its tag-table row ("A", "IMG"), an end tag
// as the row's end name, the end-tag prefix "~" and the name ("~A"); a
// comment is "!--"; an unknown tag, start or end, and the end of the
// document are "IGNORED". Only a name beginning with '~' is an end tag.
//
// Ownership: events are list nodes. The parser owns them while they are
// queued; getNextEvent hands one to the caller, who deletes it. A TagEvent
// owns its attributes; attrSpecs points into the tag table and is not owned.
#ifndef ZR_COMMON_SERVER_EVENT_H
#define ZR_COMMON_SERVER_EVENT_H

#include <cstdint>

#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"

class TagAttrSpecList;

class ParserEvent : public IntrusiveListNode {
 public:
  enum { kGlyph = 1, kTag = 2 };
  explicit ParserEvent(int32_t offset) : offset_(offset) {}
  ~ParserEvent() override {}
  // kGlyph for a GlyphEvent, kTag for a TagEvent.
  virtual int32_t type() const = 0;
  // The parser's start offset when the event was made, in bytes of the input.
  int32_t offset() const { return offset_; }

 private:
  int32_t offset_;
};

// One attribute of a tag event: the name as written, the value without quotes.
class TagEventAttribute : public IntrusiveListNode {
 public:
  TagEventAttribute(const char* name, const char* value) : name_(name), value_(value) {}
  TagEventAttribute(const RString& name, const RString& value) : name_(name), value_(value) {}
  TagEventAttribute(const TagEventAttribute& o)
      : IntrusiveListNode(), name_(o.name_), value_(o.value_) {}
  TagEventAttribute& operator=(const TagEventAttribute&) = delete;
  const RString& name() const { return name_; }
  const RString& value() const { return value_; }

 private:
  RString name_;
  RString value_;
};

class TagEvent : public ParserEvent {
 public:
  TagEvent(int32_t offset, const RString& name, int32_t line);
  TagEvent(int32_t offset, const char* name, int32_t line);
  ~TagEvent() override { attributes_.clear(); }
  TagEvent(const TagEvent&) = delete;
  TagEvent& operator=(const TagEvent&) = delete;

  int32_t type() const override { return kTag; }

  // The shared end-tag prefix "~", made on first use.
  static const RString& getEndTagPrefix();
  static constexpr char kEndTagChar = '~';

  // Appends at the back and takes ownership.
  void addAttribute(TagEventAttribute* attribute) { attributes_.append(attribute); }
  int32_t attributeCount() const { return attributes_.count(); }
  // Null when i is outside 0..count-1.
  const TagEventAttribute* attributeAt(int32_t i) const;
  // The first attribute whose name in upper case (C locale) is exactly name;
  // callers pass upper-case names. Null when there is none.
  const TagEventAttribute* findAttribute(const char* name) const;
  void clearAttributes() { attributes_.clear(); }

  const RString& name() const { return name_; }
  const RString& text() const { return text_; }
  const RString& rawText() const { return rawText_; }
  const RString& blindText() const { return blindText_; }
  int32_t line() const { return line_; }
  int32_t kind() const { return kind_; }
  bool keepTag() const { return keepTag_; }
  const TagAttrSpecList* attrSpecs() const { return attrSpecs_; }
  bool isEndTag() const { return name_.length() > 0 && name_[0] == kEndTagChar; }

  void setText(const RString& t) { text_ = t; }
  void setRawText(const RString& t) { rawText_ = t; }
  void setBlindText(const RString& t) { blindText_ = t; }
  void setAttrSpecs(const TagAttrSpecList* specs) { attrSpecs_ = specs; }
  void setKeepTag(bool keep) { keepTag_ = keep; }
  void setKind(int32_t kind) { kind_ = kind; }

 private:
  IntrusiveList attributes_;
  RString name_;
  RString text_;
  RString rawText_;
  int32_t line_;
  RString blindText_;
  const TagAttrSpecList* attrSpecs_;
  bool keepTag_;
  int32_t kind_;
};

// Something left unfinished at the end of a document; status 0 is a problem
// the consumer reports as an error.
class GlyphEvent : public ParserEvent {
 public:
  GlyphEvent(int32_t offset, int32_t status, int32_t column, int32_t line, const RString& text,
             const RString& detail)
      : ParserEvent(offset),
        status_(status),
        column_(column),
        line_(line),
        text_(text),
        detail_(detail) {}
  int32_t type() const override { return kGlyph; }
  int32_t status() const { return status_; }
  int32_t column() const { return column_; }
  int32_t line() const { return line_; }
  const RString& text() const { return text_; }
  const RString& detail() const { return detail_; }

 private:
  int32_t status_;
  int32_t column_;
  int32_t line_;
  RString text_;
  RString detail_;
};

#endif
