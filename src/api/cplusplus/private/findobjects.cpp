/*
 * Runs a find over two ordered hit lists of ids and fetches their objects page by page. The
 * key-query hits are walked from last to first, and the full-text hits are ordered by merged
 * weight. find translates the API queries and calls find_private, which resolves the scope,
 * gathers the key ids and merges the full-text lists. It then calls fetch_objects on the key list
 * and, with the budget that remains, on the full-text list. page.startIndex is threaded through
 * both fetches as one position over the joined lists.
 */
#include "api/cplusplus/private/findobjects.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "api/cplusplus/private/getobject.h"
#include "api/cplusplus/private/objectid.h"
#include "api/cplusplus/private/querycomputer.h"
#include "api/cplusplus/private/server_private.h"
#include "common/fulltext/common/doclist.h"
#include "common/kestova/recordtext.h"
#include "common/server/searchtools.h"

namespace {

// The int32 maximum is held as int64, so sums and differences with hit counts stay in range.
const int64_t kNoLimit = std::numeric_limits<int32_t>::max();
const int32_t kSlice = 100;

// Fetched objects and their ids, in hit order.
struct Fetched {
  RArray<SortedObject> objects;
  std::vector<ObjectID> ids;
  int32_t count() const { return objects.count(); }
};

// The id an object was fetched under ("ObjectID", always selected here);
// the answer need not keep the order of the ids asked for.
ObjectID idOf(const SortedObject& object) {
  RString text;
  ObjectID id;
  if (!object.value("ObjectID", text)) return id;
  objectIDOf(RString("ObjectID=") + text, id);
  return id;
}

// The objects of ids from position on (counted in the direction of
// travel), in slices of at most 100 ids, until the slice ends the list or
// the count limit is held. position becomes the position after the page's
// last object (the list's length when the page is not full). The first
// error of a slice is kept.
ErrorPrivate fetch_objects(KvStub& stub, const std::vector<ObjectID>& ids, int32_t& position,
                           int64_t pageSize, const RString& query, const RStringSet& selector,
                           Fetched& out, int64_t countLimit, bool limited, bool backwards) {
  RStringSet withId(selector);
  withId.insert("ObjectID");
  if (!limited) {
    pageSize = countLimit = kNoLimit;
  } else {
    // One more than the larger of page size and count limit, so slices go on until an object past
    // both is held: page size 10 and count limit 0 give 11.
    countLimit = std::max(pageSize, countLimit) + 1;
  }
  const int32_t n = static_cast<int32_t>(ids.size());
  // Backwards positions count from the list's end. With 5 ids, position 0 starts at index 4, and
  // the first slice covers ids 0 to 4, visited 4, 3, 2, 1, 0; position 5 gives index -1 and an
  // empty slice.
  int32_t index = backwards ? n - position - 1 : position;
  int32_t previous = 0;
  ErrorPrivate kept;
  for (;;) {
    int32_t first, length;
    if (!backwards) {
      index += previous;
      first = index;
      // Forward, 250 ids from position 0 give slices of 100, 100 and 50; the short last slice ends
      // the loop.
      length = std::max(0, std::min(kSlice, n - index));
    } else {
      index -= previous;
      length = std::max(0, std::min(index + 1, kSlice));
      first = index - length + 1;
    }
    previous = length;
    // Positions of the slice's ids, in the direction of travel.
    std::vector<int32_t> order;
    for (int32_t i = 0; i < length; ++i) order.push_back(backwards ? index - i : first + i);
    ObjIdArray slice;
    for (int32_t i = 0; i < length; ++i) slice.append(ids[static_cast<size_t>(first + i)]);
    RArray<SortedObject> objects;
    const ErrorPrivate e = get_objects(stub, slice, query, withId, objects, 0);
    if (e.error() && !kept.error()) kept = e;
    const int32_t before = out.count();
    for (int32_t i = 0; i < objects.count(); ++i) {
      const int32_t k = backwards ? objects.count() - 1 - i : i;
      out.objects.append(objects[k]);
      out.ids.push_back(idOf(objects[k]));
    }
    // Runs once, in the slice where the page fills. Positions are counted per id in travel order,
    // not per returned object. A page of 3 over 5 ids read backwards ends at index 2 and stores
    // position 3, which the next call turns back into index 1.
    if (pageSize > 0 && before < pageSize && out.count() >= pageSize) {
      int64_t count = before;
      for (int32_t at : order) {
        if (!slice.contains(ids[static_cast<size_t>(at)])) continue;
        if (++count == pageSize) {
          position = backwards ? n - at : at + 1;
          break;
        }
      }
    }
    if (length < kSlice || length == 0 || out.count() >= countLimit) break;
  }
  // A page that did not fill, as in unlimited calls, moves the position to the list's end.
  if (out.count() < pageSize) position = n;
  return kept;
}

// The document list of one language, without documents of no weight.
bool fulltextList(KvStub& stub, const RString& text, const ObjIdArray& scope, FtDocList& list) {
  const bool ok = scope.count() == 0 ? stub.getObjByFtQuery(text, list)
                                     : stub.getObjByFtQueryColl(text, scope, list);
  if (!ok || stub.error() != 0) return false;
  FtDocListNode* node = list.first();
  while (node) {
    // next is taken before the node is unlinked and deleted. The negated test also drops weights
    // that compare false, such as NaN.
    FtDocListNode* next = list.next(node);
    if (!(node->doc->features.weight() > 0)) {
      list.unlink(node);
      delete node;
    }
    node = next;
  }
  return true;
}

void mark(SortedObject& object, const char* name, const RString& value) {
  AttributeEntry entry(name);
  entry.addValue(value);
  object.insert(entry);
}

}  // namespace

