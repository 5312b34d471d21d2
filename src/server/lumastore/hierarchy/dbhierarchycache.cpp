/*
 * Keeps an in-memory graph of containers: for each id, its parents, children, a searchable flag
 * and a document count. build fills the graph by reading the native tables' page files directly
 * with pread. Each live container row is linked to its parent, and documents are counted per
 * parent after a radix sort. dropIfEmpty_ erases nodes that carry nothing, so a missing node reads
 * as empty. DBHierarchyCacheInterface applies changes to a shared cache and logs each one that
 * takes effect; undo replays the log in reverse, and commit discards it.
 */
#include "server/lumastore/hierarchy/dbhierarchycache.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "server/lumastore/hierarchy/dbrowvalues.h"

namespace {

// The native table behind an interface, open, or null.
ZRNativeTable* openNativeTable(const ZRTableInterfacePtr& table) {
  // Interfaces that are not native, and native tables that are not open, give null, which makes
  // build fail.
  ZRNativeTableInterface* native = dynamic_cast<ZRNativeTableInterface*>(table.ptr());
  if (native == nullptr || !native->table()->isOpen()) return nullptr;
  return native->table().ptr();
}

// The byte offset of each column in a slot of a table whose columns all
// have a fixed size (the state byte first, then the raw values in column
// order); empty when one has not.
std::vector<int32_t> slotOffsets(const ZRTableDefinition& definition) {
  std::vector<int32_t> offsets;
  // Offsets start at 1 because byte 0 of each slot is the state byte. Example: columns u64, u64,
  // u32 give offsets 1, 9, 17.
  int32_t at = 1;
  for (int32_t i = 0; i < definition.columnCount(); ++i) {
    const int32_t type = definition.typeId(i);
    // A column of any other type cannot be read at a fixed offset, so the whole table is rejected.
    if (type != kTypeUnsigned32 && type != kTypeUnsigned64) return std::vector<int32_t>();
    offsets.push_back(at);
    at += type == kTypeUnsigned32 ? 4 : 8;
  }
  return offsets;
}

// One slot of the page file, read through the column types' raw forms.
class Slot {
 public:
  Slot(const unsigned char* bytes, const std::vector<int32_t>& offsets)
      : bytes_(bytes), offsets_(offsets) {}
  ObjectID id(int32_t column) {
    // The ObjectID is built from id_.low() of the 64-bit raw column value.
    id_.setRaw(bytes_ + offsets_[static_cast<size_t>(column)]);
    return ObjectID(id_.low());
  }
  uint32_t number(int32_t column) {
    number_.setRaw(bytes_ + offsets_[static_cast<size_t>(column)]);
    return number_.value();
  }

