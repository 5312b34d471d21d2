// Key queries over the soup's attribute indexes: the ids of the objects
// whose index keys match, as a sorted ObjIdArray, without reading the soup
// file. ZRNativeSoup::getObjByQuery runs them (defined with this unit).
//
// Query text (everything after the first "\n" of the value part is
// ignored; no blanks are trimmed):
//   equality  name "=" values   values are one attribute value, turned into
//             keys by DbConst::IndexPrepQueryValue, or, when name starts
//             with "#", keys written out and separated by "X" (a run of
//             "X" is one separator, empty pieces are dropped)
//   range     name ">" low "<" high   low/high are values (first key of
//             each) or, after "#", keys (the smallest piece of each)
// DbConst::GetKeyFName(name without "#") names the index; a name without an
// index field gives "", which names no index: an empty result.
//
// Key modifiers (a key's last character):
//   none   exact: every id of the key, no limit
//   "*"    prefix: the ids of every key that starts with the key
//   "^"    exact, in pages
//   "{r}"  before "*" / "^", or at the end of a range's low key: continue
//          the scan at key r
// Paged scans (prefix, "^", range) deliver at most 5000 ids per call
// (ZRSoupIndex::kMaxLookupIds); a scan that stops there makes the result
// false. Pages may overlap at their border key: merge them as sets.
//
// Continuation (the text to call again with; empty for a query with no
// "=" and no complete range, or no keys):
//   equality  "#" index "=" form ("X" form)...   where form is the key as
//             written (exact), key "{" resume "}*" (prefix) or key "{"
//             resume "}^" (paged exact)
//   range     "#" index ">" low "{" resume "}" "<" high
// resume is the display form of the first key not delivered, or the key the
// scan started at when it ran to its end. A "{" only marks a resume key at
// position 1 or later (a key may begin with "{"), so a range whose low is
// empty writes its resume key as low too, which changes nothing since low
// only counts while resume is empty.
//
// Several keys of one equality query are intersected. Only a query of one
// key is paged: a query of several keys scans each of them completely (its
// result is true and every resume stays at its key), since intersecting
// separate pages of separate keys would lose the ids that lie in different
// pages. A prefix or paged key with empty text ("*", "^") cannot name a
// resume key either and is scanned completely too.
//
// While verbose_flag is set the index name of an equality query and the
// value part of a range go to standard error. Stateless; queued changes of
// the soup are not visible. Malformed queries answer true and no ids.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_ZRSOUPQUERY_H
#define ZR_SERVER_LUMASTORE_STORAGE_ZRSOUPQUERY_H

#include <functional>

#include "common/kestova/objid.h"
#include "common/utils/str.h"
#include "server/lumastore/storage/zrsoupindex.h"

class ZRSoupQuery {
 public:
  // The attribute index an index name stands for, or null when the soup
  // definition has none of that name.
  typedef std::function<ZRNativeSoupIndex*(const RString& indexName)> IndexFinder;

  // Runs query against the indexes that find names. continuation and ids
  // are replaced. True when every scan ran to its end.
  static bool run(const RString& query, RString& continuation, ObjIdArray& ids,
                  const IndexFinder& find);
};

#endif
