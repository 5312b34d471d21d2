/*
 * Implements collections, the link destinations that hold child collections and documents.
 * Creation checks the parent, the names and the author, then insertUnder_ inserts the object,
 * records the parent edge with the hierarchy manager and in a cached parent, and closes open links
 * waiting for its names. Child and parent arrays come lazily from the hierarchy manager, an empty
 * array counting as not loaded. isBelow and belowInCluster answer position questions, memoizing
 * answers in yes and no. update pushes name changes to children's cached parent names and
 * searchable changes to the hierarchy manager.
 */
#include "server/lumastore/dbcollection.h"

#include <cstdio>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollmember.h"
#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

void setError(int32_t code) { request().db_error_code = code; }

DBHierarchyManager* hierarchy() { return request().current_managers.hierarchy; }

void trace(const RString& line) {
  if (verbose_flag) std::cerr << line << "\n" << std::flush;
}

// Heap-allocated and never freed, so it stays valid during static destruction; a subtype equal to
// this marks a cluster.
const RString& cluster() {
  static const RString* s = new RString("Cluster");
  return *s;
}

// The first object of the soup with Name=name, 0 when none.
ObjectID firstNamed(const RString& name) {
  // Without a soup nothing can be found, so every name counts as unused. Only ids[0] of the first
  // batch is used; the continuation is not followed.
  ZRSoupInterface* soup = request().soup();
  if (soup == nullptr) return ObjectID();
  ObjIdArray ids;
  RString continuation;
  soup->getObjByQuery(RString("Name=") + name, continuation, ids);
  return ids.count() > 0 ? ids[0] : ObjectID();
}

// True only when the match from offset 0 covers the whole value. For example, pattern "ab" on
// "abc" matches 2 of 3 bytes and fails. A pattern that does not compile sets bad and answers
// false.
bool matchesWhole(const RString& pattern, const RString& value, bool& bad) {
  CompactRegexp re(pattern.chars(), pattern.length());
  if (!re.compile()) {
    bad = true;
    return false;
  }
  std::string bytes(value.chars(), static_cast<size_t>(value.length()));
  bytes.push_back('\0');
  return re.match(&bytes[0], value.length(), 0) == value.length();
}

