#include "server/lumastore/storage/zrsoupquery.h"

#include "common/utils/strcontainers.h"
#include "common/utils/zrassert.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

// The text of s before position end (exclusive).
RString before(const RString& s, int32_t end) { return RString(s.chars(), end); }

// The pieces of text between runs of "X", as a sorted set; empty pieces are
// dropped.
void splitKeys(const RString& text, RStringSet& keys) {
  int32_t pos = 0;
  RString piece;
  while (text.nextToken(pos, 'X', piece)) keys.insert(piece);
}

// A key ending "{r}" names the key r to continue from: text loses the
// braces and resume becomes r. Otherwise resume is the whole text. The
// opening brace must stand at position 1 or later.
void splitResume(RString& text, RString& resume) {
  resume = text;
  const int32_t n = text.length();
  if (n == 0 || text[n - 1] != '}') return;
  for (int32_t p = n - 2; p >= 1; --p) {
    if (text[p] == '{') {
      resume = RString(text.chars() + p + 1, n - 2 - p);
      text = before(text, p);
      return;
    }
  }
}

// One key of an equality query, with its modifier taken apart.
class KeyScan {
 public:
  explicit KeyScan(const RString& key) : key_(key), kind_(kExact_) {
    const int32_t n = key.length();
    const char last = n > 0 ? key[n - 1] : '\0';
    if (last == '*' || last == '^') {
      kind_ = last == '*' ? kPrefix_ : kPage_;
      text_ = before(key, n - 1);
      splitResume(text_, resume_);
    }
  }

  // Fills ids from index (null: none); paged scans stop at the page limit
  // unless complete. False when a scan stopped there.
  bool scan(ZRNativeSoupIndex* index, bool complete, ObjIdArray& ids) {
    ids.clear();
    if (index == nullptr) return true;
    switch (kind_) {
      case kPrefix_:
        return complete ? index->index().lookupPrefix(text_, resume_, ids, -1)
                        : index->lookupPrefix(text_, resume_, ids);
      case kPage_:
        return complete ? index->index().lookupPage(text_, resume_, ids, -1)
                        : index->lookupPage(text_, resume_, ids);
      default:
        index->lookup(key_, ids);
        return true;
    }
  }

  // Whether a continuation can name where this key's scan goes on: not for
  // a prefix or paged key whose text is empty, since "{r}" at the start of
  // a key is no resume mark.
  bool continuable() const { return kind_ == kExact_ || text_.length() > 0; }

  // The key as the continuation writes it.
  RString written() const {
    switch (kind_) {
      case kPrefix_:
        return text_ + "{" + resume_ + "}*";
      case kPage_:
        return text_ + "{" + resume_ + "}^";
      default:
        return key_;
    }
  }

 private:
  enum Kind_ { kExact_, kPrefix_, kPage_ };
  RString key_;
  Kind_ kind_;
  RString text_;
  RString resume_;
};

ZRNativeSoupIndex* indexOf(const ZRSoupQuery::IndexFinder& find, const RString& indexName) {
  return indexName.length() > 0 ? find(indexName) : nullptr;
}

// name ">" low "<" high.
bool runRange(const RString& query, RString& continuation, ObjIdArray& ids,
              const ZRSoupQuery::IndexFinder& find) {
  const int32_t gt = query.index('>');
  if (gt < 0) return true;
  RString name = before(query, gt);
  const RString rest = query.substrUntil(gt + 1, '\n');
  if (verbose_flag) zr_trace((RString("RANGE VALUE :") + rest + ":").chars());
  const int32_t lt = rest.index('<');
  if (lt < 0) return true;
  const RString lowText = before(rest, lt);
  const RString highText = rest.substrFrom(lt + 1);

  RString low;
  RString high;
  RString resume;
  if (name.startsWith("#")) {
    name = name.substrFrom(1);
    RStringSet lows;
    RStringSet highs;
    splitKeys(lowText, lows);
    splitKeys(highText, highs);
    if (lows.count() > 0) low = lows[0];
    if (highs.count() > 0) high = highs[0];
    splitResume(low, resume);
  } else {
    RStringSet lows;
    RStringSet highs;
    DbConst::IndexPrepQueryValue(name, lowText, lows);
    DbConst::IndexPrepQueryValue(name, highText, highs);
    if (lows.count() > 0) low = lows[0];
    if (highs.count() > 0) high = highs[0];
    resume = low;
  }

  const RString indexName = DbConst::GetKeyFName(name);
  ZRNativeSoupIndex* index = indexOf(find, indexName);
  ids.clear();
  const bool result = index == nullptr || index->lookupRange(low, high, resume, ids);
  // "{r}" at the start of a low key is no resume mark, so an empty low goes
  // on from the resume key itself; low matters only while resume is empty.
  const RString& writtenLow = low.length() == 0 ? resume : low;
  continuation = RString("#") + indexName + ">" + writtenLow + "{" + resume + "}<" + high;
  return result;
}

}  // namespace

bool ZRSoupQuery::run(const RString& query, RString& continuation, ObjIdArray& ids,
                      const IndexFinder& find) {
  continuation = RString();
  ids.clear();
  const int32_t eq = query.index('=');
  if (eq < 0) return runRange(query, continuation, ids, find);

  RString name = before(query, eq);
  const RString values = query.substrUntil(eq + 1, '\n');
  RStringSet keys;
  if (name.startsWith("#")) {
    name = name.substrFrom(1);
    splitKeys(values, keys);
  } else {
    DbConst::IndexPrepQueryValue(name, values, keys);
  }
  if (keys.count() == 0) return true;

  const RString indexName = DbConst::GetKeyFName(name);
  if (verbose_flag)
    zr_trace((RString("Database::getObjByQuery AFTER DbConst::GetKeyFName ==> key = ") + indexName)
                 .chars());
  ZRNativeSoupIndex* index = indexOf(find, indexName);

  // One key is paged; several are each scanned whole and intersected.
  bool complete = keys.count() > 1;
  bool result = true;
  continuation = RString("#") + indexName + "=";
  ObjIdArray more;
  for (int32_t i = 0; i < keys.count(); ++i) {
    KeyScan key(keys[i]);
    if (i == 0) {
      if (!key.continuable()) complete = true;
      result = key.scan(index, complete, ids);
    } else {
      continuation += "X";
      // Once the intersection is empty no further scan can change it; the
      // continuation form of a whole scan does not depend on it.
      if (ids.count() > 0) {
        key.scan(index, complete, more);
        ids.intersect(more);
      }
    }
    continuation += key.written();
  }
  return result;
}

bool ZRNativeSoup::getObjByQuery(const RString& query, RString& continuation, ObjIdArray& ids) {
  makeIndexes();
  return ZRSoupQuery::run(query, continuation, ids, [this](const RString& indexName) {
    // Every attribute index of a native soup is a native soup index.
    return static_cast<ZRNativeSoupIndex*>(attributeIndex(indexName));
  });
}
