// find: the API's search over a session server. Up to three queries (a key
// query and an object query in the API's expression language, see
// querycomputer.h, and a full-text query), a scope of collections, the
// languages, an attribute selector and three paging values.
//
// The hits form one list of ids: the key-query hits from the last id to the
// first, then the full-text hits the key query did not find, by descending
// weight (the lists of all languages merged, weights summed). A full-text
// list answer never stops the process: every document whose weight is not
// above 0 is dropped from each language's list before merging, so the top
// weight of the scores is always above 0. Objects are fetched in slices of
// at most 100 ids and only as many slices as the page needs; an id whose
// object is not returned still occupies its position.
//
// Every result object carries "Score": "100" for a key hit (with "KeyQuery"
// "true", and "FullTextQuery" "true" when the full-text query found it too),
// else 100 x weight / top weight truncated, as "%03d" (with "FullTextQuery"
// "true"). "ObjectID" is kept only when the selector names it.
//
// Paging: startIndex is where this page starts and, on return, where the
// next one does; pageSize 0 means no limit; the total is exact (the number
// of hits from the start index) when at most countLimit hits follow, else
// the negated number of candidate ids; more is set when more hits exist
// than were returned.
//
// Reasons: 20 without languages, 75 for a query that does not parse, 81,
// 82, 83 for a negative start index, page size, count limit, the error of a
// scope entry that does not resolve, an interface error for a failed id
// request, and the first error of the object retrievals (a failed slice is
// never hidden by a later good one). On failure the result is empty and
// total and more are not set.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_FINDOBJECTS_H
#define ZR_API_CPLUSPLUS_PRIVATE_FINDOBJECTS_H

#include <cstdint>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// The paging values of one find call.
struct FindPage {
  int32_t startIndex = 0;  // in and out
  int32_t pageSize = 0;
  int32_t countLimit = 0;
  int32_t total = 0;  // out
  bool more = false;  // out
};

// Translates the queries with the server's type table; ftstat is the
// full-text server's status text (asked for only when there is a full-text
// query), whose "SearchEngine=native" makes the full-text query normalised.
class ZR_Server;
ErrorPrivate find(ZR_Server& server, const RStringArray& scope, const RStringArray& languages,
                  const RString& keyQuery, const RString& fullTextQuery, const RString& objectQuery,
                  const RStringSet& selector, RArray<SortedObject>& objects, FindPage& page);

// The search with the queries in the server's syntax.
ErrorPrivate find_private(KvStub& stub, const RStringArray& scope, const RStringArray& languages,
                          const RString& keyQuery, const RString& fullTextQuery,
                          const RString& objectQuery, const RStringSet& selector,
                          RArray<SortedObject>& objects, FindPage& page);

#endif
