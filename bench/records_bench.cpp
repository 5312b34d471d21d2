// The record classes against raw baselines, in the same run:
//   - Base::create then Base::storedText over stored texts of documents
//     (10 to 30 attribute lines), collections and users, against a memchr
//     split of the same texts into lines and names;
//   - getKeys plus getUserKeys per record against bare
//     DbConst::IndexPrepValue calls for the same attribute values.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kit/smoke.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

// A corpus that stays in the cache, as a record just read from the soup file is.
const int kRecords = zrbench::scaled(400, 100);

// A document has 5 header lines, 2 titles, 2 to 6 keywords, 4 more fixed lines, a Path and 0 to 15
// Note lines, so between 14 and 33 lines in all.
std::string documentText(std::mt19937& rng, int id) {
  std::string t = "TType=LinkDest\nTLinkDest=CollMember\nAuthor=user" + std::to_string(rng() % 50) +
                  "\nTimeCreated=2001/02/03 04:05:06\nTimeModified=2002/03/04 05:06:07\n";
  t += "Title=en:Quarterly report number " + std::to_string(id) + " of the sales department\n";
  t += "Title=de:Quartalsbericht " + std::to_string(id) + "\n";
  const int keywords = 2 + static_cast<int>(rng() % 5);
  for (int k = 0; k < keywords; ++k) t += "Keyword=en:topic" + std::to_string(rng() % 200) + "\n";
  t += "Rights=R:g staff\nTCollMember=Document\nName=report" + std::to_string(id) +
       "\nTDocument=text/html\n";
  t += "Path=/archive/" + std::to_string(rng()) + "\n";
  // Each Note value is 20 to 59 'n' characters, so text length varies with the rng as well as the
  // line count.
  const int extra = static_cast<int>(rng() % 16);
  for (int e = 0; e < extra; ++e)
    t += "Note" + std::to_string(e) + "=" + std::string(20 + rng() % 40, 'n') + "\n";
  return t;
}

// A collection has a fixed 7 lines, with only the author and the id-based title and name varying.
std::string collectionText(std::mt19937& rng, int id) {
  return "TType=LinkDest\nTLinkDest=Collection\nAuthor=user" + std::to_string(rng() % 50) +
         "\nTimeCreated=2001/02/03 04:05:06\nTitle=en:Collection " + std::to_string(id) +
         "\nKeyword=en:archive\nName=coll" + std::to_string(id) + "\n";
}

// A user belongs to staff and to one of group0 to group9, chosen by the rng.
std::string userText(std::mt19937& rng, int id) {
  return "TType=User\nUName=user" + std::to_string(id) + "\nPasswd=" + std::to_string(rng()) +
         "\nHost=host" + std::to_string(rng() % 20) + ".example.com\nGroup=staff\nGroup=group" +
         std::to_string(rng() % 10) + "\nAccount=0x00000010\n";
}

// For each record index, objects, records and keyValues describe the same record; bytes is the sum
// of the text sizes and feeds SetBytesProcessed.
struct Corpus {
  std::vector<BaseObject> objects;
  std::vector<std::unique_ptr<Base>> records;
  // Per record, the (attribute, value) pairs its keys are made from.
  std::vector<std::vector<std::pair<RString, RString>>> keyValues;
  int64_t bytes = 0;
};

const Corpus& corpus() {
  // The corpus is built once on first use and never freed; the record classes are registered
  // before the first Base::create.
  static Corpus* c = [] {
    registerRecordClasses();
    Corpus* c = new Corpus;
    std::mt19937 rng(7);
    for (int i = 0; i < kRecords; ++i) {
      // With the scaled 400 records this gives 320 documents, 40 collections and 40 users.
      const int kind = i % 10;  // 8 documents, 1 collection, 1 user in 10
      std::string t = kind < 8    ? documentText(rng, i)
                      : kind == 8 ? collectionText(rng, i)
                                  : userText(rng, i);
      c->objects.emplace_back(ObjectID(static_cast<uint32_t>(i + 1)), RString(t.c_str()), false);
      c->bytes += static_cast<int64_t>(t.size());
      c->records.emplace_back(Base::create(&c->objects.back()));
      std::vector<std::pair<RString, RString>> pairs;
      RString name, value;
      int32_t pos = 0;
      // nextAttribute walks the stored text from pos; only attributes for which
      // DbConst::systemField is non-null are kept, so the bare baseline prepares values only for
      // those names.
      while (nextAttribute(c->objects.back().rest(), pos, name, value))
        if (DbConst::systemField(name) != nullptr) pairs.emplace_back(name, value);
      c->keyValues.push_back(pairs);
    }
    return c;
  }();
  return *c;
}

void BM_CreateAndStoredText_RecordClasses(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const BaseObject& bo : c.objects) {
      // A fresh record is created and destroyed on every pass, so creation, storedText and
      // destruction all fall inside the timing.
      std::unique_ptr<Base> r(Base::create(&bo));
      RString text = r->storedText();
      benchmark::DoNotOptimize(text.length());
    }
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_CreateAndStoredText_RecordClasses)->Unit(benchmark::kMillisecond);

// The raw baseline: every line found with memchr, its name with memchr.
void BM_LineSplit_Memchr(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    size_t names = 0;
    for (const BaseObject& bo : c.objects) {
      const char* p = bo.rest().chars();
      const char* end = p + bo.rest().length();
      // A last line without a newline ends at end, and p = nl + 1 then passes end and stops the
      // loop; names sums the bytes before each '=', and lines without '=' add nothing.
      while (p < end) {
        const char* nl =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (nl == nullptr) nl = end;
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(nl - p)));
        if (eq != nullptr) names += static_cast<size_t>(eq - p);
        p = nl + 1;
      }
    }
    benchmark::DoNotOptimize(names);
  }
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_LineSplit_Memchr)->Unit(benchmark::kMillisecond);

void BM_Keys_RecordClasses(benchmark::State& state) {
  const Corpus& c = corpus();
  // One key map is shared by every record and every iteration rather than made per record.
  IndexKeyMap keys;
  for (auto _ : state) {
    for (const std::unique_ptr<Base>& r : c.records) {
      r->getKeys(keys);
      r->getUserKeys(keys);
      benchmark::DoNotOptimize(keys.count());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.records.size()));
}
BENCHMARK(BM_Keys_RecordClasses)->Unit(benchmark::kMillisecond);

void BM_Keys_BareIndexPrepValue(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const auto& pairs : c.keyValues) {
      for (const auto& p : pairs) {
        // Each attribute value gets its own empty key set, and the items counted below are
        // records, not pairs, so the rate compares directly with BM_Keys_RecordClasses.
        RStringSet keys;
        benchmark::DoNotOptimize(DbConst::IndexPrepValue(p.first, p.second, keys));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.records.size()));
}
BENCHMARK(BM_Keys_BareIndexPrepValue)->Unit(benchmark::kMillisecond);

}  // namespace
