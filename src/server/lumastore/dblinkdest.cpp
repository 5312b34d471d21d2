/*
 * Implements what link destinations share: cached incoming links and anchors, surface checks,
 * erasing together with their anchors and incoming links, and field changes on the LinkDestBase
 * record. Two lazy caches sit on the object: incoming_, an owned array of link rows whose
 * destination is this object, with its count, and anchors_, the anchor ids from the anchor table.
 * dropIncoming and resetLoadedState empty them so the next read reloads. onSurface and Erase walk
 * nested anchors with explicit stacks rather than recursion, keeping the ids on the current path
 * to stop cycles. The text-line helpers at file scope are also used by DBLink.
 */
#include "server/lumastore/dblinkdest.h"

#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/kestova/zrlanguage.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/storage/zrhint.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

void setError(int32_t code) { request().db_error_code = code; }

DBHyperlinkManager* hyperlinks() { return request().current_managers.hyperlinks; }

void trace(const RString& line) {
  if (verbose_flag) std::cerr << line << "\n" << std::flush;
}

// Whether the soup holds an object with name=value.
bool soupHas(const char* name, const RString& value) {
  // With no soup in the request, nothing counts as found, so the uniqueness checks then pass.
  ZRSoupInterface* soup = request().soup();
  if (soup == nullptr) return false;
  ObjIdArray ids;
  RString continuation;
  // The query is a single name=value term; only the returned batch of ids is looked at, and the
  // continuation is ignored.
  soup->getObjByQuery(RString(name) + "=" + value, continuation, ids);
  return ids.count() > 0;
}

// A client's pattern: false when it does not compile.
bool compiles(const RString& pattern) {
  CompactRegexp re(pattern.chars(), pattern.length());
  return re.compile();
}

// re.match answers how many bytes matched from position 0, and the value matches only when that is
// its full length. For example, pattern "ab" matches 2 of the 3 bytes of "abc", so "abc" is kept,
// while it matches all 2 bytes of "ab".
bool matchesWhole(CompactRegexp& re, const RString& value) {
  std::string bytes(value.chars(), static_cast<size_t>(value.length()));
  bytes.push_back('\0');
  return re.match(&bytes[0], value.length(), 0) == value.length();
}

// Removes from set what mode and value say; false when nothing was removed
// or the mode is unknown (21), or the pattern is malformed (23).
bool removeFromSet(RStringSet& set, const RString& value, char mode, int32_t& code) {
  // 21 is the answer for every failure below except a pattern that won't compile. Modes: '='
  // removes the exact value, 0 empties the set (false if it is already empty), and '~' removes
  // each value the pattern matches whole; any other mode fails.
  code = 21;
  if (mode == '=') return set.remove(value);
  if (mode == 0) {
    if (set.count() == 0) return false;
    set.clear();
    return true;
  }
  if (mode != '~') return false;
  if (!compiles(value)) {
    code = 23;
    return false;
  }
  // compiles() only tested the pattern on its own object, so a fresh one is compiled here for
  // matching.
  CompactRegexp re(value.chars(), value.length());
  re.compile();
  RStringSet kept;
  for (int32_t i = 0; i < set.count(); ++i)
    if (!matchesWhole(re, set[i])) kept.insert(set[i]);
  // When nothing matched, nothing was removed, and that counts as failure.
  if (kept.count() == set.count()) return false;
  set = kept;
  return true;
}

// A value with a language prefix ("xx:" and more) whose code is unknown.
bool badLanguagePrefix(const RString& value) {
  // Only a value whose third char is ':' has a prefix: "en:Word" checks "en", while "e:x" or "en"
  // has no prefix and passes.
  if (value.length() <= 2 || value[2] != ':') return false;
  const RString code(value.chars(), 2);
  return !ZRLanguage::isValid(code.chars());
}

// System fields are looked up first, then the user index fields; only a field of type kLangKeyword
// gets its prefix checked.
bool isLangKeywordField(const RString& name) {
  DBIndexField* f = DbConst::systemField(name);
  if (f == nullptr) f = DbConst::userIndexFields().getFieldByName(name);
  return f != nullptr && f->getType() == DBIndexField::kLangKeyword;
}

