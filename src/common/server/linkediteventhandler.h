// The event handlers of the link editor (linkeditor.h).
//
// LinkEditor::processEvent builds one handler per event of the HTML
// tokenizer and calls process() once. A TagEvent goes to
// LinkEditorTagEventHandler, which hands it to the handler of its kind:
//   -1 comment  LinkEditorCommentHandler    its text is always collected
//   10          LinkEditorAppletTagHandler  \ the text before the start tag
//   13 SCRIPT   LinkEditorScriptTagHandler   > is collected, the content
//   14 STYLE    LinkEditorStyleTagHandler   /  up to the end tag is not
//   any other   the generic step
// The generic step appends the event's raw text to the editor's raw text
// and, unless text is suppressed, the text before the event's last tag
// opening to the collected text, with one position pair per character
// collected (the first collected character is the first character of the
// event's raw text). Only as much is collected as agrees byte for byte with
// the raw text, so every collected byte is the document's byte at its
// position (after a stray "<" the tokenizer's texts can differ from it). A GlyphEvent goes to LinkEditorTextEventHandler, whose
// check handler turns the status-0 glyph (the document ended inside a
// quoted attribute value) into warning 4 with the line.
//
// The handlers borrow the event, which must outlive them. One thread.
#ifndef ZR_COMMON_SERVER_LINKEDITEVENTHANDLER_H
#define ZR_COMMON_SERVER_LINKEDITEVENTHANDLER_H

#include "common/server/event.h"

class LinkEditor;

class LinkEditorTagEventHandler {
 public:
  // With createHandler, the handler of the event's kind (none for the
  // kinds of the generic step).
  LinkEditorTagEventHandler(TagEvent& event, bool createHandler);
  virtual ~LinkEditorTagEventHandler();
  LinkEditorTagEventHandler(const LinkEditorTagEventHandler&) = delete;
  LinkEditorTagEventHandler& operator=(const LinkEditorTagEventHandler&) = delete;

  // Sets the editor's line, then the kind's handler or the generic step.
  virtual bool process(LinkEditor& editor);

 protected:
  void genericStep(LinkEditor& editor);
  // The generic step, then text suppressed after a start tag and collected
  // again after an end tag.
  bool suppressingStep(LinkEditor& editor);

  TagEvent& event_;
  LinkEditorTagEventHandler* handler_;
};

#define ZR_LINK_EDITOR_HANDLER(Name)                                            \
  class Name : public LinkEditorTagEventHandler {                               \
   public:                                                                      \
    explicit Name(TagEvent& event) : LinkEditorTagEventHandler(event, false) {} \
    bool process(LinkEditor& editor) override;                                  \
  }

ZR_LINK_EDITOR_HANDLER(LinkEditorCommentHandler);
ZR_LINK_EDITOR_HANDLER(LinkEditorAppletTagHandler);
ZR_LINK_EDITOR_HANDLER(LinkEditorScriptTagHandler);
ZR_LINK_EDITOR_HANDLER(LinkEditorStyleTagHandler);

#undef ZR_LINK_EDITOR_HANDLER

class LinkEditorTextEventHandler {
 public:
  // With createHandler, the check handler for the same glyph.
  LinkEditorTextEventHandler(GlyphEvent& event, bool createHandler);
  virtual ~LinkEditorTextEventHandler();
  LinkEditorTextEventHandler(const LinkEditorTextEventHandler&) = delete;
  LinkEditorTextEventHandler& operator=(const LinkEditorTextEventHandler&) = delete;

  // Sets the editor's line; the check handler's answer, false without one.
  virtual bool process(LinkEditor& editor);

 protected:
  GlyphEvent& event_;
  LinkEditorTextEventHandler* handler_;
};

// Passes over a glyph of non-zero status; the status-0 glyph adds warning 4
// with the editor's line. True in both cases.
class LinkEditorTextCheckHandler : public LinkEditorTextEventHandler {
 public:
  explicit LinkEditorTextCheckHandler(GlyphEvent& event)
      : LinkEditorTextEventHandler(event, false) {}
  bool process(LinkEditor& editor) override;
};

#endif
