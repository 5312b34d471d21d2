/*
 * Implements the parse callbacks of direct access. The parser calls each handler for a start tag,
 * an end tag or a text line. The handler updates the callback's flags and collected data, and
 * returns false to stop the parse once its answer is complete. Flags set at a start tag, such as
 * inObjects_, inList_ or inContent_, decide what later text lines mean. objectDepth_ counts nested
 * OBJECT start tags, so the list and content callbacks end at the end of the outermost object. The
 * helpers at the top read numbers, GOIDs and blank-separated words from attributes and text.
 */
#include "common/exchange/utils/zrxdirectcallbacks.h"

#include "common/exchange/utils/zrxul32.h"
#include "common/exchange/utils/zrxvalues.h"

namespace {

// A number attribute: 8 hex digits, else 0.
uint32_t numberOf(const ZRXElement* element, const char* name) {
  uint32_t value = 0;
  // When the parse fails the result is forced to 0, so an absent or malformed attribute reads as
  // 0.
  if (!ZRXUL32::parse(element->attribute(name), value)) value = 0;
  return value;
}

// The GOID attribute in the exchange form; false when it is not in it.
bool exchangeGOid(const ZRXElement* element, GOid& out) {
  ZRXUL64 value;
  // When the GOID is not in the exchange form, out is left untouched and false lets the caller try
  // another form.
  if (!value.parse(element->attribute("GOID"))) return false;
  out = GOid(value.low(), value.high());
  return true;
}

// Splits a line at single blanks (one blank at the start skipped).
template <class Add>
void forEachWord(const RString& text, Add add) {
  // A single leading blank is stepped over. Each later blank ends a word, and the blank > at test
  // skips an empty piece between two blanks.
  int32_t at = text.length() > 0 && text[0] == ' ' ? 1 : 0;
  while (at < text.length()) {
    int32_t blank = text.index(' ', at);
    if (blank < 0) blank = text.length();
    if (blank > at) add(text.substr(at, blank - 1));
    at = blank + 1;
  }
}

// Any TYPE other than "INCREMENTAL" maps to 0, including "COMPLETE" and an absent attribute.
int32_t contentsType(const RString& type) { return type == "INCREMENTAL" ? 1 : 0; }

void setMode(int32_t& mode, const RString& value, const char* const* words) {
  // words ends with nullptr. The index of the matching word becomes the mode, so "SUBGROUPS" in
  // kAuthModes gives 2. An unmatched value leaves mode unchanged.
  for (int32_t i = 0; words[i] != nullptr; ++i) {
    if (value == words[i]) {
      mode = i;
      return;
    }
  }
}

}  // namespace

// ZRXContentsCallback

ZRXContentsCallback::ZRXContentsCallback(ZRXContents* contents)
    : contents_(contents), inObjects_(false), inUsers_(false), inGroups_(false), error_(false) {}

bool ZRXContentsCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  if (name == "CONTENTS") {
    // The CONTENTS element itself becomes the first file entry, named "NOT_SPECIFIED", ahead of
    // any FILE entries.
    contents_->addFile(ZRXContentsFile("NOT_SPECIFIED", contentsType(element->attribute("TYPE")),
                                       element->attribute("DATE")));
    // The word order in each table fixes the numeric mode values stored in contents_.
    static const char* const kObjectModes[] = {"FULL", "PARTIAL", nullptr};
    static const char* const kAuthModes[] = {"FULL", "LIST", "SUBGROUPS", nullptr};
    static const char* const kVersionModes[] = {"ALL", "ACTUAL", "NO", nullptr};
    setMode(contents_->objectMode, element->attribute("OBJECT_MODE"), kObjectModes);
    setMode(contents_->authObjectMode, element->attribute("AUTH_OBJECT_MODE"), kAuthModes);
    setMode(contents_->versionMode, element->attribute("VERSION_MODE"), kVersionModes);
  } else if (name == "FILE") {
    contents_->addFile(ZRXContentsFile(element->attribute("NAME"),
                                       contentsType(element->attribute("TYPE")),
                                       element->attribute("DATE")));
  } else if (name == "OBJECTS") {
    // These flags decide which list the following text lines belong to; handleEndCallback clears
    // them.
    inObjects_ = true;
  } else if (name == "USERS") {
    inUsers_ = true;
  } else if (name == "GROUPS") {
    inGroups_ = true;
  } else if (name == "AUTHENTICATION" || name == "OUTLINE") {
    // Returning false ends the parse, because the head of the file is over once authentication or
    // the outline begins.
    return false;
  }
  return true;
}