RString nowText() {
  RString now;
  Environ::timeString_now(now);
  return now;
}

}  // namespace

// A whole-line test. The text gets a leading newline so its first line matches like the others,
// and a match counts only if it ends the text or a newline follows it. For example, in
// "Type=Linked" the needle "\nType=Link" ends at position 10 where 'e' follows, so the search
// resumes one past the match start and finds nothing more.
bool textHasLine(const RString& text, const char* line) {
  const RString all = RString("\n") + text;
  const RString needle = RString("\n") + line;
  // index() of a string answers the position just after the match.
  for (int from = 0;;) {
    const int end = all.index(needle, from);
    if (end < 0) return false;
    if (end == all.length() || all[end] == '\n') return true;
    from = end - needle.length() + 1;
  }
}

// Only the first line that starts with name= counts, and the value runs to the next newline or the
// end. For example, "Type=Link\nSrc=42" with name "Src" gives "42", while a bare "Src=" line gives
// an empty value and true.
bool textLineValue(const RString& text, const char* name, RString& value) {
  const RString all = RString("\n") + text;
  const RString needle = RString("\n") + name + "=";
  const int start = all.index(needle);  // just after the match
  if (start < 0) return false;
  int end = all.index('\n', start);
  if (end < 0) end = all.length();
  value = RString(all.chars() + start, end - start);
  return true;
}

// ---------------------------------------------------------------------------
// Life and loaded state

DBLinkDest::~DBLinkDest() { delete[] incoming_; }

// Clears both caches after the base reset so the next read goes back to the tables.
void DBLinkDest::resetLoadedState() {
  DBObject::resetLoadedState();
  dropIncoming();
  anchors_.clear();
}

void DBLinkDest::dropIncoming() {
  delete[] incoming_;
  incoming_ = nullptr;
  incomingCount_ = 0;
}

// A count of 0 is never taken as loaded, so an object with no incoming links asks the table on
// every call. The old array is deleted before the manager allocates a new one, and the object owns
// the new array until dropIncoming or the destructor.
int32_t DBLinkDest::loadIncoming_() {
  if (incomingCount_ > 0) return incomingCount_;
  DBHyperlinkManager* h = hyperlinks();
  if (h == nullptr) return 0;
  delete[] incoming_;
  incoming_ = nullptr;
  incomingCount_ = h->getLinksByDestination(objectId(), incoming_);
  return incomingCount_;
}

// The pointer stays valid only until the next dropIncoming, resetLoadedState or reload.
int32_t DBLinkDest::incomingLinks(const LinkEntry*& out) {
  loadIncoming_();
  out = incoming_;
  return incomingCount_;
}

// As with the incoming cache, an empty list is read again on each call; an object with id 0 never
// queries.
bool DBLinkDest::loadAnchors() {
  if (anchors_.count() == 0) {
    DBHyperlinkManager* h = hyperlinks();
    if (h != nullptr && objectId() != 0) h->getAnchorsOfDocument(objectId(), anchors_);
  }
  return anchors_.count() > 0;
}

int32_t DBLinkDest::getAnchors(ObjIdArray& out) {
  loadAnchors();
  out = anchors_;
  return out.count();
}

// Only a list that is already loaded is changed; an empty one stays empty, so the next loadAnchors
// reads the table instead.
void DBLinkDest::addAnchorId(ObjectID id) {
  if (anchors_.count() > 0) anchors_.insert(id);
}

void DBLinkDest::removeAnchorId(ObjectID id) {
  if (anchors_.count() > 0) anchors_.remove(id);
}

// ---------------------------------------------------------------------------
// Access and kind

bool DBLinkDest::checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                           const RStringSet& groupsB, bool writeLevel) {
  // The three access checks pass their arguments unchanged to the matching linkDest* functions.
  return linkDestCheckRead(cache, user, groupsA, groupsB, writeLevel);
}

bool DBLinkDest::checkUnlink(DBAccessCache& cache, const RString& user, const RString& unlinkRights,
                             const RStringSet& groupsA, const RStringSet& groupsB,
                             bool writeLevel) {
  return linkDestCheckUnlink(cache, user, unlinkRights, groupsA, groupsB, writeLevel);
}

