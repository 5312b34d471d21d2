// Tag insertions: texts to put back into a stored HTML document text before
// byte offsets, one per tag that an anchor object stands for, and their
// merge into the text.
//
// Each insertion holds its offset (unsigned), the anchor it belongs to, its
// kind and its text in one of two forms: the HTML form of a rendered page
// (html true) or the tag form of the editable text (html false). The text is
// fixed by the constructor. In the HTML form every value that the templates
// put between quotes goes through htmlQuotedValue, so no stored value can
// change the markup around it; the editable form writes values as they are.
//
// Order (lessThan, used by IntrusiveList::sort): HTML form by offset, at one
// offset by kind: SRC attributes, applet attributes, end tags, destination
// starts, source starts, images. Editable form: starts first at their offset,
// then images and attributes, then end tags.
//
// mergeTagInsertions consumes a list of HTML-form insertions: it sorts them,
// repairs the nesting of anchors that meet at one offset (all but the last
// of several starts at one offset become empty anchors there, ends that close
// nothing at a shared offset are dropped), advances the body offset by the
// insertions placed before it and splices everything into the text in one
// buffer sized from the output. The map text goes where the merged text
// reaches the advanced body offset, before any insertion at the body offset,
// so it stands at the start of the body; the body offset given back does not
// count it. A text that does not end in a line feed gets one.
//
// Ownership: insertions are heap objects owned by the list that holds them;
// the merge deletes every insertion it does not place, and clears the list.
#ifndef ZR_COMMON_SERVER_TAGINSERTION_H
#define ZR_COMMON_SERVER_TAGINSERTION_H

#include <cstdint>
#include <ostream>

#include "common/kestova/objid.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"

// value between quotes for an HTML attribute: double quotes when it holds
// none; single quotes when it holds a double quote and no single quote;
// otherwise double quotes with every double quote written as "&quot;".
RString htmlQuotedValue(const RString& value);
// Whether name can stand as an attribute name: none of blank, tab, line
// feed, carriage return, form feed, double and single quote, "<", ">", "/"
// and "=", and not empty.
bool htmlSafeAttributeName(const RString& name);

// Texts that a caller of the rendering may add around anchor tags; each is
// given the anchor's object record text.
class AnchorTagDecorator {
 public:
  virtual ~AnchorTagDecorator() {}
  virtual RString sourceEndSuffix(const RString& record) = 0;
  virtual RString sourceStartAttributes(const RString& record) = 0;
  virtual RString sourceStartPrefix(const RString& record) = 0;
  virtual RString destinationEndSuffix(const RString& record) = 0;
  virtual RString destinationStartAttributes(const RString& record) = 0;
  virtual RString destinationStartPrefix(const RString& record) = 0;
};

class TagInsertion : public IntrusiveListNode {
 public:
  enum Kind {
    KindSrcAttribute = 1,
    KindAppletCode = 2,
    KindAnchorEnd = 3,
    KindAnchorName = 4,
    KindAnchorHref = 5,
    KindImage = 6
  };

  ~TagInsertion() override {}
  bool lessThan(const IntrusiveListNode* other) const override;
  std::ostream& print(std::ostream& os) const { return os << text; }

  virtual bool isImage() const { return false; }
  virtual bool isSrcAttribute() const { return false; }
  virtual bool isApplet() const { return false; }
  virtual bool isAnchorStart() const { return false; }
  virtual bool isAnchorEnd() const { return false; }
  virtual bool isSourceStart() const { return false; }
  virtual bool isDestinationStart() const { return false; }

  uint32_t offset;
  ObjectID anchorId;
  RString text;
  int32_t kind;
  bool html;

 protected:
  TagInsertion(uint32_t offset, ObjectID anchorId, int32_t kind, bool html);
};

class AnchorNameInsertion : public TagInsertion {
 public:
  AnchorNameInsertion(uint32_t offset, ObjectID id, const RString& name, bool html);
  // Decorated HTML form; the editable form is empty.
  AnchorNameInsertion(uint32_t offset, ObjectID id, const RString& record, const RString& name,
                      bool html, AnchorTagDecorator* decorator);
  bool isAnchorStart() const override { return true; }
  bool isDestinationStart() const override { return true; }
};

class AnchorHrefInsertion : public TagInsertion {
 public:
  AnchorHrefInsertion(uint32_t offset, ObjectID id, ObjectID dest, const RString& attrs,
                      const RString& rel, bool html);
  AnchorHrefInsertion(uint32_t offset, ObjectID id, ObjectID dest, const RString& attrs, bool html);
  AnchorHrefInsertion(uint32_t offset, ObjectID id, const RString& href, const RString& attrs,
                      const RString& rel, bool html);
  AnchorHrefInsertion(uint32_t offset, ObjectID id, const RString& href, const RString& attrs,
                      bool html);
  // Decorated HTML forms (with and without REL); the editable form is empty.
  AnchorHrefInsertion(uint32_t offset, ObjectID id, const RString& record, const RString& href,
                      const RString& attrs, const RString& rel, bool html,
                      AnchorTagDecorator* decorator);
  AnchorHrefInsertion(uint32_t offset, ObjectID id, const RString& record, const RString& href,
                      const RString& attrs, bool html, AnchorTagDecorator* decorator);
  bool isAnchorStart() const override { return true; }
  bool isSourceStart() const override { return true; }

 private:
  void build_(const RString& target, const RString& attrs, const RString* rel);
};

class AnchorEndInsertion : public TagInsertion {
 public:
  AnchorEndInsertion(uint32_t offset, ObjectID id, bool html);
  // Decorated HTML form: the suffix of a source anchor when the record's
  // "TAnchor=" is "Src", else of a destination anchor.
  AnchorEndInsertion(uint32_t offset, ObjectID id, const RString& record, bool html,
                     AnchorTagDecorator* decorator);
  bool isAnchorEnd() const override { return true; }
};

class ImageTagInsertion : public TagInsertion {
 public:
  ImageTagInsertion(uint32_t offset, ObjectID id, const RString& href, const RString& attrs,
                    bool html);
  bool isImage() const override { return true; }
};

// An attribute inside a tag the stored text kept: " SRC=..." when name is
// empty, else " name=..." and the usemap text.
class SrcAttributeInsertion : public TagInsertion {
 public:
  SrcAttributeInsertion(uint32_t offset, ObjectID id, const RString& href, const RString& name,
                        const RString& usemap, bool html);
  bool isSrcAttribute() const override { return true; }
};

// CODEBASE and CODE inside a kept APPLET tag; without code they come from
// href split at its last "/".
class AppletCodeInsertion : public TagInsertion {
 public:
  AppletCodeInsertion(uint32_t offset, ObjectID id, const RString& href, const RString& codebase,
                      const RString& code, bool html);
  bool isApplet() const override { return true; }
};

// The merged text of text and insertions (see the header comment); body
// offset in: the offset in text where the body begins; out: advanced by the
// lengths of the insertions placed before it.
RString mergeTagInsertions(const RString& text, IntrusiveList& insertions, const RString& mapText,
                           uint32_t& bodyOffset);

#endif
