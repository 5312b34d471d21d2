#include "common/server/linkediteventhandler.h"

#include <algorithm>

#include "common/errorhandler/errorcollector.h"
#include "common/server/linkeditor.h"

namespace {

// How much of c precedes its last tag opening: all of c without "<";
// otherwise its length less one less the length of the last run of
// characters between "<"s (runs of "<" count as one), none when that is
// not positive.
int32_t pieceLength(const RString& c) {
  const int32_t length = c.length();
  if (c.index('<') < 0) return length;
  int32_t end = length;
  while (end > 0 && c[end - 1] == '<') --end;
  int32_t begin = end;
  while (begin > 0 && c[begin - 1] != '<') --begin;
  const int32_t piece = length - 1 - (end - begin);
  return piece > 0 ? piece : 0;
}

// How many leading bytes a and b share. Each collected byte maps to the raw
// byte at the same distance from the event's start, so only bytes that are
// the same in both are collected: after a stray "<" the tokenizer's texts
// can hold a tag's text without its captured attributes, or blanks and ">"
// of its own, which no raw position stands for.
int32_t commonPrefix(const RString& a, const RString& b) {
  const int32_t n = std::min(a.length(), b.length());
  int32_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Appends text to the collected text and maps each of its characters to
// the raw position at which it stands behind rawBefore.
void collect(LinkEditor& editor, const RString& text, int32_t rawBefore) {
  const int32_t textBefore = editor.text().length();
  editor.appendText(text);
  for (int32_t i = 1; i <= text.length(); ++i)
    editor.positionMap().insert(PositionPair{textBefore + i, rawBefore + i});
}

LinkEditorTagEventHandler* handlerOfKind(TagEvent& event) {
  switch (event.kind()) {
    case -1:
      return new LinkEditorCommentHandler(event);
    case 10:
      return new LinkEditorAppletTagHandler(event);
    case 13:
      return new LinkEditorScriptTagHandler(event);
    case 14:
      return new LinkEditorStyleTagHandler(event);
    default:
      return nullptr;
  }
}

}  // namespace

LinkEditorTagEventHandler::LinkEditorTagEventHandler(TagEvent& event, bool createHandler)
    : event_(event), handler_(createHandler ? handlerOfKind(event) : nullptr) {}

LinkEditorTagEventHandler::~LinkEditorTagEventHandler() { delete handler_; }

bool LinkEditorTagEventHandler::process(LinkEditor& editor) {
  editor.setCurrentLine(event_.line());
  if (handler_) return handler_->process(editor);
  genericStep(editor);
  return true;
}

void LinkEditorTagEventHandler::genericStep(LinkEditor& editor) {
  const int32_t rawBefore = editor.rawText().length();
  editor.appendRawText(event_.rawText());
  if (editor.suppressText()) return;
  const RString c = event_.text() + event_.blindText();
  const int32_t piece = std::min(pieceLength(c), commonPrefix(c, event_.rawText()));
  collect(editor, piece == c.length() ? c : RString(c.chars(), piece), rawBefore);
}

bool LinkEditorTagEventHandler::suppressingStep(LinkEditor& editor) {
  const bool start = !event_.isEndTag();
  genericStep(editor);
  editor.setSuppressText(start);
  return true;
}

bool LinkEditorCommentHandler::process(LinkEditor& editor) {
  const int32_t rawBefore = editor.rawText().length();
  editor.appendRawText(event_.text() + event_.blindText());
  collect(editor, event_.text(), rawBefore);
  return true;
}

bool LinkEditorAppletTagHandler::process(LinkEditor& editor) { return suppressingStep(editor); }
bool LinkEditorScriptTagHandler::process(LinkEditor& editor) { return suppressingStep(editor); }
bool LinkEditorStyleTagHandler::process(LinkEditor& editor) { return suppressingStep(editor); }

LinkEditorTextEventHandler::LinkEditorTextEventHandler(GlyphEvent& event, bool createHandler)
    : event_(event), handler_(createHandler ? new LinkEditorTextCheckHandler(event) : nullptr) {}

LinkEditorTextEventHandler::~LinkEditorTextEventHandler() { delete handler_; }

bool LinkEditorTextEventHandler::process(LinkEditor& editor) {
  editor.setCurrentLine(event_.line());
  return handler_ ? handler_->process(editor) : false;
}

bool LinkEditorTextCheckHandler::process(LinkEditor& editor) {
  if (event_.status() != 0) return true;
  Reason r(4);
  r.line = editor.currentLine();
  ErrorCollector::addWarningRecord(r, LinkEditor::kErrorSource, LinkEditor::kErrorSourceName);
  return true;
}