bool DBLinkDest::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                            const RStringSet& groupsA, const RStringSet& groupsB) {
  return linkDestCheckWrite(cache, readerId, user, groupsA, groupsB);
}

bool DBLinkDest::isRemote() const {
  const LinkDestBase* r = linkDestRecord();
  return r != nullptr && r->remoteId().length() > 0;
}

// Answers false and leaves the argument as it was, so composeHint gets an empty name here.
bool DBLinkDest::getShortestName(RString&) { return false; }

// ---------------------------------------------------------------------------
// Surface

void DBLinkDest::getRelatedObjects(ObjIdArray& out) {
  if (!GetActive()) return;
  // Adds the anchors, then for each incoming row its link and its source; a row whose link id
  // equals its source adds just the one id.
  loadAnchors();
  out.unite(anchors_);
  const int32_t n = loadIncoming_();
  for (int32_t i = 0; i < n; ++i) {
    if (incoming_[i].link != incoming_[i].source) out.insert(incoming_[i].link);
    out.insert(incoming_[i].source);
  }
}

// The first half of onSurface for one object. Inactive answers no; when direct, being in
// surfaceIds already answers yes; any anchor that is a dummy id answers yes. Otherwise kAnchors
// tells the caller to go on through the anchors.
DBLinkDest::SurfaceStep DBLinkDest::surfaceHead_(bool direct) {
  trace("DBLinkDest::onSurface");
  if (!GetActive()) return SurfaceStep::kNo;
  if (direct && surfaceIds().contains(objectId())) return SurfaceStep::kYes;
  loadAnchors();
  ObjIdArray dummies = anchors_;
  dummies.intersect(dummyIds());
  return dummies.count() > 0 ? SurfaceStep::kYes : SurfaceStep::kAnchors;
}

// The second half: yes when an incoming link that differs from its source, or any incoming source,
// is a dummy id.
bool DBLinkDest::surfaceTail_() {
  const int32_t n = loadIncoming_();
  for (int32_t i = 0; i < n; ++i) {
    if (incoming_[i].link != incoming_[i].source && dummyIds().contains(incoming_[i].link))
      return true;
    if (dummyIds().contains(incoming_[i].source)) return true;
  }
  return false;
}

bool DBLinkDest::onSurface(bool direct) {
  const SurfaceStep head = surfaceHead_(direct);
  if (head != SurfaceStep::kAnchors) return head == SurfaceStep::kYes;
  // Each anchor is asked as its onSurface(true) would be: its own checks,
  // then its anchors, then its incoming links; the first yes answers for
  // every anchor on the way.
  struct Frame {
    DBAnchorPtr anchor;  // null for this object
    ObjIdArray anchors;
    int32_t next;
  };
  std::vector<Frame> path;
  path.push_back(Frame{DBAnchorPtr(), anchors_, 0});
  // Ids on the current path. An anchor met again counts as no, which stops a cycle of anchors from
  // looping.
  std::unordered_set<uint32_t> onPath{objectId().value()};
  // The anchors on the way answer yes, innermost first.
  auto yes = [&path]() {
    // k stops above 1 because the root frame has a null anchor and is not traced.
    for (size_t k = path.size(); k > 1; --k)
      trace(RString("DBLinkDest::onSurface: ") + path[k - 1].anchor->objectId().toString() +
            " success");
    return true;
  };
  // Runs until only the root frame is left and all of its anchors have been tried.
  while (path.size() > 1 || path.back().next < path.back().anchors.count()) {
    Frame& top = path.back();
    // All of this anchor's own anchors failed, so its incoming links decide, and it then leaves
    // the path.
    if (top.next == top.anchors.count()) {
      const RString id = top.anchor->objectId().toString();
      const bool found = static_cast<DBLinkDest*>(top.anchor.ptr())->surfaceTail_();
      onPath.erase(top.anchor->objectId().value());
      path.pop_back();
      if (found) {
        trace(RString("DBLinkDest::onSurface: ") + id + " success");
        return yes();
      }
      trace(RString("DBLinkDest::onSurface: ") + id + " failed");
      continue;
    }
    // An anchor already met is not fetched; the ternary below turns it into kNo, so its null
    // pointer is never used.
    const ObjectID next = top.anchors[top.next++];
    const RString id = next.toString();
    trace(RString("DBLinkDest::onSurface: check anchor ") + id);
    DBAnchorPtr anchor;
    const bool met = onPath.count(next.value()) > 0;
    // An anchor that can't be got is skipped like a no, but without a trace.
    if (!met && !DBAnchorPtr::Get(anchor, next)) continue;
    const SurfaceStep step =
        met ? SurfaceStep::kNo : static_cast<DBAnchor*>(anchor.ptr())->surfaceUpToAnchors();
    if (step == SurfaceStep::kYes) {
      trace(RString("DBLinkDest::onSurface: ") + id + " success");
      return yes();
    }
    if (step == SurfaceStep::kNo) {
      trace(RString("DBLinkDest::onSurface: ") + id + " failed");
      continue;
    }
    // kAnchors: descend, and this anchor's anchors become the new frame.
    ObjIdArray anchors;
    static_cast<DBAnchor*>(anchor.ptr())->getAnchors(anchors);
    onPath.insert(next.value());
    path.push_back(Frame{anchor, anchors, 0});
  }
  // Every anchor said no, so only this object's own incoming links remain to answer.
  return surfaceTail_();
}