bool ZRXContentsCallback::handleEndCallback(ZRXElement* element) {
  const RString& name = element->name();
  // Only the end of CONTENTS stops the parse; the other end tags just close their list flag.
  if (name == "CONTENTS") return false;
  if (name == "OBJECTS") inObjects_ = false;
  if (name == "USERS") inUsers_ = false;
  if (name == "GROUPS") inGroups_ = false;
  return true;
}

bool ZRXContentsCallback::handleContentCallback(RString& text) {
  if (inObjects_) {
    GOidVector ids;
    // A line that fails to read may still have produced some ids. They are copied and added before
    // the error check, so ids read before a bad line are kept.
    const bool ok = readGOidList(text, ids);
    RVector<GOid> objects;
    for (int32_t i = 0; i < ids.count(); ++i) objects.append(ids[i]);
    contents_->addObjects(objects);
    if (!ok) {
      error_ = true;
      return false;
    }
  } else if (inUsers_) {
    // USERS and GROUPS lines are blank-separated names, passed on one at a time.
    forEachWord(text, [&](const RString& word) { contents_->addUser(word); });
  } else if (inGroups_) {
    forEachWord(text, [&](const RString& word) { contents_->addGroup(word); });
  }
  return true;
}

// ZRXCountObjectsCallback

bool ZRXCountObjectsCallback::handleStartCallback(ZRXElement* element) {
  // Every AUTH_OBJECT start tag counts, however deeply it is nested.
  if (element->name() == "AUTH_OBJECT") ++count_;
  return element->name() != "OUTLINE";
}

bool ZRXCountObjectsCallback::handleEndCallback(ZRXElement* element) {
  return element->name() != "AUTHENTICATION";
}

// ZRXCrossReferencesCallback

ZRXCrossReferencesCallback::~ZRXCrossReferencesCallback() {
  // The multimap owns every reference it holds, so pointers handed out by getReference are invalid
  // after this.
  for (auto& entry : references_) delete entry.second;
}

bool ZRXCrossReferencesCallback::handleStartCallback(ZRXElement* element) {
  if (element->name() == "REFERENCE") {
    const RString name = element->attribute("NAME");
    // Every REFERENCE is inserted, even one with a repeated NAME. A multimap places a new equal
    // key after the existing ones, which keeps file order.
    references_.insert(std::make_pair(
        name,
        new ZRXCrossReference(name, numberOf(element, "INDEX_OFFSET"),
                              numberOf(element, "INDEX_SIZE"), numberOf(element, "ROOT_OFFSET"))));
  }
  return true;
}

bool ZRXCrossReferencesCallback::handleEndCallback(ZRXElement* element) {
  return element->name() != "CROSS_REFERENCES";
}

bool ZRXCrossReferencesCallback::getReference(const RString& name, ZRXCrossReference*& out) const {
  // This check guarantees that lower_bound below lands on an entry with this name.
  auto found = references_.find(name);
  if (found == references_.end()) return false;
  // Equal names keep their file order: lower_bound is the first of them.
  out = references_.lower_bound(name)->second;
  return true;
}

int32_t ZRXCrossReferencesCallback::countReferences(const RString& name) const {
  // 0 when no reference has the name.
  return static_cast<int32_t>(references_.count(name));
}

// ZRXRetrieveObjectCallback

ZRXRetrieveObjectCallback::ZRXRetrieveObjectCallback(const GOid& requested)
    : requested_(requested), current_(nullptr), inAnchorList_(false) {}

bool ZRXRetrieveObjectCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  // Anchor lists hold OBJECT and VERSION elements of other objects. While inside one, every start
  // tag is ignored so these are not mixed into the object being read.
  if (name == "SRC_ANCHORS" || name == "DEST_ANCHORS") inAnchorList_ = true;
  if (inAnchorList_) return true;
  if (name == "OBJECT") {
    // A new OBJECT replaces the object read so far. current_ is cleared so that ATTRIBUTE elements
    // before its first VERSION are not attached to a version of the previous object.
    object_ = new ZRXObject;
    current_ = nullptr;
  } else if (name == "VERSION") {
    // A VERSION before any OBJECT is ignored.
    if (!object_.ok()) return true;
    ZRXUL64 goid;
    // An unreadable GOID gives the version the id 0:0 rather than skipping it.
    if (!goid.parse(element->attribute("GOID"))) goid.set(0, 0);
    current_ = new ZRXVersion(GOid(goid.low(), goid.high()),
                              static_cast<int32_t>(numberOf(element, "MAJOR")),
                              static_cast<int32_t>(numberOf(element, "MINOR")));
    // object_ takes current_, and later ATTRIBUTE elements go to this latest version.
    object_->addVersion(current_);
  } else if (name == "ATTRIBUTE") {
    if (current_ != nullptr)
      current_->addAttribute(element->attribute("NAME"), element->attribute("VALUE"));
  }
  return true;
}