ErrorPrivate find(ZR_Server& server, const RStringArray& scope, const RStringArray& languages,
                  const RString& keyQuery, const RString& fullTextQuery, const RString& objectQuery,
                  const RStringSet& selector, RArray<SortedObject>& objects, FindPage& page) {
  if (languages.count() == 0) return make_api_error(20);
  RStringSet languageSet;
  for (int32_t i = 0; i < languages.count(); ++i) languageSet.insert(languages[i]);
  const ZR_QueryComputer computer(server.typeInfo(), languageSet);
  RString key, object;
  if (keyQuery.length() > 0 && computer.compute(keyQuery, key, ZR_QueryComputer::KEYQUERY) != 0)
    return make_api_error(75);
  if (objectQuery.length() > 0 &&
      computer.compute(objectQuery, object, ZR_QueryComputer::OBJQUERY) != 0)
    return make_api_error(75);
  RString fulltext;
  if (fullTextQuery.length() > 0) {
    fulltext = fullTextQuery;
    fulltext.decodeEntities();
    if (valueOf(server.ftstat(), "SearchEngine=") == "native")
      fulltext = normaliseSearchExpression(fulltext, languageSet.contains("jp"), true);
  }
  return find_private(*server.stub(), scope, languages, key, fulltext, object, selector, objects,
                      page);
}