// Collects the dummy ids among this object's anchors and its incoming sources; incoming link ids
// are not examined here.
void DBLinkDest::getRemoteSurface(ObjIdArray& out) {
  trace("DBLinkDest::getRemoreSurface");
  if (!GetActive()) return;
  loadAnchors();
  for (int32_t i = 0; i < anchors_.count(); ++i)
    if (dummyIds().contains(anchors_[i])) {
      trace(RString("DBLinkDest::getRemoteSurface: remote dummy anchor direct in text -> error: ") +
            anchors_[i].toString());
      out.insert(anchors_[i]);
    }
  const int32_t n = loadIncoming_();
  for (int32_t i = 0; i < n; ++i)
    if (dummyIds().contains(incoming_[i].source)) {
      trace(RString("DBLinkDest::getRemoteSurface: dummy src anchor: ") +
            incoming_[i].source.toString());
      out.insert(incoming_[i].source);
    }
  // With verbose_flag set, prints all of out, including any ids it held before the call, between
  // two rules of 56 dashes.
  if (verbose_flag) {
    const std::string rule(56, '-');
    std::cerr << rule << "\nDBLinkDest::getRemoteSurface: objids: ";
    for (int32_t i = 0; i < out.count(); ++i) std::cerr << (i > 0 ? " " : "") << out[i];
    std::cerr << "\n" << rule << "\n" << std::flush;
  }
}

// ---------------------------------------------------------------------------
// Erasing and the sources of the links to this object

bool DBLinkDest::Erase() {
  // A depth-first walk in which Frame.left counts down, so the last anchor is erased first. An
  // anchor goes on the stack only when eraseUpToAnchors succeeds. When its frame empties, the
  // anchor finishes with eraseAfterAnchors, given the result of its own eraseRest_. This object's
  // eraseRest_ runs last, after every anchor below it.
  if (!GetActive()) return false;
  // The anchors go first, last to first, each as its eraseWithDocument
  // would: its own steps, then its anchors, then the rest of its erase.
  struct Frame {
    DBAnchorPtr anchor;  // null for this object
    ObjIdArray anchors;
    int32_t left;  // anchors not erased yet, from the last
  };
  std::vector<Frame> path;
  loadAnchors();
  path.push_back(Frame{DBAnchorPtr(), anchors_, anchors_.count()});
  std::unordered_set<uint32_t> onPath{objectId().value()};
  while (path.size() > 1 || path.back().left > 0) {
    Frame& top = path.back();
    if (top.left == 0) {
      DBAnchor* done = static_cast<DBAnchor*>(top.anchor.ptr());
      // The anchor is handled as a DBLinkDest here so that its eraseRest_ runs the same steps as
      // this object's.
      done->eraseAfterAnchors(static_cast<DBLinkDest*>(done)->eraseRest_());
      onPath.erase(done->objectId().value());
      path.pop_back();
      continue;
    }
    const ObjectID next = top.anchors[--top.left];
    DBAnchorPtr anchor;
    // Anchors already on the path, and anchors that can't be got, are skipped, so a cycle visits
    // each anchor once along a path.
    if (onPath.count(next.value()) > 0 || !DBAnchorPtr::Get(anchor, next)) continue;
    DBAnchor* a = static_cast<DBAnchor*>(anchor.ptr());
    if (!a->eraseUpToAnchors()) continue;
    ObjIdArray anchors;
    a->getAnchors(anchors);
    onPath.insert(next.value());
    path.push_back(Frame{anchor, anchors, anchors.count()});
  }
  return eraseRest_();
}