// Both field names address the collection's subtype, the field whose value "Cluster" makes a
// collection a cluster.
bool isTypeName(const RString& name) { return name == "CollectionType" || name == "TCollection"; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction

DBCollection::DBCollection(Base* record) : DBLinkDest(record) {
  const CollectionBase* r = collectionRecord();
  // A stored collection is a cluster exactly when its subtype is "Cluster", and clusters are not
  // searchable.
  cluster_ = r != nullptr && r->subtype() == cluster();
  searchable_ = !cluster_;
}

DBCollection::DBCollection(const RString& text, ObjectID parent) : DBLinkDest(text) {
  // The text must describe a collection document and yield a collection record, else 25.
  if (!textHasLine(text, "Type=Document") || !textHasLine(text, "DocumentType=collection") ||
      collectionRecord() == nullptr) {
    setError(25);
    return;
  }
  // The error is cleared first, so setErrorIfNone below keeps any code set during the parent
  // lookup and falls back to 11 otherwise.
  setError(0);
  DBCollectionPtr parentObject;
  if (!DBCollectionPtr::Get(parentObject, parent)) {
    request().setErrorIfNone(11);
    return;
  }
  if (!checkNames_()) return;
  insertUnder_(parent, true);
}

DBCollection::DBCollection(Base* record, const DBObjectPtr::CreateArgs& args)
    : DBLinkDest(record, kNewObject) {
  CollectionBase* r = collectionRecord();
  if (r == nullptr) {
    setError(25);
    return;
  }
  RString value;
  ObjectID parent;
  // Parent= names the parent. Without it (id 0), RemoteID= makes a dummy under the first object
  // named "dummyparent", and SpecialColl=dummyparent makes that collection itself, with an empty
  // author.
  if (textLineValue(args.parameterText, "Parent", value)) parent = ObjectID(value);
  bool special = false;  // "dummyparent" itself: no parent, no checks
  bool dummy = false;    // a dummy under "dummyparent": no checks
  if (parent == 0) {
    if (textLineValue(args.parameterText, "RemoteID", value)) {
      r->setRemoteId(value);
      parent = firstNamed("dummyparent");
      dummy = true;
    } else if (textHasLine(args.parameterText, "SpecialColl=dummyparent")) {
      r->addName("dummyparent");
      r->setAuthor(RString());
      noAuthorDefault_ = true;
      special = true;
    }
  }
  setError(0);
  // A dummy still needs an existing parent but skips the write check; the special collection skips
  // both and gets no parent edge.
  if (!special) {
    DBCollectionPtr parentObject;
    if (!DBCollectionPtr::Get(parentObject, parent)) {
      request().setErrorIfNone(11);
      return;
    }
    if (!dummy && !parentObject->checkWrite(args.cache, args.readerId, args.user, args.groupsA,
                                            args.groupsB)) {
      request().setErrorIfNone(1);
      return;
    }
  }
  if (!checkNames_()) return;
  DBRequestState& s = request();
  if (!special) {
    // An empty Author defaults to the request's identified user before the owner check, which only
    // a dummy skips. Failing it returns without inserting.
    if (r->author().length() == 0 && s.identified_user.length() > 0)
      r->setAuthor(s.identified_user);
    if (!dummy && !isSystemOrOwner(args.user)) return;
  }
  insertUnder_(parent, !special);
}

// Used by subclasses. A missing Parent= line gives id 0, which fails the lookup with 11; a failed
// write check gives 1. On success the cluster flags are cleared.
bool DBCollection::createParent_(const DBObjectPtr::CreateArgs& args, ObjectID& parent) {
  RString value;
  parent = textLineValue(args.parameterText, "Parent", value) ? ObjectID(value) : ObjectID();
  setError(0);
  DBCollectionPtr parentObject;
  if (!DBCollectionPtr::Get(parentObject, parent)) {
    request().setErrorIfNone(11);
    return false;
  }
  if (!parentObject->checkWrite(args.cache, args.readerId, args.user, args.groupsA, args.groupsB)) {
    request().setErrorIfNone(1);
    return false;
  }
  clearCluster_();
  return true;
}

// Unlike checkNames_, an empty name set is refused before any name is tested and without regard to
// clusters, so no names always gives 3.
bool DBCollection::createNames_() {
  const RStringSet names = collectionRecord()->names();
  if (names.count() == 0) {
    setError(3);
    return false;
  }
  for (int32_t i = 0; i < names.count(); ++i)
    if (!isUniqueName(names[i])) {
      setError(17);
      return false;
    }
  return true;
}

void DBCollection::createInsert_(const DBObjectPtr::CreateArgs& args, ObjectID parent) {
  CollectionBase* r = collectionRecord();
  const DBRequestState& s = request();
  if (r->author().length() == 0 && s.identified_user.length() > 0) r->setAuthor(s.identified_user);
  if (!isSystemOrOwner(args.user)) return;
  clearCluster_();
  insertUnder_(parent, true);
}

// cluster_ and searchable_ are set from the subtype first, because whether names may be empty
// depends on it. Each name must be valid and unused (17), and only a cluster may have none (3);
// uniqueness is tested before emptiness.
bool DBCollection::checkNames_() {
  CollectionBase* r = collectionRecord();
  cluster_ = r->subtype() == cluster();
  searchable_ = !cluster_;
  const RStringSet names = r->names();
  for (int32_t i = 0; i < names.count(); ++i)
    if (!isUniqueName(names[i])) {
      setError(17);
      return false;
    }
  if (!cluster_ && names.count() == 0) {
    setError(3);
    return false;
  }
  return true;
}

void DBCollection::insertUnder_(ObjectID parent, bool withEdge) {
  // The edge goes into parents_ before CheckAndInsert and is cleared again when the insert fails,
  // so a failed object keeps no parent.
  if (withEdge) parents_.insert(parent);
  if (!DBLinkDest::CheckAndInsert()) {
    parents_.clear();
    return;
  }
  const ObjectID id = objectId();
  if (withEdge) {
    DBCollectionPtr cached;
    // Only an already cached parent is told, and addChildCollection ignores it while that parent's
    // list is unloaded; the next load then fetches the edge from the hierarchy manager.
    if (DBCollectionPtr::GetCached(cached, parent))
      static_cast<DBCollection*>(cached.ptr())->addChildCollection(id);
    // The hierarchy manager stores the edge together with the searchable flag, true for
    // non-clusters.
    if (DBHierarchyManager* h = hierarchy()) h->insertCollection(id, parent, !cluster_);
  }
  if (isRemote()) getRelatedObjects(surfaceIds());
  // Outside an insert request, open links waiting for any of the new names are closed onto this
  // collection.
  if (!request().insert_request_flag) {
    const RStringSet names = collectionRecord()->names();
    for (int32_t i = 0; i < names.count(); ++i) DBAnchor::closeOpenLinksByName(names[i], id);
  }
}

// The name is checked after folding to ASCII. It must be non-empty, contain no space, not start
// with "0x", and not end in '*', '+' or '^'. For example, "0x12" and "docs+" fail, while "x"
// passes.
bool DBCollection::synCheckName(const RString& name) {
  RString folded = name;
  folded.foldToAscii();
  const int n = folded.length();
  if (n == 0 || folded.index(' ') >= 0) return false;
  if (n > 1 && folded[0] == '0' && folded[1] == 'x') return false;
  const char last = folded[n - 1];
  return last != '*' && last != '+' && last != '^';
}

// Unused means no object of the soup has it as Name, whatever its kind.
bool DBCollection::isUniqueName(const RString& name) {
  return synCheckName(name) && firstNamed(name) == 0;
}

void DBCollection::resetLoadedState() {
  DBLinkDest::resetLoadedState();
  childCollections_.clear();
  childDocuments_.clear();
  parents_.clear();
  parentName_ = RString();
  namesChanged_ = false;
  searchableChange_ = false;
  const CollectionBase* r = collectionRecord();
  // searchable_ returns to what the stored subtype implies, dropping an unsaved change; cluster_
  // keeps its current value.
  searchable_ = !(r != nullptr && r->subtype() == cluster());
}

// ---------------------------------------------------------------------------
// The loaded arrays

bool DBCollection::loadChildCollections_() {
  // An empty array counts as not loaded, so a collection without children asks the hierarchy
  // manager again on each call. The result says whether any exist.
  if (childCollections_.count() == 0 && hierarchy() != nullptr && objectId() != 0)
    hierarchy()->getChildCollections(objectId(), childCollections_);
  return childCollections_.count() > 0;
}

bool DBCollection::loadChildDocuments_() {
  if (childDocuments_.count() == 0 && hierarchy() != nullptr && objectId() != 0)
    hierarchy()->getChildDocuments(objectId(), childDocuments_);
  return childDocuments_.count() > 0;
}

bool DBCollection::loadParents_() {
  if (parents_.count() == 0 && hierarchy() != nullptr && objectId() != 0)
    hierarchy()->getParentCollections(objectId(), parents_);
  return parents_.count() > 0;
}

int32_t DBCollection::getChildCollections(ObjIdArray& out) {
  loadChildCollections_();
  out = childCollections_;
  return out.count();
}

int32_t DBCollection::getChildDocuments(ObjIdArray& out) {
  loadChildDocuments_();
  out = childDocuments_;
  return out.count();
}

int32_t DBCollection::getChildren(ObjIdArray& out) {
  loadChildCollections_();
  loadChildDocuments_();
  out = childDocuments_;
  // Documents come first, and the child collections are united in after them.
  out.unite(childCollections_);
  return out.count();
}

int32_t DBCollection::getParents(ObjIdArray& out) {
  loadParents_();
  out = parents_;
  return out.count();
}

void DBCollection::addChildCollection(ObjectID id) {
  // Only a loaded list changes; an unloaded one picks the id up from the hierarchy manager on its
  // next load.
  if (childCollections_.count() > 0) childCollections_.insert(id);
}

void DBCollection::removeChildCollection(ObjectID id) {
  if (childCollections_.count() > 0) childCollections_.remove(id);
}

void DBCollection::addChildDocument(ObjectID id) {
  if (childDocuments_.count() > 0) childDocuments_.insert(id);
}

void DBCollection::removeChildDocument(ObjectID id) {
  if (childDocuments_.count() > 0) childDocuments_.remove(id);
}

void DBCollection::removeParent(ObjectID parent) {
  // Any parent change drops the cached parent name. Removal applies even to an unloaded array, but
  // addParent inserts only into a loaded one.
  parentName_ = RString();
  parents_.remove(parent);
}

void DBCollection::addParent(ObjectID parent) {
  parentName_ = RString();
  if (parents_.count() > 0) parents_.insert(parent);
}

// ---------------------------------------------------------------------------
// Names and texts

bool DBCollection::getShortestName(RString& out) {
  // The first of the shortest names wins, so ties keep the lower index. For example, names alpha,
  // bz, cd give "bz".
  const CollectionBase* r = collectionRecord();
  if (r == nullptr || r->names().count() == 0) return false;
  const RStringSet& names = r->names();
  int32_t best = 0;
  for (int32_t i = 1; i < names.count(); ++i)
    if (names[i].length() < names[best].length()) best = i;
  out = names[best];
  return true;
}

// parents must be non-empty. Only the first parent's shortest name is used, with '+' appended when
// there are more: parents [A named "top", B] give "top+". If the first parent cannot be fetched or
// has no name, name is left unchanged.
void DBCollection::composeParentName(const ObjIdArray& parents, RString& name) {
  DBCollectionPtr first;
  RString shortest;
  if (DBCollectionPtr::Get(first, parents[0]) &&
      static_cast<DBCollection*>(first.ptr())->getShortestName(shortest)) {
    name = shortest;
    if (parents.count() > 1) name += "+";
  }
}

bool DBCollection::getParentName(RString& out) {
  // The composed name is cached until addParent or removeParent clears it. An empty result is not
  // cached and is composed again on each call.
  if (parentName_.length() == 0 && loadParents_()) composeParentName(parents_, parentName_);
  if (parentName_.length() == 0) return false;
  out = parentName_;
  return true;
}

// Only fills the parentName_ cache, which the const text getters read without composing it.
void DBCollection::preparePath() {
  RString scratch;
  getParentName(scratch);
}

namespace {

// Appends the document count (0 without a hierarchy manager), Parent= only when a parent name is
// cached, and the configuration marker. For example, 3 documents under "top" add
// "Subdocs=3\nParent=top\n".
RString withCollectionLines(RString text, ObjectID id, const RString& parentName) {
  const DBManagers& m = request().current_managers;
  char count[24];
  std::snprintf(count, sizeof count, "%d",
                m.hierarchy != nullptr ? m.hierarchy->getDocumentCount(id) : 0);
  text += "Subdocs=";
  text += count;
  text += "\n";
  if (parentName.length() > 0) {
    text += "Parent=";
    text += parentName;
    text += "\n";
  }
  if (m.configurations != nullptr && m.configurations->hasConfiguration(id))
    text += "ZR_ArchiveType=Configuration\n";
  return text;
}

}  // namespace

// Uses the cached parentName_ only, so without a prior getParentName or preparePath the Parent=
// line is missing.
RString DBCollection::getStoredText() const {
  return withCollectionLines(DBObject::getStoredText(), objectId(), parentName_);
}

RString DBCollection::getClientText() const {
  return withCollectionLines(DBObject::getClientText(), objectId(), parentName_);
}

// ---------------------------------------------------------------------------
// Erasing and the surface

bool DBCollection::Erase() {
  trace("DBCollection::Erase()");
  if (!GetActive()) return false;
  // The checks load both arrays, so children not yet fetched still block the erase with 12.
  if (loadChildCollections_() || loadChildDocuments_()) {
    setError(12);
    return false;
  }
  loadParents_();
  // Only cached parents have this collection taken out of their child lists. Others read fresh
  // lists later from the hierarchy manager, after removeCollection below drops the edge.
  const ObjIdArray parents = parents_;
  for (int32_t i = 0; i < parents.count(); ++i) {
    char index[16];
    std::snprintf(index, sizeof index, "%d", i);
    trace(RString("  parent# ") + index + ": " + parents[i].toString());
    DBCollectionPtr parent;
    if (DBCollectionPtr::GetCached(parent, parents[i])) {
      trace(RString("    remove collection ") + objectId().toString());
      static_cast<DBCollection*>(parent.ptr())->removeChildCollection(objectId());
    } else {
      trace("    obj.GetActive() returned FALSE!");
    }
  }
  if (DBHierarchyManager* h = hierarchy()) h->removeCollection(objectId());
  return DBLinkDest::Erase();
}

void DBCollection::getRelatedObjects(ObjIdArray& out) {
  // An inactive collection adds nothing, not even the link destination's related objects.
  if (!GetActive()) return;
  loadChildCollections_();
  loadChildDocuments_();
  loadParents_();
  out.unite(childCollections_);
  out.unite(childDocuments_);
  out.unite(parents_);
  DBLinkDest::getRelatedObjects(out);
}

bool DBCollection::onSurface(bool direct) {
  trace("DBCollection::onSurface");
  if (!GetActive()) return false;
  // With direct, the collection itself is first looked up among the surface ids. Then any child or
  // parent among the dummy ids puts it on the surface, before the link destination's own check
  // with direct false.
  if (direct && surfaceIds().contains(objectId())) return true;
  loadChildCollections_();
  loadChildDocuments_();
  loadParents_();
  for (const ObjIdArray* ids : {&childCollections_, &childDocuments_, &parents_})
    for (int32_t i = 0; i < ids->count(); ++i)
      if (dummyIds().contains((*ids)[i])) return true;
  return DBLinkDest::onSurface(false);
}

void DBCollection::getRemoteSurface(ObjIdArray& out) {
  trace("DBCollection::getRemoteSurface");
  // Only an active collection contributes its dummy children and parents, but the link
  // destination's remote surface is added in either case.
  if (GetActive()) {
    loadChildCollections_();
    loadChildDocuments_();
    loadParents_();
    const struct {
      const ObjIdArray* ids;
      const char* label;
    } kinds[] = {{&childCollections_, "DBCollection::getRemoteSurface: dummychildcoll: "},
                 {&childDocuments_, "DBCollection::getRemoteSurface: dummychilddoc: "},
                 {&parents_, "DBCollection::getRemoteSurface: dummyparent : "}};
    for (const auto& k : kinds)
      for (int32_t i = 0; i < k.ids->count(); ++i)
        if (dummyIds().contains((*k.ids)[i])) {
          trace(RString(k.label) + (*k.ids)[i].toString());
          out.insert((*k.ids)[i]);
        }
  }
  DBLinkDest::getRemoteSurface(out);
}

// ---------------------------------------------------------------------------
// Position in the hierarchy

bool DBCollection::isBelow(ObjIdArray& yes, ObjIdArray& no) {
  // A depth-first walk up the parents with its own stack, in the order of
  // a walk that asks each parent in turn: the first parent found below
  // answers yes for every collection on the way; a collection whose
  // parents all answer no is recorded in no. The walk reads each
  // collection's parents_ in place: nothing below changes them.
  struct Frame {
    DBCollection* collection;
    DBCollectionPtr hold;  // keeps every collection on the way alive
    int32_t next;
  };
  const ObjectID self = objectId();
  // Memoized answers come first, and a collection without parents is recorded as no.
  if (yes.contains(self)) return true;
  if (no.contains(self)) return false;
  if (!loadParents_()) {
    no.insert(self);
    return false;
  }
  std::vector<Frame> path;
  path.push_back(Frame{this, DBCollectionPtr(), 0});
  // The collections on the way, and (after a cycle) those answered no.
  std::unordered_set<uint32_t> seen{self.value()};
  // A collection met again while on the way (a cycle in the stored graph)
  // is passed over. The no of a collection decided after that may hinge on
  // one still on the way, so it is recorded only when the whole walk
  // answers no.
  bool cycle = false;
  std::vector<ObjectID> pending;
  while (!path.empty()) {
    Frame& top = path.back();
    DBCollection* c = top.collection;
    if (top.next == c->parents_.count()) {
      const ObjectID id = c->objectId();
      if (cycle) {
        pending.push_back(id);
      } else {
        no.insert(id);
        seen.erase(id.value());
      }
      path.pop_back();
      continue;
    }
    // Example: C has parent P and P has parent G, with G in yes. The path is [C, P], P's parent G
    // is found in yes, so P and then C are inserted into yes.
    const ObjectID p = c->parents_[top.next++];
    if (no.contains(p)) continue;
    if (yes.contains(p)) {
      // Recorded from the top down, as each walk returns.
      for (size_t i = path.size(); i > 0; --i) yes.insert(path[i - 1].collection->objectId());
      return true;
    }
    if (seen.count(p.value()) > 0) {
      cycle = true;
      continue;
    }
    DBCollectionPtr parent;
    // A parent that cannot be fetched is passed over like a no but is not recorded.
    if (!DBCollectionPtr::Get(parent, p)) continue;
    DBCollection* up = static_cast<DBCollection*>(parent.ptr());
    // A parent without parents of its own answers no and is recorded at once.
    if (!up->loadParents_()) {
      no.insert(p);
      continue;
    }
    seen.insert(p.value());
    path.push_back(Frame{up, parent, 0});
  }
  for (const ObjectID& id : pending) no.insert(id);
  return false;
}

bool DBCollection::isBelowInCluster(ObjIdArray& yes, ObjIdArray& no, ObjIdArray& out) {
  const ObjectID id = objectId();
  if (yes.contains(id)) return true;
  if (no.contains(id)) return false;
  // Without parents the answer is false, recorded in neither yes nor no.
  if (!loadParents_()) return false;
  return belowInCluster(id, parents_, yes, no, out);
}

bool DBCollection::belowInCluster(ObjectID start, const ObjIdArray& parents, ObjIdArray& yes,
                                  ObjIdArray& no, ObjIdArray& out) {
  // Each cluster parent is walked as the start is, with its own stack: a
  // cluster found below (in yes, or with a plain parent below) is added to
  // out, and so is every cluster found so below it, whatever the cluster's
  // own answer. The answer of a collection is whether one of its plain
  // (non-cluster) parents is below; plain parents are asked with isBelow,
  // until one answers yes.
  struct Frame {
    ObjectID id;
    ObjIdArray parents;
    int32_t next;
    bool below;
  };
  std::vector<Frame> path;
  // Example: start S has cluster parent K, and K has plain parent P below. K's frame ends with
  // below set, so K goes into found and out; S answers yes only if one of its own plain parents is
  // below.
  path.push_back(Frame{start, parents, 0, false});
  // The clusters on the way: one met again (a cycle in the stored graph)
  // answers no.
  std::unordered_set<uint32_t> onPath{start.value()};
  // The clusters whose walk has ended: met again (a shared ancestor), one
  // adds nothing new, as what it reached is already in found; walking it
  // once more per path would make a chain of diamonds exponential.
  std::unordered_set<uint32_t> walked;
  std::vector<ObjectID> found;
  bool answer = false;
  while (!path.empty()) {
    Frame& top = path.back();
    // When a frame ends, the start's flag becomes the answer, and a cluster's frame puts it into
    // found only when a plain parent of it was below.
    if (top.next == top.parents.count()) {
      const Frame done = top;
      path.pop_back();
      onPath.erase(done.id.value());
      walked.insert(done.id.value());
      if (path.empty())
        answer = done.below;
      else if (done.below)
        found.push_back(done.id);
      continue;
    }
    DBCollectionPtr parent;
    if (!DBCollectionPtr::Get(parent, top.parents[top.next++])) continue;
    DBCollection* c = static_cast<DBCollection*>(parent.ptr());
    const ObjectID cid = c->objectId();
    if (!c->isCluster()) {
      // A plain parent only sets the current frame's flag; once the flag is set, the frame's
      // remaining plain parents are not asked.
      if (!top.below && c->isBelow(yes, no)) top.below = true;
      continue;
    }
    // A cluster already in yes counts as found without walking its parents.
    if (yes.contains(cid)) {
      found.push_back(cid);
      continue;
    }
    // Skipped: clusters answered no, clusters on the path, clusters already walked, and clusters
    // without parents.
    if (no.contains(cid) || onPath.count(cid.value()) > 0 || walked.count(cid.value()) > 0 ||
        !c->loadParents_())
      continue;
    onPath.insert(cid.value());
    path.push_back(Frame{cid, c->parents_, 0, false});
  }
  // out gets the found clusters only after the walk; this function writes nothing to yes or no
  // itself, only isBelow does.
  for (const ObjectID& id : found) out.insert(id);
  return answer;
}

// ---------------------------------------------------------------------------
// Changes

bool DBCollection::update() {
  // A failed base update also drops the pending name-change flag.
  if (!DBLinkDest::update()) {
    namesChanged_ = false;
    return false;
  }
  // After a name change both child lists are reloaded, and each cached child drops its parent
  // name, which is composed from a parent's shortest name.
  if (namesChanged_) {
    childCollections_.clear();
    childDocuments_.clear();
    loadChildCollections_();
    loadChildDocuments_();
    for (int32_t i = 0; i < childCollections_.count(); ++i) {
      DBCollectionPtr child;
      if (DBCollectionPtr::GetCached(child, childCollections_[i]))
        static_cast<DBCollection*>(child.ptr())->clearParentName();
    }
    for (int32_t i = 0; i < childDocuments_.count(); ++i) {
      DBCollMemberPtr child;
      if (DBCollMemberPtr::GetCached(child, childDocuments_[i]))
        static_cast<DBCollMember*>(child.ptr())->clearParentName();
    }
    namesChanged_ = false;
  }
  if (searchableChange_) {
    // The searchable change reaches the hierarchy manager only here, after a successful base
    // update.
    if (DBHierarchyManager* h = hierarchy()) h->setSearchable(objectId(), searchable_);
    searchableChange_ = false;
  }
  return true;
}

bool DBCollection::removeField(const RString& user, const RString& name, const RString& value,
                               char mode) {
  CollectionBase* r = collectionRecord();
  if (r == nullptr) return DBLinkDest::removeField(user, name, value, mode);
  if (name == "Name") {
    const RStringSet names = r->names();
    // A non-cluster's last name cannot be removed by '=', '~' or no mode (20). Any other mode
    // removes nothing and ends in 21.
    if (!cluster_ && names.count() == 1 && (mode == '=' || mode == '~' || mode == 0)) {
      setError(20);
      return false;
    }
    // At most all names of a cluster, all but one of any other collection.
    const int32_t limit = cluster_ ? names.count() : names.count() - 1;
    int32_t removed = 0;
    // '=' removes exactly value. '~' removes names that value matches as a whole regular
    // expression, and mode 0 removes every name, both working from the last name back until limit.
    // For example, names a, b, c of a plain collection with mode 0 lose c and b and keep a.
    if (mode == '=') {
      if (!r->removeName(value)) {
        setError(21);
        return false;
      }
      removed = 1;
    } else if (mode == '~' || mode == 0) {
      for (int32_t i = names.count() - 1; i >= 0 && removed < limit; --i) {
        bool bad = false;
        if (mode == 0 || matchesWhole(value, names[i], bad)) {
          r->removeName(names[i]);
          ++removed;
        }
        // A pattern that does not compile fails with 23.
        if (bad) {
          setError(23);
          return false;
        }
      }
    }
    if (removed == 0) {
      setError(21);
      return false;
    }
    // The next update then refreshes the children's parent names.
    namesChanged_ = true;
    return true;
  }
  if (isTypeName(name)) {
    const RString current = r->subtype();
    // Mode 0 always removes the subtype, '=' only with the current value, and '~' when the pattern
    // wholly matches it; anything else gives 21.
    bool allowed = mode == 0 || (mode == '=' && current == value);
    if (mode == '~') {
      bool bad = false;
      allowed = matchesWhole(value, current, bad);
    }
    if (!allowed) {
      setError(21);
      return false;
    }
    // A cluster without names cannot become a plain collection (3), since a plain one needs a
    // name. Otherwise it becomes searchable at the next update.
    if (current == cluster()) {
      if (r->names().count() == 0) {
        setError(3);
        return false;
      }
      searchable_ = true;
      searchableChange_ = true;
    }
    r->setSubtype(RString());
    return true;
  }
  return DBLinkDest::removeField(user, name, value, mode);
}

bool DBCollection::addField(const RString& user, const RString& name, const RString& value) {
  CollectionBase* r = collectionRecord();
  if (r == nullptr) return DBLinkDest::addField(user, name, value);
  if (name == "Name") {
    // A new name must be valid and unused (17). Open links waiting for it are closed onto this
    // collection at once.
    if (!isUniqueName(value)) {
      setError(17);
      return false;
    }
    r->addName(value);
    DBAnchor::closeOpenLinksByName(value, objectId());
    return true;
  }
  if (isTypeName(name)) {
    // A subtype can only be set while none exists (22). Setting "Cluster" makes the collection
    // unsearchable at the next update.
    if (r->subtype().length() > 0) {
      setError(22);
      return false;
    }
    r->setSubtype(value);
    if (value == cluster()) {
      searchable_ = false;
      searchableChange_ = true;
    }
    return true;
  }
  return DBLinkDest::addField(user, name, value);
}