ErrorPrivate find_private(KvStub& stub, const RStringArray& scope, const RStringArray& languages,
                          const RString& keyQuery, const RString& fullTextQuery,
                          const RString& objectQuery, const RStringSet& selector,
                          RArray<SortedObject>& objects, FindPage& page) {
  // The outputs are reset before any check, so every early return leaves objects empty and more
  // false.
  page.more = false;
  objects.clear();
  const bool limited = page.pageSize != 0;
  if (verbose_flag) {
    RString text = RString("find_private() keyquery=") + keyQuery + RString("\nfulltextquery=") +
                   fullTextQuery + RString("\nobjquery=") + objectQuery + RString("\nscope=\n");
    for (int32_t i = 0; i < scope.count(); ++i) text += scope[i] + RString(" ");
    text += "\nlangs =\n";
    for (int32_t i = 0; i < languages.count(); ++i) text += languages[i] + RString(" ");
    std::fprintf(stderr, "%s\n\n", text.chars());
  }
  if (languages.count() == 0 && fullTextQuery.length() > 0) return make_api_error(20);
  if (page.startIndex < 0) return make_api_error(81);
  if (page.pageSize < 0) return make_api_error(82);
  if (page.countLimit < 0) return make_api_error(83);

  ObjIdArray scopeIds;
  for (int32_t i = 0; i < scope.count(); ++i) {
    ObjectID id;
    const ErrorPrivate e = get_objectid(stub, scope[i], id, "");
    if (e.error()) return e;
    scopeIds.insert(id);
  }

  ObjIdArray keyIds;
  if (keyQuery.length() > 0) {
    const bool ok = scopeIds.count() == 0 ? stub.getObjByQuery(keyQuery, keyIds)
                                          : stub.getObjByQueryColl(keyQuery, scopeIds, keyIds);
    if (!ok || stub.error() != 0) {
      if (verbose_flag)
        std::fprintf(stderr, "%s %d\n",
                     scopeIds.count() == 0 ? "find(): idsByQuery() failed"
                                           : "find(): idsByQueryColl() failed",
                     stub.error());
      return make_interface_error(stub.error());
    }
    keyIds.remove(ObjectID(0u));
  }
  std::vector<ObjectID> K;
  for (int32_t i = 0; i < keyIds.count(); ++i) K.push_back(keyIds[i]);
  const int32_t nK = static_cast<int32_t>(K.size());

  int64_t pageSize = page.pageSize, countLimit = page.countLimit;
  Fetched T;
  ErrorPrivate kept;
  // The key list is read only when the start lies within it. fetch_objects writes the next
  // position straight into page.startIndex: nK when the key page did not fill, less than nK when
  // it did.
  if (page.startIndex <= nK)
    kept = fetch_objects(stub, K, page.startIndex, pageSize, objectQuery, selector, T, countLimit,
                         limited, true);

  std::set<uint32_t> both;
  std::map<uint32_t, int32_t> rank;
  std::map<uint32_t, float> weight;
  std::vector<ObjectID> F;
  float top = 0;
  if (fullTextQuery.length() > 0) {
    FtDocList* merged = nullptr;
    for (int32_t i = 0; i < languages.count(); ++i) {
      FtDocList* list = new FtDocList;
      if (!fulltextList(stub, languages[i] + RString(":") + fullTextQuery, scopeIds, *list)) {
        delete list;
        delete merged;
        if (verbose_flag)
          std::fprintf(stderr, "find(): GetObjByFtQuery[Coll]() failed %d\n", stub.error());
        return make_interface_error(stub.error());
      }
      if (!merged) {
        merged = list;
        continue;
      }
      DocAction sum(1.0f, 1.0f);
      // The merge yields a new list, so both inputs are deleted and merged follows the running
      // merge.
      FtDocList* next = list->merge(*merged, &sum, nullptr);
      delete list;
      delete merged;
      merged = next;
    }
    if (merged && merged->count() > 0) {
      // After sorting, the first node's weight is top, the divisor of every full-text score below.
      merged->sort(1);
      top = merged->first()->doc->features.weight();
      int32_t nextRank = 0;
      for (FtDocListNode* node = merged->first(); node; node = merged->next(node)) {
        const ObjectID id = node->doc->id;
        if (id.value() == 0) continue;
        // A full-text hit that the key query also found stays out of F and is only remembered in
        // both, so it appears once, as a key hit.
        if (keyIds.contains(id)) {
          both.insert(id.value());
          continue;
        }
        rank[id.value()] = nextRank++;
        weight[id.value()] = node->doc->features.weight();
        F.push_back(id);
      }
    }
    delete merged;
  }

  const int32_t nT = T.count();
  // Uses the start as updated by the key fetch. If the key page filled, the start is below nK, so
  // the full-text fetch begins at 0 and the start is left alone. Otherwise the fetch begins at
  // ftPosition and the start becomes nK plus its result, so a start past every hit comes back as
  // nK plus the full-text count.
  int32_t ftPosition = page.startIndex - nK;
  pageSize -= nT;
  countLimit -= nT;
  Fetched U;
  if (fullTextQuery.length() > 0 || ftPosition >= 0) {
    if (ftPosition < 0) {
      ftPosition = 0;
      if (countLimit >= 0 || pageSize >= 0) {
        const ErrorPrivate e = fetch_objects(stub, F, ftPosition, pageSize, objectQuery, selector,
                                             U, countLimit, limited, false);
        if (e.error() && !kept.error()) kept = e;
      }
    } else {
      const ErrorPrivate e = fetch_objects(stub, F, ftPosition, pageSize, objectQuery, selector, U,
                                           countLimit, limited, false);
      if (e.error() && !kept.error()) kept = e;
      page.startIndex = nK + ftPosition;
    }
  }
  // Restores the caller's values; unlimited calls use kNoLimit so that every fetched object is
  // kept below.
  if (limited) {
    pageSize += nT;
    countLimit += nT;
  } else {
    pageSize = countLimit = kNoLimit;
  }
  // A retrieval error discards all fetched objects.
  if (kept.error()) return kept;

  const bool keepId = selector.contains("ObjectID");
  // Whole slices may have fetched more key objects than the page holds, so only pageSize of them
  // are kept.
  for (int32_t i = 0; i < nT && i < pageSize; ++i) {
    SortedObject object = T.objects[i];
    mark(object, "Score", "100");
    mark(object, "KeyQuery", "true");
    if (both.count(T.ids[static_cast<size_t>(i)].value())) mark(object, "FullTextQuery", "true");
    if (!keepId) object.remove("ObjectID");
    objects.append(object);
  }
  std::multimap<int32_t, SortedObject> ranked;
  for (int32_t i = 0; i < U.count(); ++i) {
    SortedObject object = U.objects[i];
    const uint32_t id = U.ids[static_cast<size_t>(i)].value();
    const auto w = weight.find(id);
    // A weight of 0.5 with a top of 2.0 gives 25, written as "025"; an id without a weight scores
    // 0.
    const int32_t score =
        static_cast<int32_t>(100.0 * (w == weight.end() ? 0.0f : w->second) / top);
    char text[16];
    std::snprintf(text, sizeof text, "%03d", score);
    mark(object, "Score", text);
    mark(object, "FullTextQuery", "true");
    if (!keepId) object.remove("ObjectID");
    const auto r = rank.find(id);
    // The multimap orders objects by their rank in the merged list, so they come out in weight
    // order.
    ranked.insert(std::make_pair(r == rank.end() ? 0 : r->second, object));
  }
  int64_t appended = 0;
  for (auto& entry : ranked) {
    if (appended >= pageSize - nT) break;
    objects.append(entry.second);
    ++appended;
  }

  const int64_t found = static_cast<int64_t>(nT) + U.count();
  // found counts fetched objects, and whole slices can push it past the page. With count limit 0,
  // page size 10 and a first slice of 40 objects, found is 40, the total becomes minus the
  // candidate count, and more is set.
  page.total =
      countLimit < found ? -(nK + static_cast<int32_t>(F.size())) : static_cast<int32_t>(found);
  page.more = pageSize < found;
  return ErrorPrivate();
}