 private:
  const unsigned char* bytes_;
  // Held by reference, so the offsets vector must outlive the Slot, as it does inside
  // forEachLiveSlot.
  const std::vector<int32_t>& offsets_;
  // Scratch values, reset by setRaw on every read.
  ZRUnsigned64 id_;
  ZRUnsigned32 number_;
};

// Calls use(slot) for every live slot of the page file, read front to back
// in large blocks; false when the file cannot be read or its columns are
// not all ids and numbers.
template <class Use>
bool forEachLiveSlot(ZRNativeTable& table, Use use) {
  const uint32_t size = table.recordSize();
  const uint32_t count = table.recordCount();
  const std::vector<int32_t> offsets = slotOffsets(*table.definition());
  if (size == 0 || offsets.empty()) return false;
  const int fd = ::open(table.path().chars(), O_RDONLY);
  if (fd < 0) return false;
  // Holds about 1 MiB of records plus one, so a block is never empty even for huge records.
  // Example: size 17 gives 1048576/17 = 61680, plus 1 = 61681 records.
  const uint32_t perBlock = (1u << 20) / size + 1;
  std::vector<unsigned char> block(static_cast<size_t>(perBlock) * size);
  bool ok = true;
  // Record numbers start at 1, so record N lies at headerLength + N*size. The first != 0 test
  // stops the loop if first += n wraps past the uint32 range.
  for (uint32_t first = 1; first <= count && first != 0;) {
    // The last block is cut down to the records that remain.
    const uint32_t n = count - first + 1 < perBlock ? count - first + 1 : perBlock;
    const off_t at = static_cast<off_t>(table.headerLength()) + static_cast<off_t>(first) * size;
    const ssize_t got = ::pread(fd, block.data(), static_cast<size_t>(n) * size, at);
    if (got < 0) {
      ok = false;
      break;
    }
    // Only whole records are visited; a partial record at the end of a short read is ignored.
    const uint32_t whole = static_cast<uint32_t>(got) / size;
    for (uint32_t i = 0; i < whole; ++i) {
      const unsigned char* bytes = block.data() + static_cast<size_t>(i) * size;
      if (bytes[0] != static_cast<unsigned char>(ZRTable::kValid)) continue;
      Slot slot(bytes, offsets);
      use(slot);
    }
    if (whole < n) break;  // the file ends before the counter does
    first += n;
  }
  ::close(fd);
  return ok;
}

// Sorts ids in place: four stable counting passes of 8 bits each.
void radixSort(std::vector<uint32_t>& ids) {
  std::vector<uint32_t> other(ids.size());
  for (int shift = 0; shift < 32; shift += 8) {
    size_t start[257] = {0};
    // Counts go into start[b+1] so that the prefix sum turns start[b] into the first output index
    // for byte value b.
    for (uint32_t id : ids) ++start[((id >> shift) & 0xff) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    // Copying in input order keeps each pass stable, so after the pass on bits 24 to 31 the full
    // value is sorted. Four passes end with the sorted data back in ids.
    for (uint32_t id : ids) other[start[(id >> shift) & 0xff]++] = id;
    ids.swap(other);
  }
}

}  // namespace

DBHierarchyCache::DBHierarchyCache() {}

bool DBHierarchyCache::countDocuments_(ZRNativeTable& documents) {
  // The parents of all rows, sorted, so that each collection is looked up
  // once with its whole count rather than once per row.
  std::vector<uint32_t> parents;
  // recordCount includes dead slots, so this reserves at least as much as the live rows need.
  parents.reserve(documents.recordCount());
  if (!forEachLiveSlot(
          documents, [&parents](Slot& row) { parents.push_back(row.id(kDocumentParent).value()); }))
    return false;
  radixSort(parents);
  // Each run of equal parents becomes one call. Example: 3,3,7 gives addDocuments(3,2) and then
  // addDocuments(7,1).
  for (size_t i = 0; i < parents.size();) {
    size_t j = i;
    while (j < parents.size() && parents[j] == parents[i]) ++j;
    addDocuments(parents[i], static_cast<int32_t>(j - i));
    i = j;
  }
  return true;
}

DBHierarchyCache::~DBHierarchyCache() {}

bool DBHierarchyCache::build(const ZRTableInterfacePtr& containerTable,
                             const ZRTableInterfacePtr& documentTable, const RString& kind) {
  std::cerr << "Building container graph..." << std::endl;
  // Starts from empty, so build replaces any earlier contents rather than merging with them.
  clear();
  // Any kind other than "Native" leaves both pointers null, so build fails.
  ZRNativeTable* containers = kind == "Native" ? openNativeTable(containerTable) : nullptr;
  ZRNativeTable* documents = kind == "Native" ? openNativeTable(documentTable) : nullptr;
  if (containers == nullptr || documents == nullptr) return false;
  nodes_.reserve(static_cast<size_t>(containers->recordCount()) + 1);
  const bool ok = forEachLiveSlot(*containers,
                                  [this](Slot& row) {
                                    const ObjectID id = row.id(kContainerId);
                                    // link creates both nodes on demand, so a parent with no row
                                    // of its own still gets a node.
                                    link(id, row.id(kContainerParent));
                                    // Runs after link, so the node already exists and a false flag
                                    // does not drop it while it has a parent.
                                    setSearchable(id, row.number(kContainerSearchable) != 0);
                                  }) &&
                  countDocuments_(*documents);
  // Any failure clears the cache, so it is never left half built.
  if (!ok) clear();
  return ok;
}

const DBHierarchyCache::Node* DBHierarchyCache::node(ObjectID id) const {
  std::unordered_map<uint32_t, Node>::const_iterator it = nodes_.find(id.value());
  return it != nodes_.end() ? &it->second : nullptr;
}

void DBHierarchyCache::parentsOf(ObjectID id, ObjIdArray& out) const {
  if (const Node* n = node(id)) out.unite(n->parents);
}

void DBHierarchyCache::childrenOf(ObjectID id, ObjIdArray& out) const {
  if (const Node* n = node(id)) out.unite(n->children);
}

bool DBHierarchyCache::isSearchable(ObjectID id) const {
  const Node* n = node(id);
  return n != nullptr && n->searchable;
}

int32_t DBHierarchyCache::documentCount(ObjectID id) const {
  const Node* n = node(id);
  return n != nullptr ? n->documents : 0;
}

bool DBHierarchyCache::link(ObjectID child, ObjectID parent) {
  // A duplicate edge returns false without touching the parent, so callers log nothing for it.
  if (!node_(child).parents.insert(parent)) return false;
  node_(parent).children.insert(child);
  return true;
}

bool DBHierarchyCache::unlink(ObjectID child, ObjectID parent) {
  std::unordered_map<uint32_t, Node>::iterator it = nodes_.find(child.value());
  // Returns false unless the edge existed, so undo entries match only real changes.
  if (it == nodes_.end() || !it->second.parents.remove(parent)) return false;
  std::unordered_map<uint32_t, Node>::iterator up = nodes_.find(parent.value());
  if (up != nodes_.end()) up->second.children.remove(child);
  // Either end may now carry nothing and is erased.
  dropIfEmpty_(child);
  dropIfEmpty_(parent);
  return true;
}

bool DBHierarchyCache::setSearchable(ObjectID id, bool searchable) {
  std::unordered_map<uint32_t, Node>::iterator it = nodes_.find(id.value());
  if (it == nodes_.end()) {
    // A false flag on a missing node is the same as having no node, so only true creates one. The
    // previous value reported is false.
    if (searchable) node_(id).searchable = true;
    return false;
  }
  const bool old = it->second.searchable;
  it->second.searchable = searchable;
  dropIfEmpty_(id);
  // Returns the previous flag so the interface can log it for undo.
  return old;
}

void DBHierarchyCache::addDocuments(ObjectID id, int32_t delta) {
  if (delta == 0) return;
  // dropIfEmpty_ erases the node only when its count is exactly zero and nothing else is held.
  node_(id).documents += delta;
  dropIfEmpty_(id);
}

void DBHierarchyCache::clear() { nodes_.clear(); }

bool DBHierarchyCache::operator==(const DBHierarchyCache& other) const {
  // With equal sizes, finding each of our ids with equal fields in other also covers the reverse
  // direction.
  if (nodes_.size() != other.nodes_.size()) return false;
  for (const auto& entry : nodes_) {
    const Node* theirs = other.node(entry.first);
    const Node& mine = entry.second;
    if (theirs == nullptr || !(mine.parents == theirs->parents) ||
        !(mine.children == theirs->children) || mine.searchable != theirs->searchable ||
        mine.documents != theirs->documents)
      return false;
  }
  return true;
}

void DBHierarchyCache::dropIfEmpty_(ObjectID id) {
  std::unordered_map<uint32_t, Node>::iterator it = nodes_.find(id.value());
  if (it == nodes_.end()) return;
  const Node& n = it->second;
  // A node is kept while any field holds something; this is what lets node() answer null for ids
  // with nothing recorded.
  if (n.parents.count() == 0 && n.children.count() == 0 && !n.searchable && n.documents == 0)
    nodes_.erase(it);
}

DBHierarchyCacheInterface::DBHierarchyCacheInterface(DBHierarchyCache* cache) : cache_(cache) {}

DBHierarchyCacheInterface::~DBHierarchyCacheInterface() {}

void DBHierarchyCacheInterface::record_(UndoEntry::Kind kind, ObjectID id, uint32_t other) {
  // other is the parent id, the old searchable flag (0 or 1) or the document delta, depending on
  // kind.
  undo_.push_back(UndoEntry{kind, id.value(), other});
}

void DBHierarchyCacheInterface::insertCollection(ObjectID collection, ObjectID parent,
                                                 bool searchable) {
  // Logged only when a new edge was added, so undo never removes an edge that existed before.
  if (cache_->link(collection, parent)) record_(UndoEntry::kLinked, collection, parent.value());
  setSearchable(collection, searchable);
}

void DBHierarchyCacheInterface::removeCollection(ObjectID collection) {
  // Copied first because unlink changes, and may erase, the node whose parents are being walked.
  ObjIdArray parents;
  cache_->parentsOf(collection, parents);
  for (int32_t i = 0; i < parents.count(); ++i)
    if (cache_->unlink(collection, parents[i]))
      record_(UndoEntry::kUnlinked, collection, parents[i].value());
  setSearchable(collection, false);
}

void DBHierarchyCacheInterface::unlinkCollection(ObjectID collection, ObjectID parent) {
  if (cache_->unlink(collection, parent)) record_(UndoEntry::kUnlinked, collection, parent.value());
}

void DBHierarchyCacheInterface::setSearchable(ObjectID collection, bool searchable) {
  const bool old = cache_->setSearchable(collection, searchable);
  // Logs the old flag only when it actually changes, so undo restores exactly that value.
  if (old != searchable) record_(UndoEntry::kSearchable, collection, old ? 1u : 0u);
}

void DBHierarchyCacheInterface::addDocument(ObjectID collection) {
  cache_->addDocuments(collection, 1);
  record_(UndoEntry::kDocuments, collection, 1u);
}

void DBHierarchyCacheInterface::removeDocument(ObjectID collection) {
  cache_->addDocuments(collection, -1);
  // Stored as the uint32 form of -1; undo casts it back to int32 -1 and negates it, adding one
  // document back.
  record_(UndoEntry::kDocuments, collection, static_cast<uint32_t>(-1));
}

void DBHierarchyCacheInterface::commit() { undo_.clear(); }

void DBHierarchyCacheInterface::undo() {
  // Walking the log in reverse undoes the changes in the opposite order from the one in which they
  // were made.
  for (std::vector<UndoEntry>::reverse_iterator it = undo_.rbegin(); it != undo_.rend(); ++it) {
    switch (it->kind) {
      case UndoEntry::kLinked:
        cache_->unlink(it->id, it->other);
        break;
      case UndoEntry::kUnlinked:
        cache_->link(it->id, it->other);
        break;
      case UndoEntry::kSearchable:
        cache_->setSearchable(it->id, it->other != 0);
        break;
      case UndoEntry::kDocuments:
        cache_->addDocuments(it->id, -static_cast<int32_t>(it->other));
        break;
    }
  }
  // Leaves the log empty, as commit does, so the next change starts a fresh log.
  undo_.clear();
}
