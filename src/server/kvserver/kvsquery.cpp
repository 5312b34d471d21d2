// The session's query evaluation: query expressions split at their
// operators, one key query at a time at the database, overflowing queries
// paged or split and checked on the records, results narrowed to the
// descendants of a scope; and the resolution of a link destination text.
#include "kvsquery.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/kestova/recordtext.h"
#include "common/server/query.h"
#include "common/utils/zrassert.h"
#include "kvsexec.h"
#include "kvsops.h"
#include "kvsreader.h"

using namespace kvsquery;

namespace {

// Evaluates query expressions for a session. GetObjByQuery cuts the text at an || operator, then
// at an && operator, and recurses on both sides; it also strips a leading parenthesis pair and
// hands single terms to simpleQuery. Each level returns a code (0 when complete, 35 on overflow,
// other values as errors), a set of ids, and a residual: the conditions the database could not
// evaluate, which the parent combines or checks on the records through objCheck. Narrowing to a
// scope's descendants uses the per-session descendants cache, which queryIds and queryInCluster
// reset and which fetchDesc and subdocs fill. resolveDest uses these queries to turn a link
// destination text into ids.
RString joinTerms(const RStringSet& terms) {
  RString out;
  for (int32_t k = 0; k < terms.count(); ++k) {
    if (k > 0) out += "&&";
    out += terms[k];
  }
  return out;
}

// Joins with &&, so A=1 and B=2 give 'A=1&&B=2'; an empty array gives an empty text.
RString joinTerms(const RStringArray& terms) {
  RString out;
  for (int32_t k = 0; k < terms.count(); ++k) {
    if (k > 0) out += "&&";
    out += terms[k];
  }
  return out;
}

// A writable copy of a query text for the evaluation, which cuts it up.
std::vector<char> writable(const RString& text) {
  // The terminator is needed because GetObjByQuery writes terminators into the copy at operators
  // and closing parentheses.
  std::vector<char> buf(text.chars(), text.chars() + text.length());
  buf.push_back('\0');
  return buf;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Reads an overflow answer of the form '#key=v1Xv2'. A value not ending in * or ^ becomes an exact
// '#key=v' term in keys. A value ending in * or ^ goes to keys only when its base ends in '{...}'
// whose content equals the rest of the base: 'abc{abc}*' gives '#key=abc*' in keys, while 'ab*'
// goes to others. A text without '=' goes whole into others, and one not starting with '#' adds
// nothing. Returns the count of others.
int32_t splitOverflowTerm(const RString& text, RStringSet& keys, RStringSet& others) {
  const int eq = text.index('=');
  if (eq < 0) {
    if (text.length() > 0) others.insert(text);
    return others.count();
  }
  if (eq == 0 || text[0] != '#') return others.count();
  const RString key(text.chars() + 1, eq - 1);
  // The values end at the first newline after '='; later lines are ignored.
  int end = text.index('\n', eq + 1);
  if (end < 0) end = text.length();
  RStringSet values;
  int from = eq + 1;
  // Values are split at each X, and empty pieces are dropped: '#Name=aXbXX' gives the values a and
  // b.
  while (from <= end) {
    int x = text.index('X', from);
    if (x < 0 || x > end) x = end;
    if (x > from) values.insert(RString(text.chars() + from, x - from));
    from = x + 1;
  }
  for (int32_t k = 0; k < values.count(); ++k) {
    const RString& v = values[k];
    const char last = v[v.length() - 1];
    if (last != '*' && last != '^') {
      keys.insert("#" + key + "=" + v);
      continue;
    }
    RString base(v.chars(), v.length() - 1);
    RString braced;
    if (base.length() > 0 && base[base.length() - 1] == '}') {
      // The backward search for '{' stops before index 0, so a brace at the very start is not
      // taken.
      for (int p = base.length() - 2; p > 0; --p) {
        if (base[p] != '{') continue;
        braced = RString(base.chars() + p + 1, base.length() - p - 2);
        base = RString(base.chars(), p);
        break;
      }
    }
    RString term = "#" + key + "=" + base;
    term += last;
    if (base == braced)
      keys.insert(term);
    else
      others.insert(term);
  }
  return others.count();
}

// ---- expressions --------------------------------------------------------

bool KVSReader::postCheck_(const ObjIdArray& scope, ObjIdArray& list, const RString& filter) {
  // At most kCheckLimit ids are checked on their records straight away. More are narrowed first,
  // to the scope's descendants or else by reduceIds, and the check gives false if they still
  // exceed the limit. objCheck also narrows list to the ids whose records pass.
  if (list.count() <= kCheckLimit) return objCheck(list, filter);
  ObjIdArray desc;
  if (fetchDesc(scope, kDescLimit, desc)) {
    list.intersect(desc);
    zr_tracef("ids %d", int(list.count()));
    return list.count() <= kCheckLimit && objCheck(list, filter);
  }
  return reduceIds(scope, list) && list.count() <= kCheckLimit && objCheck(list, filter);
}

int32_t KVSReader::GetObjByQuery(const ObjIdArray& scope, char* text, ObjIdArray& result,
                                 RString& residual, int32_t depth) {
  zr_tracef("KVSReader::GetObjByQuery: Query=%s", text ? text : "");
  // Depth beyond kMaxQueryDepth returns 23, an empty text returns 0 with no ids, and a set break
  // flag returns 36.
  if (depth > kMaxQueryDepth) {
    result.clear();
    zr_trace("nested too deep");
    return 23;
  }
  if (text == nullptr || *text == '\0') {
    result.clear();
    zr_trace("empty");
    return 0;
  }
  if (breakFlag_) {
    result.clear();
    zr_trace("getObjByQuery:breaked");
    return 36;
  }
  bool unbalanced = false;
  // Because || is split before &&, a text like 'a&&b||c' is evaluated as (a&&b)||c.
  char* op = query_operator(text, '|', unbalanced);
  if (unbalanced) return 23;
  if (op != nullptr) {
    *op = '\0';
    ObjIdArray left, right;
    RString leftResidual, rightResidual;
    const int32_t lc = GetObjByQuery(scope, text, left, leftResidual, depth + 1);
    const int32_t rc = GetObjByQuery(scope, op + 2, right, rightResidual, depth + 1);
    // An OR keeps a residual only when both sides have one; a residual on one side alone is
    // dropped.
    if (leftResidual.length() > 0 && rightResidual.length() > 0) {
      residual = "(" + leftResidual + ")||(" + rightResidual + ")";
      zr_tracef("OR %s", residual.chars());
    }
    int32_t code;
    result = left;
    result.unite(right);
    // The union is kept whatever the codes. Only full success may narrow it to descendants, when
    // it exceeds kNarrowLimit and the scope has fewer subdocuments than that. Otherwise the left
    // code wins, unless it is 35 and the right side has an error: lc 35 with rc 0 gives 35, and lc
    // 35 with rc 12 gives 12.
    if (lc == 0 && rc == 0) {
      ObjIdArray desc;
      if (result.count() > kNarrowLimit && subdocs(scope) < kNarrowLimit &&
          fetchDesc(scope, kDescLimit, desc))
        result.intersect(desc);
      code = 0;
    } else if (lc == 0) {
      code = rc;
    } else if (lc == 35) {
      code = rc != 0 ? rc : 35;
    } else {
      code = lc;
    }
    zr_tracef("OR RETURNS %d %d", int(result.count()), int(code));
    return code;
  }
  op = query_operator(text, '&', unbalanced);
  if (unbalanced) return 23;
  if (op != nullptr) {
    // The second character of the operator marks AND NOT when it is '!': the right hits are then
    // subtracted instead of intersected.
    const bool andNot = op[1] == '!';
    *op = '\0';
    ObjIdArray left, right;
    RString leftResidual, rightResidual;
    const int32_t lc = GetObjByQuery(scope, text, left, leftResidual, depth + 1);
    const int32_t rc = GetObjByQuery(scope, op + 2, right, rightResidual, depth + 1);
    if (leftResidual.length() > 0 && rightResidual.length() > 0) {
      residual = andNot ? "(" + leftResidual + ")&&(!(" + rightResidual + "))"
                        : "(" + leftResidual + ")&&(" + rightResidual + ")";
      zr_tracef("AND/NOT %s", residual.chars());
    }
    int32_t code;
    // An error other than 35 on the left wins, then one on the right. Two overflows combine their
    // partial sets and stay at 35.
    if (lc != 0 && lc != 35) {
      code = lc;
    } else if (lc == 0 && rc == 0) {
      result = left;
      if (andNot)
        result.subtract(right);
      else
        result.intersect(right);
      code = 0;
    } else if (rc != 0 && rc != 35) {
      code = rc;
    } else if (lc == 35 && rc == 35) {
      result = left;
      if (andNot)
        result.subtract(right);
      else
        result.intersect(right);
      code = 35;
    } else if (lc == 0) {
      // The right term overflowed: check the left hits against what it
      // could not hand to the database. Without such conditions nothing
      // can be checked.
      result = left;
      const RString filter = andNot ? "!(" + rightResidual + ")" : rightResidual;
      code = rightResidual.length() > 0 && postCheck_(scope, result, filter) ? 0 : 35;
    } else if (andNot) {
      result = left;
      result.subtract(right);
      code = 35;
    } else {
      // The left overflowed under AND: the complete right hits are checked against the left's
      // residual.
      result = right;
      code = leftResidual.length() > 0 && postCheck_(scope, result, leftResidual) ? 0 : 35;
    }
    zr_tracef("AND/NOT RETURNS %d %d", int(result.count()), int(code));
    return code;
  }
  if (*text == '(') {
    // The last ')' in the text is taken as the match of the leading '('.
    char* close = std::strrchr(text, ')');
    if (close == nullptr) return 23;
    *close = '\0';
    RString inner;
    const int32_t code = GetObjByQuery(scope, text + 1, result, inner, depth + 1);
    if (inner.length() > 0) residual = "(" + inner + ")";
    zr_trace("'(' at the beginning");
    return code;
  }
  if (*text == '!') {
    // A '!' at the start, reached without a surrounding &&, is refused with 23.
    result.clear();
    zr_trace("Error:'!' at the beginning!");
    return 23;
  }
  const int32_t code = simpleQuery(scope, text, result, residual);
  zr_tracef("all: %d", int(result.count()));
  return code;
}

int32_t KVSReader::simpleQuery(const ObjIdArray& scope, const char* queryText, ObjIdArray& result,
                               RString& residual) {
  DBStub* db = dbStub();
  RString answer;
  ObjIdArray first;
  // One database query is tried first. An incomplete answer sets code 35 and returns a text that
  // splitOverflowTerm cuts into exact key terms and other terms, which are then joined into
  // residual.
  const bool complete = db->GetObjByQuery(RString(queryText), first, answer);
  result = first;
  int32_t code = 0;
  if (!complete) {
    code = 35;
    zr_tracef("simpleQuery:overflow %s %d", answer.chars(), int(result.count()));
  }
  RStringSet keys, others;
  splitOverflowTerm(answer, keys, others);
  residual = joinTerms(keys);
  if (keys.count() > 0 && others.count() > 0) residual += "&&";
  residual += joinTerms(others);

  bool fromKeys = false;
  // Only an overflow that has other terms is retried. Key terms are asked one by one and
  // intersected, stopping at an empty intersection or at a key query that overflows itself.
  if (code == 35 && others.count() > 0) {
    code = 0;
    const RString otherFilter = joinTerms(others);
    ObjIdArray res;
    bool stopped = false;
    bool decided = false;
    bool reducedEarlier = false;
    // The key terms are exact: each is asked in full and the hits are
    // intersected.
    for (int32_t k = 0; k < keys.count(); ++k) {
      ObjIdArray ids;
      RString a;
      if (!db->GetObjByQuery(keys[k], ids, a)) {
        code = 35;
        zr_tracef("simpleQuery:error:rQuery %s %d", a.chars(), int(ids.count()));
        stopped = true;
        break;
      }
      if (!fromKeys) {
        res = ids;
        fromKeys = true;
      } else {
        res.intersect(ids);
      }
      if (res.count() == 0) {
        result = res;
        stopped = true;
        break;
      }
    }
    if (!stopped) {
      ObjIdArray desc;
      // With key hits, at most kCheckLimit ids are checked directly against the other terms, and
      // more are narrowed first. Without key hits, a scope under kSmallDescLimit subdocuments
      // replaces the hits with all its descendants, which are then checked.
      if (fromKeys) {
        if (res.count() <= kCheckLimit) {
          decided = true;
        } else if (fetchDesc(scope, kDescLimit, desc)) {
          res.intersect(desc);
          decided = res.count() <= kCheckLimit;
        } else {
          reducedEarlier = reduceIds(scope, res);
          decided = reducedEarlier && res.count() <= kCheckLimit;
        }
        if (decided) code = objCheck(res, otherFilter) ? 0 : 35;
      } else if (subdocs(scope) < kSmallDescLimit && fetchDesc(scope, kSmallDescLimit, desc)) {
        res = desc;
        decided = true;
        code = objCheck(res, otherFilter) ? 0 : 35;
      }
      if (decided) result = res;
    }
    // Still undecided: each other term is paged, with up to kPageRequests requests while its hits
    // stay at or below kPageIds; each request continues from the text the previous one returned. A
    // term whose paging does not finish is set aside and checked on the records later.
    if (!stopped && !decided && (!fromKeys || res.count() > 0)) {
      bool resultSet = fromKeys;
      RStringArray aside;
      for (int32_t k = 0; k < others.count(); ++k) {
        ObjIdArray hits;
        RString request = others[k];
        // With no key terms and only one other term, paging resumes from the first query's hits
        // and answer instead of starting again.
        if (!fromKeys && others.count() == 1) {
          hits = first;
          request = answer;
        }
        int32_t sent = 0;
        bool completed = false;
        while (sent < kPageRequests && hits.count() <= kPageIds && request.length() > 0) {
          ObjIdArray got;
          RString next;
          const bool ok = db->GetObjByQuery(request, got, next);
          ++sent;
          hits.unite(got);
          if (ok) {
            completed = true;
            break;
          }
          zr_tracef("KVSReader::simpleQuery:rQuery %s", next.chars());
          request = next;
        }
        if (!completed) {
          aside.append(others[k]);
          continue;
        }
        if (!resultSet) {
          res = hits;
          resultSet = true;
        } else {
          res.intersect(hits);
        }
        // An empty intersection ends the loop; the result is then empty with code 0.
        if (res.count() == 0) break;
      }
      if (resultSet) {
        if (res.count() > 0 && aside.count() > 0) {
          const RString filter = joinTerms(aside);
          bool checked = false;
          if (res.count() <= kCheckLimit) {
            checked = true;
            code = objCheck(res, filter) ? 0 : 35;
          } else {
            ObjIdArray desc;
            if (!fromKeys && fetchDesc(scope, kDescLimit, desc)) {
              res.intersect(desc);
              if (res.count() <= kCheckLimit) {
                checked = true;
                code = objCheck(res, filter) ? 0 : 35;
              }
            }
            // reduceIds is not run again if the key path above already ran it.
            if (!checked && !reducedEarlier && reduceIds(scope, res) &&
                res.count() <= kCheckLimit) {
              checked = true;
              code = objCheck(res, filter) ? 0 : 35;
            }
            // Hits that stay above kCheckLimit leave the code at 35.
            if (!checked) code = 35;
          }
        } else {
          code = 0;
        }
        result = res;
      } else {
        // Every term was set aside: the scope's descendants, when under kSmallDescLimit, are
        // checked against all of them.
        ObjIdArray desc;
        if (fetchDesc(scope, kSmallDescLimit, desc)) {
          result = desc;
          code = objCheck(result, joinTerms(aside)) ? 0 : 35;
        } else {
          code = 35;
        }
      }
    }
  }
  // A complete result not built from key terms is narrowed to the descendants when it exceeds
  // kNarrowLimit and the scope has fewer subdocuments than kNarrowLimit.
  if (code == 0 && !fromKeys && result.count() > kNarrowLimit && subdocs(scope) < kNarrowLimit) {
    ObjIdArray desc;
    if (fetchDesc(scope, kDescLimit, desc)) result.intersect(desc);
  }
  zr_tracef("simpleQuery returns %d %d", int(result.count()), int(code));
  return code;
}

// ---- checks and narrowing -----------------------------------------------

bool KVSReader::objCheck(ObjIdArray& ids, const RString& filter) {
  zr_tracef("objCheck %d %s", int(ids.count()), filter.chars());
  // ids is narrowed in place to the ids whose records pass the filter; an empty list passes.
  if (ids.count() == 0) return true;
  ObjectRecordList records;
  const int32_t r = fetchObjectList(filter, ids, records, 0);
  zr_tracef("objCheck found %d", int(ids.count()));
  // A user break, or a filter too deep to read whole; other errors of a
  // batch leave its records out as before.
  return r != 36 && r != 23;
}

int32_t KVSReader::subdocs(const ObjIdArray& scope) {
  // Sums the Subdocs values of the scope's records and caches the sum in descendants.subdocs; an
  // empty scope yields and caches -1.
  if (scope.count() == 0) {
    descendants.subdocs = -1;
    return -1;
  }
  if (descendants.subdocs >= 0) return descendants.subdocs;
  zr_trace("calculate subdocs");
  ObjIdArray ids(scope);
  ObjectRecordList records;
  const int32_t r = fetchObjectList(RString(), ids, records, 0);
  int64_t sum = 0;
  for (IntrusiveListNode* n = records.first(); n; n = records.next(n)) {
    RString v;
    if (valueOf(static_cast<ObjectRecordItem*>(n)->record, RString("Subdocs="), v))
      sum += std::atol(v.chars());
  }
  // The sum is capped at INT32_MAX. It is cached only when the fetch returned 0; otherwise the
  // negative value still in the cache is returned.
  if (sum > INT32_MAX) sum = INT32_MAX;
  if (r == 0) descendants.subdocs = int32_t(sum);
  zr_tracef("Number of subdocs %d", int(descendants.subdocs));
  return descendants.subdocs;
}

// Collects the scope's collections and documents breadth first into out, up to maximum ids. A
// cached walk is reused when it ran with at least this maximum and its result fits. A limit of 0
// records a walk that failed or was refused, and later calls return false until the cache is
// reset.
bool KVSReader::fetchDesc(const ObjIdArray& scope, int32_t maximum, ObjIdArray& out) {
  zr_tracef("fetchDesc max %d", int(maximum));
  out.clear();
  if (descendants.valid) {
    if (descendants.limit == 0) return false;
    if (descendants.limit >= maximum && descendants.ids.count() <= maximum) {
      out = descendants.ids;
      zr_tracef("fetchDesc default %d", int(out.count()));
      return true;
    }
  }
  descendants.valid = true;
  const int32_t count = subdocs(scope);
  // Refuses without walking when the subdocument count is unknown (-1) or already reaches maximum.
  if (count == -1 || count >= maximum) {
    descendants.limit = 0;
    return false;
  }
  DBStub* db = dbStub();
  ObjIdArray frontier(scope);
  ObjIdArray visited;
  // The walk stops once out reaches maximum. A frontier that is still left over means the tree was
  // larger, and the walk counts as failed.
  while (frontier.count() > 0 && out.count() < maximum) {
    ObjIdArray next;
    for (int32_t k = 0; k < frontier.count(); ++k) {
      const ObjectID c = frontier[k];
      // visited keeps a collection reached from two parents from being walked twice.
      if (visited.contains(c)) continue;
      visited.insert(c);
      ObjIdArray collections, documents;
      if (db->GetChildColl(c, collections)) next.unite(collections);
      if (db->GetChildDocColl(c, documents)) out.unite(documents);
    }
    frontier = next;
  }
  // The visited collections, including the scope's own ids, are part of the result.
  out.unite(visited);
  if (frontier.count() > 0) {
    descendants.limit = 0;
    return false;
  }
  descendants.ids = out;
  descendants.limit = maximum;
  zr_tracef("fetchDesc calc %d", int(out.count()));
  return true;
}

bool KVSReader::reduceIds(const ObjIdArray& scope, ObjIdArray& ids) {
  zr_tracef("KVSReader::reduceIds from %d", int(ids.count()));
  // Refuses an empty scope or more than kResultLimit ids. Otherwise ids is rebuilt from batches of
  // at most MAXINCOLL: each batch goes to InCollections together with the scope, and the batch as
  // it stands after the call is united into ids.
  if (scope.count() == 0 || ids.count() > kResultLimit) return false;
  LocalOidList all;
  static_cast<ObjIdArray&>(all) = ids;
  ids.clear();
  ObjIdArray batch;
  while (all.nextBatch(maxInColl_(), batch)) {
    ObjIdArray collections(scope);
    dbStub()->InCollections(batch, collections);
    ids.unite(batch);
  }
  zr_tracef("KVSReader::reduceIds to %d", int(ids.count()));
  return true;
}

// ---- top-level queries --------------------------------------------------

bool KVSReader::queryIds(const RString& text, ObjIdArray& ids) {
  breakFlag_ = false;
  if (text.length() == 0) {
    ids.clear();
    return true;
  }
  // No narrowing by descendants for a query without scope.
  descendants.valid = true;
  descendants.limit = 0;
  descendants.subdocs = -1;
  descendants.ids.clear();
  std::vector<char> buf = writable(text);
  ObjIdArray scope, found;
  RString residual;
  const int32_t code = GetObjByQuery(scope, buf.data(), found, residual);
  // More than kResultLimit hits are cut to the first kResultLimit and reported as false, as is any
  // nonzero code.
  const bool cut = found.count() > kResultLimit;
  ids.assignSlice(found, 0, cut ? kResultLimit : found.count());
  return code == 0 && !cut;
}

int32_t KVSReader::queryInCluster(const RString& text, const ObjIdArray& scope, ObjIdArray& ids) {
  if (text.length() == 0) return 0;
  // Unlike queryIds, the cache is invalidated here so fetchDesc may walk the scope, and the break
  // flag is left as it is.
  descendants.valid = false;
  descendants.limit = 0;
  descendants.subdocs = -1;
  descendants.ids.clear();
  std::vector<char> buf = writable(text);
  ObjIdArray found;
  RString residual;
  int32_t code = GetObjByQuery(scope, buf.data(), found, residual);
  // More hits than kResultLimit are truncated to the first kResultLimit and force code 35.
  if (found.count() > kResultLimit) {
    code = 35;
    ObjIdArray head(found, 0, kResultLimit);
    found = head;
  }
  ids.clear();
  const int32_t batch = maxInColl_();
  // Each batch of at most MAXINCOLL hits goes to InCollsCluster together with the scope, and the
  // batch as left by the call is united into ids.
  for (int32_t k = 0; k < found.count(); k += batch) {
    const int32_t n = found.count() - k < batch ? found.count() - k : batch;
    ObjIdArray part(found, k, n);
    ObjIdArray collections(scope);
    dbStub()->InCollsCluster(part, collections);
    ids.unite(part);
  }
  return code;
}

int32_t KVSReader::filterByQuery(ObjIdArray& ids, const RString& text, RArray<RString>& records,
                                 int32_t flag) {
  // Works like fetchLocal_ without Dest mapping, anchor completion or root handling. It keeps the
  // ids whose records pass text, appends those records and returns their count; a query too deep
  // clears ids and returns 0.
  if (ids.count() == 0) return 0;
  const bool filtered = text.length() > 0;
  if (filtered && query_too_deep(text)) {
    ids.clear();
    return 0;
  }
  std::unique_ptr<query> tree;
  if (filtered) tree.reset(parse_query(text));
  ObjIdArray kept;
  const int32_t batch = maxReceive_();
  for (int32_t k = 0; k < ids.count(); k += batch) {
    const int32_t n = ids.count() - k < batch ? ids.count() - k : batch;
    ObjIdArray part(ids, k, n);
    DbLengths lengths;
    RString all;
    dbStub()->GetObjects(flag, part, lengths, all);
    int offset = 0;
    for (int32_t r = 0; r < part.count() && r < lengths.count(); ++r) {
      const int32_t len = lengths[r];
      if (len < 0 || offset + len > all.length()) break;
      RString record(all.chars() + offset, len);
      offset += len;
      if (filtered && !(tree && tree->examine(record))) continue;
      records.append(record);
      kept.insert(part[r]);
    }
  }
  ids = kept;
  return kept.count();
}

int32_t KVSReader::resolveDest(const RString& text, ObjIdArray& ids) {
  ids.clear();
  int blank = text.index(' ');
  if (blank < 0) blank = text.length();
  if (blank == 0) return 0;
  RString word(text.chars(), blank);
  word.foldToAscii();
  // The first word, folded to ASCII, is taken as an id when it is 0x plus eight hex digits and
  // nonzero: '0x0000002A rest' resolves to that id alone.
  if (word.length() == 10 && word[0] == '0' && word[1] == 'x') {
    bool hex = true;
    for (int k = 2; k < 10; ++k) hex = hex && isHexDigit(word[k]);
    const ObjectID id(word);
    if (hex && id.value() != 0) {
      ids.insert(id);
      return 1;
    }
  }
  int from = blank;
  while (from < text.length() && text[from] == ' ') ++from;
  const RString remainder(text.chars() + from, text.length() - from);
  // Pasted into key queries below: a hint holding query operators would
  // change the query's structure, so it resolves to nothing.
  if (!kvsexec::hintIsQuerySafe(word) || !kvsexec::hintIsQuerySafe(remainder)) return 0;
  ObjIdArray names;
  // A name with no remainder resolves to its first match.
  queryIds("Name=" + word, names);
  if (remainder.length() == 0 && names.count() > 0) {
    ids.insert(names[0]);
    return 1;
  }
  RString keywordQuery;
  // A remainder with a colon as its third character, such as 'en:Topic', searches Title=en:Topic
  // or Keyword=Topic; any other remainder searches Keyword=remainder.
  if (remainder.length() > 3 && remainder[2] == ':')
    keywordQuery = "Title=" + remainder +
                   "||Keyword=" + RString(remainder.chars() + 3, remainder.length() - 3);
  else
    keywordQuery = "Keyword=" + remainder;
  // The keyword query runs within the collections named by the word, and any nonzero code leaves
  // no hits.
  if (queryInCluster(keywordQuery, names, ids) != 0) ids.clear();
  // When there are several hits, they are filtered again by the keyword query on their records.
  if (ids.count() > 1) {
    RStringArray records;
    filterByQuery(ids, keywordQuery, records, 0);
  }
  return ids.count();
}