// The steps after the anchors: tell each source anchor that its destination is gone, erase the
// record, then update the surface and dummy sets. For a remote object, related is filled first,
// from the anchors and incoming rows as they stand before any of this.
bool DBLinkDest::eraseRest_() {
  ObjIdArray related;
  if (isRemote()) getRelatedObjects(related);
  // Dropping the cache first forces a fresh read, so rows already removed by the anchors' erasing
  // are not seen.
  dropIncoming();
  const int32_t n = loadIncoming_();
  if (n > 0) {
    // The entries are copied: the anchors' work may drop this object's.
    LinkEntry* entries = new LinkEntry[n];
    for (int32_t i = 0; i < n; ++i) entries[i] = incoming_[i];
    // The object is inactive only during this loop and is made active again before the record is
    // erased.
    setActive(false);
    RString hint;
    // If the hint can't be composed, the hint is left empty.
    if (!composeHint(hint)) hint = RString();
    trace(RString("created hint: ") + hint);
    DBHyperlinkManager* h = hyperlinks();
    for (int32_t i = 0; i < n; ++i) {
      // A row an earlier entry's anchor has already dealt with (the anchor
      // erased with its links) is skipped: its erased anchor's record is
      // still readable until the commit and must not be made again.
      LinkEntry row;
      if (h != nullptr && !h->getLink(entries[i].link, row)) continue;
      DBAnchorPtr anchor;
      // A source that can't be got only has its link dropped; a readable source gets destRemoved
      // with this id and the hint.
      if (!DBAnchorPtr::Get(anchor, entries[i].source))
        DBAnchor::dropLink(entries[i].link);
      else
        static_cast<DBAnchor*>(anchor.ptr())->destRemoved(objectId(), hint);
    }
    delete[] entries;
    setActive(true);
  }
  // Dropped again so that no rows read before the sources' changes stay cached.
  dropIncoming();
  if (!DBObject::Erase()) return false;
  setError(0);
  if (isRemote()) dummyIds().remove(objectId());
  // Each related object stays in surfaceIds only if it can still be got and onSurface(false),
  // which skips the surfaceIds shortcut, still answers yes.
  for (int32_t i = 0; i < related.count(); ++i) {
    DBLinkDestPtr other;
    if (!DBLinkDestPtr::Get(other, related[i]) || !other->onSurface(false))
      surfaceIds().remove(related[i]);
  }
  surfaceIds().remove(objectId());
  return true;
}

// Lists the readable source anchors of the incoming links; for each unreadable source, the link is
// dropped and the cache cleared. The rows are copied first because dropIncoming inside the loop
// frees incoming_.
void DBLinkDest::sourcesOfDestination(ObjIdArray& out) {
  out.clear();
  const int32_t n = loadIncoming_();
  if (n == 0) return;
  LinkEntry* entries = new LinkEntry[n];
  for (int32_t i = 0; i < n; ++i) entries[i] = incoming_[i];
  setActive(false);
  for (int32_t i = 0; i < n; ++i) {
    DBAnchorPtr anchor;
    if (!DBAnchorPtr::Get(anchor, entries[i].source)) {
      DBAnchor::dropLink(entries[i].link);
      dropIncoming();
    } else {
      out.insert(entries[i].source);
    }
  }
  delete[] entries;
  setActive(true);
}

// The source anchor is told while this object is inactive; the incoming cache is then cleared so
// its rows are read again.
void DBLinkDest::dropSource(ObjectID sourceAnchor, const RString& hint) {
  setActive(false);
  DBAnchorPtr anchor;
  if (DBAnchorPtr::Get(anchor, sourceAnchor))
    static_cast<DBAnchor*>(anchor.ptr())->destRemoved(objectId(), hint);
  setActive(true);
  dropIncoming();
}

