// Object-array sorting against its floor, in one run.
//
// BM_ObjectSortVsIndexSort/<objects>/<order>: ZR_Private_ObjectField::sort
// of 10^3, 10^4 and 10^5 objects of 20 attributes (several values for
// "Title" and "Keyword") with the orders "#T", "-ST" and
// "(Title:E:de;%lang)", the languages en and fr and the server's built-in
// type table, against building the same main keys and sorting an array of
// indexes by them with std::sort. Each batch starts from the same unsorted
// array (its copy is made outside the timed part). ratio is the sort's CPU
// time over the floor's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/cplusplus/private/objectarray_private.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

const char* const kOrders[] = {"#T", "-ST", "(Title:E:de;%lang)"};

// Builds a word of len letters, each drawn as rng() % 52; kLetters holds exactly 52 letters before
// its terminating NUL, so every index lands on a letter.
std::string word(std::mt19937& rng, int len) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string w;
  for (int i = 0; i < len; ++i) w += kLetters[rng() % 52];
  return w;
}

// Decimal text of a value in [0, below), e.g. below 1000 gives "0" to "999".
std::string number(std::mt19937& rng, uint32_t below) { return std::to_string(rng() % below); }

// Years run 1990 to 2019, months 1 to 12 and days only 1 to 28, so every generated date exists in
// every month; the 19-character result plus NUL fits the 32-byte buffer.
std::string time(std::mt19937& rng) {
  auto r = [&rng](uint32_t below) { return static_cast<unsigned>(rng() % below); };
  char t[32];
  std::snprintf(t, sizeof t, "%04u/%02u/%02u %02u:%02u:%02u", 1990 + r(30), 1 + r(12), 1 + r(28),
                r(24), r(60), r(60));
  return t;
}

// One record of 20 attributes.
std::string record(std::mt19937& rng) {
  // Each Title line draws its language independently from these four, while the sort is given only
  // en and fr, so many titles carry a language the sort was not asked for.
  static const char* const kLanguages[] = {"en", "de", "fr", "it"};
  std::string r;
  auto line = [&r](const std::string& name, const std::string& value) {
    r += name + "=" + value + "\n";
  };
  // Two Title and two Keyword lines give the record attributes with several values; the rng calls
  // happen in a fixed order, so one seed always yields the same record texts.
  line("Title", std::string(kLanguages[rng() % 4]) + ":" + word(rng, 12));
  line("Title", std::string(kLanguages[rng() % 4]) + ":" + word(rng, 10));
  line("Name", word(rng, 8));
  line("Author", word(rng, 6));
  line("TimeCreated", time(rng));
  line("TimeModified", time(rng));
  line("TimeOpen", time(rng));
  line("Sequence", number(rng, 1000));
  line("Score", number(rng, 100000));
  line("DocumentType", rng() % 2 ? "text" : "Image");
  line("MimeType", "text/plain");
  line("Keyword", word(rng, 7));
  line("Keyword", word(rng, 7));
  line("Path", "/" + word(rng, 5) + "/" + word(rng, 6));
  line("Host", word(rng, 9));
  line("Rights", "R:a;W:a");
  line("Hint", word(rng, 4));
  line("GOid", "0x" + number(rng, 99999999) + " 0x" + number(rng, 99999999));
  line("Description", word(rng, 20));
  line("Language", kLanguages[rng() % 4]);
  line("Size", number(rng, 1000000));
  line("Subdocs", number(rng, 50));
  return r;
}

// The type table maps attribute names to type names; the sort receives it through setTypeInfo and
// the floor reads it back through params.typeInfo(), so both sides build keys from the same table.
AttributeList builtInTypes() {
  AttributeList t;
  t.addValue("Title", "LangKeyword");
  t.addValue("Keyword", "LangKeyword");
  t.addValue("TimeCreated", "Time");
  t.addValue("TimeModified", "Time");
  t.addValue("Name", "NameKey");
  t.addValue("TimeOpen", "Time");
  t.addValue("TimeExpire", "Time");
  t.addValue("Sequence", "Integer");
  t.addValue("ZR_Version", "Float");
  t.addValue("ZR_BirthTimeCreated", "Time");
  return t;
}

void BM_ObjectSortVsIndexSort(benchmark::State& state) {
  // In smoke mode every run sorts 50 objects, whatever range(0) asks for.
  const int32_t n = static_cast<int32_t>(zrbench::smoke() ? 50 : state.range(0));
  const RString order = kOrders[state.range(1)];
  state.SetLabel(kOrders[state.range(1)]);

  // A fixed seed gives every argument pair the same unsorted input, and both sides copy the same
  // pristine array.
  std::mt19937 rng(57);
  ZR_Private_ObjectField pristine;
  for (int32_t i = 0; i < n; ++i)
    pristine.objects().append(SortedObject(RString(record(rng).c_str())));
  ZR_Private_SortParams params;
  params.setSortOrder(order, true);
  RStringArray languages;
  languages.append("en");
  languages.append("fr");
  params.setLanguages(languages, true);
  params.setTypeInfo(builtInTypes(), true);

  // The copy is made before t0, so only field.sort is timed; the side fails if sort returns false
  // or the object count changes.
  auto sortSide = [&](zrbench::Clock& took) {
    ZR_Private_ObjectField field = pristine;  // outside the timed part
    const zrbench::Clock t0 = zrbench::Clock::now();
    const bool ok = field.sort(params);
    took = zrbench::Clock::now().since(t0);
    return ok && field.objects().count() == n;
  };
  // The floor times both key building and sorting: each object's MainKey is computed with the same
  // order, languages and type table, its key() is copied into a vector, and an array of indexes is
  // sorted by RString less-than on those keys.
  auto floorSide = [&](zrbench::Clock& took) {
    ZR_Private_ObjectField field = pristine;
    RArray<SortedObject>& objects = field.objects();
    const zrbench::Clock t0 = zrbench::Clock::now();
    std::vector<RString> keys(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      objects[i].MainKey(order, languages, params.typeInfo());
      keys[static_cast<size_t>(i)] = objects[i].key();
    }
    std::vector<int32_t> index(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) index[static_cast<size_t>(i)] = i;
    std::sort(index.begin(), index.end(), [&keys](int32_t a, int32_t b) {
      return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)];
    });
    took = zrbench::Clock::now().since(t0);
    return static_cast<int32_t>(index.size()) == n;
  };
  // Each side reports its own duration through took, which is why the benchmark is registered with
  // UseManualTime.
  zrbench::interleaved(state, "sort", n, sortSide, floorSide);
}

}  // namespace

// ArgsProduct gives 3 sizes times 3 orders, so 9 runs.
BENCHMARK(BM_ObjectSortVsIndexSort)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<1>);
