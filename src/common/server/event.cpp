/*
 * Builds tag events and looks up their attributes. The constructors start every event with no
 * attribute specs, keepTag false and kind 0. Attributes are found by walking the event's own
 * intrusive list.
 */
#include "common/server/event.h"

#include <cctype>

TagEvent::TagEvent(int32_t offset, const RString& name, int32_t line)
    : ParserEvent(offset),
      name_(name),
      line_(line),
      attrSpecs_(nullptr),
      keepTag_(false),
      kind_(0) {}

TagEvent::TagEvent(int32_t offset, const char* name, int32_t line)
    : TagEvent(offset, RString(name), line) {}

// The prefix is allocated once and never deleted, so the reference stays valid even while static
// objects are being destroyed.
const RString& TagEvent::getEndTagPrefix() {
  static const RString* prefix = new RString("~");  // lives until the process ends
  return *prefix;
}

const TagEventAttribute* TagEvent::attributeAt(int32_t i) const {
  return static_cast<const TagEventAttribute*>(attributes_.at(i));
}

// A match needs both strings to end at the same index. Only the stored name is upper-cased, so
// "code" matches "CODE", but "codebase" does not match "CODE", and a lower-case argument never
// matches a letter.
const TagEventAttribute* TagEvent::findAttribute(const char* name) const {
  for (IntrusiveListNode* n = attributes_.first(); n != nullptr; n = attributes_.next(n)) {
    const TagEventAttribute* a = static_cast<const TagEventAttribute*>(n);
    const RString& have = a->name();
    int32_t i = 0;
    for (; i < have.length() && name[i] != '\0'; ++i) {
      if (std::toupper(static_cast<unsigned char>(have[i])) != static_cast<unsigned char>(name[i]))
        break;
    }
    if (i == have.length() && name[i] == '\0') return a;
  }
  return nullptr;
}