// A keyword is preferred: a title is used only when the record has no keyword, and only the first
// of either. Answers true when the resulting ZRHint text is not empty.
bool DBLinkDest::composeHint(RString& out) {
  RString name, parent, title, keyword;
  getShortestName(name);
  getParentName(parent);
  if (const LinkDestBase* r = linkDestRecord()) {
    if (r->keywords().count() > 0)
      keyword = r->keywords()[0];
    else if (r->titles().count() > 0)
      title = r->titles()[0];
  }
  const ZRHint hint(name, parent, title, keyword);
  out = hint.text();
  return out.length() > 0;
}

// ---------------------------------------------------------------------------
// Insertion and changes

bool DBLinkDest::CheckAndInsert() {
  // Error 25 for a record that isn't a LinkDestBase. Error 9 when a RemoteID, Repl or
  // ZR_BirthPlaceID value that is set is already held by an object in the soup.
  LinkDestBase* r = linkDestRecord();
  if (r == nullptr) {
    setError(25);
    return false;
  }
  if ((r->remoteId().length() > 0 && soupHas("RemoteID", r->remoteId())) ||
      (r->repl().length() > 0 && soupHas("Repl", r->repl())) ||
      (r->birthPlace().id.length() > 0 && soupHas("ZR_BirthPlaceID", r->birthPlace().id))) {
    setError(9);
    return false;
  }
  // One time is used for both defaults, so a new object with neither set gets equal creation and
  // modification times.
  const RString now = nowText();
  if (r->timeCreated().length() == 0) r->setTimeCreated(now);
  if (r->timeModified().length() == 0) r->setTimeModified(now);
  r->expandYears();
  DBRequestState& s = request();
  // The author defaults to the effective user only when a user is identified, the record has no
  // author and noAuthorDefault_ is off.
  if (!noAuthorDefault_ && r->author().length() == 0 && s.identified_user.length() > 0)
    r->setAuthor(s.effective_user);
  if (!DBObject::CheckAndInsert()) return false;
  // Outside an insert request, open links that wait for any of this object's titles or keywords
  // are closed onto it.
  if (!s.insert_request_flag) {
    const RStringSet titles = r->titles();
    for (int32_t i = 0; i < titles.count(); ++i) DBAnchor::closeOpenLinksByTitle(titles[i], *this);
    const RStringSet keywords = r->keywords();
    for (int32_t i = 0; i < keywords.count(); ++i)
      DBAnchor::closeOpenLinksByKeyword(keywords[i], *this);
  }
  if (r->remoteId().length() > 0) dummyIds().insert(objectId());
  return true;
}

bool DBLinkDest::update() {
  DBRequestState& s = request();
  LinkDestBase* r = linkDestRecord();
  // time_modified_set_flag works once. When add/removeField has just set TimeModified, this update
  // keeps that value and clears the flag; otherwise the time is set to now.
  if (!s.time_modified_set_flag) {
    if (r != nullptr) r->setTimeModified(nowText());
  } else {
    s.time_modified_set_flag = false;
  }
  return DBObject::update();
}

bool DBLinkDest::removeField(const RString& user, const RString& name, const RString& value,
                             char mode) {
  LinkDestBase* r = linkDestRecord();
  // A record that isn't a LinkDestBase is left entirely to DBObject.
  if (r == nullptr) return DBObject::removeField(user, name, value, mode);
  if (name == "Author") {
    // Only system may clear the author; any other user gets error 1.
    if (user != "system") {
      setError(1);
      return false;
    }
    r->setAuthor(RString());
  } else if (name == "TimeCreated") {
    r->setTimeCreated(RString());
  } else if (name == "TimeOpen") {
    r->setTimeOpen(RString());
  } else if (name == "TimeExpire") {
    r->setTimeExpire(RString());
  } else if (name == "TimeModified") {
    r->setTimeModified(RString());
    request().time_modified_set_flag = true;
  } else if (name == "Rights") {
    // isSystemOrOwner decides, and a refusal returns false without setting a code here.
    if (!isSystemOrOwner(user)) return false;
    r->setRights(RString());
  } else if (name == "Title" || name == "Keyword") {
    // The new set is worked out on a copy; each old value missing from it is then removed from the
    // record one by one.
    const bool title = name == "Title";
    RStringSet set = title ? r->titles() : r->keywords();
    int32_t code;
    if (!removeFromSet(set, value, mode, code)) {
      setError(code);
      return false;
    }
    const RStringSet old = title ? r->titles() : r->keywords();
    for (int32_t i = 0; i < old.count(); ++i)
      if (!set.contains(old[i])) {
        if (title)
          r->removeTitle(old[i]);
        else
          r->removeKeyword(old[i]);
      }
  } else if (r->birthPlace().clear(name)) {
    // one of the birth-place lines
  } else if (name == "ZR_DC_InstanceOf") {
    r->setInstanceOf(RString());
  } else {
    return DBObject::removeField(user, name, value, mode);
  }
  // Every case handled here ends with the error code cleared.
  setError(0);
  return true;
}