bool ZRXRetrieveObjectCallback::handleEndCallback(ZRXElement* element) {
  const RString& name = element->name();
  if (name == "SRC_ANCHORS" || name == "DEST_ANCHORS") {
    inAnchorList_ = false;
    return true;
  }
  if (inAnchorList_) return true;
  // The first OBJECT end tag outside an anchor list stops the parse.
  return name != "OBJECT";
}

// ZRXListCallback

ZRXListCallback::ZRXListCallback(const GOid& requested, const char* listElement)
    : requested_(requested),
      listElement_(listElement),
      versionFound_(false),
      inList_(false),
      objectDepth_(0),
      error_(false) {}

bool ZRXListCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  // Counted before the version check, so the depth stays right whether or not the version has been
  // found yet.
  if (name == "OBJECT") ++objectDepth_;
  if (!versionFound_) {
    if (name == "VERSION") {
      GOid goid;
      // The exchange form is tried first, then the text form of a global id; if both fail the
      // VERSION does not match.
      bool ok = exchangeGOid(element, goid);
      if (!ok) {
        GOid text;
        ok = text.fromString(element->attribute("GOID"));
        if (ok) goid = text;
      }
      // Only the low (object) word is compared, so a configuration id in the other word does not
      // prevent a match.
      if (ok && goid.low == requested_.low) versionFound_ = true;
    }
  } else if (name == listElement_) {
    inList_ = true;
  }
  return true;
}

bool ZRXListCallback::handleContentCallback(RString& text) {
  if (!inList_) return true;
  // Each line appends to list_. A line that does not read sets error_ and stops the parse, keeping
  // what was appended before.
  if (readGOidList(text, list_)) return true;
  error_ = true;
  return false;
}

bool ZRXListCallback::handleEndCallback(ZRXElement* element) {
  const RString& name = element->name();
  // The end of the list, once collected, stops the parse.
  if (versionFound_ && inList_ && name == listElement_) return false;
  // Example: the parse starts at CONTAINER, and its OBJECT makes the depth 1, then an anchor's
  // OBJECT makes it 2. That anchor's end tag brings it back to 1 and the parse goes on. The outer
  // end tag brings it to 0 and stops the parse.
  if (name == "OBJECT") return --objectDepth_ > 0;
  return true;
}

// ZRXRetrieveContentCallback

ZRXRetrieveContentCallback::ZRXRetrieveContentCallback(const GOid& requested,
                                                       ZRXContentReceiver* receiver)
    : requested_(requested),
      versionFound_(false),
      inContent_(false),
      objectDepth_(0),
      receiver_(receiver) {}

bool ZRXRetrieveContentCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  if (name == "OBJECT") ++objectDepth_;
  if (!versionFound_) {
    GOid goid;
    // Unlike ZRXListCallback, only the exchange form of the GOID is tried.
    if (name == "VERSION" && exchangeGOid(element, goid) && goid.low == requested_.low)
      versionFound_ = true;
  } else if (name == "CONTENT") {
    inContent_ = true;
  }
  return true;
}

bool ZRXRetrieveContentCallback::handleContentCallback(RString& text) {
  if (!inContent_) return true;
  // Each line is held back one step. With lines A, B and C, A is passed when B arrives and B when
  // C arrives. C is passed only at the CONTENT end tag, marked as last.
  if (pending_.length() > 0) pass_(pending_, false);
  pending_ = text;
  return true;
}

bool ZRXRetrieveContentCallback::handleEndCallback(ZRXElement* element) {
  const RString& name = element->name();
  if (inContent_ && name == "CONTENT") {
    if (pending_.length() > 0) pass_(pending_, true);
    // pending_ is cleared so no text is passed twice; returning false ends the parse.
    pending_ = RString();
    return false;
  }
  // Without the requested version, CONTENT is never entered, so the parse ends at the outermost
  // OBJECT end tag having passed nothing.
  if (name == "OBJECT") return --objectDepth_ > 0;
  return true;
}

void ZRXRetrieveContentCallback::pass_(const RString& text, bool last) {
  // The text is copied into a fresh block for the decoder. The block reaches receiver_ only when
  // decoding succeeds and a receiver is set.
  Ref<ZRByteString> block = new ZRByteString(text.chars(), text.length());
  if (decoder_.decode(block, last) && receiver_ != nullptr) receiver_->receive(block);
}