bool DBLinkDest::addField(const RString& user, const RString& name, const RString& value) {
  LinkDestBase* r = linkDestRecord();
  if (r == nullptr) return DBObject::addField(user, name, value);
  // Any field of language-keyword type, found by its name, refuses a value with an unknown
  // two-letter prefix, with error 24.
  if (isLangKeywordField(name) && badLanguagePrefix(value)) {
    setError(24);
    return false;
  }
  // The year expansion is used only by the time fields; the other branches store value as given.
  RString time = value;
  expandYear(time);
  if (name == "Author") {
    if (user != "system") {
      setError(1);
      return false;
    }
    // Author and Rights can be added only while they are empty, with error 22 otherwise, so
    // changing one means removing it first.
    if (r->author().length() > 0) {
      setError(22);
      return false;
    }
    r->setAuthor(value);
  } else if (name == "TimeCreated") {
    r->setTimeCreated(time);
  } else if (name == "TimeOpen") {
    r->setTimeOpen(time);
  } else if (name == "TimeExpire") {
    r->setTimeExpire(time);
  } else if (name == "TimeModified") {
    r->setTimeModified(time);
    request().time_modified_set_flag = true;
  } else if (name == "Rights") {
    if (!isSystemOrOwner(user)) return false;
    if (r->rights().length() > 0) {
      setError(22);
      return false;
    }
    r->setRights(value);
  } else if (name == "Title") {
    // A title needs a known prefix, at least one char after it, and must be the only title in its
    // language. For example, "de:Haus" is refused with 22 when a title starting "de" is already
    // there.
    if (value.length() <= 3 || value[2] != ':' || badLanguagePrefix(value)) {
      setError(24);
      return false;
    }
    const RStringSet& titles = r->titles();
    for (int32_t i = 0; i < titles.count(); ++i)
      if (titles[i].length() >= 2 && titles[i][0] == value[0] && titles[i][1] == value[1]) {
        setError(22);
        return false;
      }
    r->addTitle(value);
    // Adding a title or keyword closes the open links waiting for it; unlike in CheckAndInsert,
    // this happens whatever insert_request_flag says.
    DBAnchor::closeOpenLinksByTitle(value, *this);
  } else if (name == "Keyword") {
    r->addKeyword(value);
    DBAnchor::closeOpenLinksByKeyword(value, *this);
  } else if (name == "ZR_BirthPlaceID") {
    // The birth-place lines and ZR_DC_InstanceOf can be written once only. A value that is already
    // set gives error 9, and for the id, so does a value used anywhere in the soup.
    if (r->birthPlace().id.length() > 0 || soupHas("ZR_BirthPlaceID", value)) {
      setError(9);
      return false;
    }
    r->birthPlace().id = value;
  } else if (name == "ZR_BirthPlaceHint" || name == "ZR_BirthTimeCreated") {
    RString& field =
        name == "ZR_BirthPlaceHint" ? r->birthPlace().hint : r->birthPlace().timeCreated;
    if (field.length() > 0) {
      setError(9);
      return false;
    }
    field = value;
  } else if (name == "ZR_DC_InstanceOf") {
    if (r->instanceOf().length() > 0) {
      setError(9);
      return false;
    }
    r->setInstanceOf(value);
  } else {
    return DBObject::addField(user, name, value);
  }
  // Unlike removeField, success here leaves the error code as it was.
  return true;
}
