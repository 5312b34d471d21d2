// RString against std::string: copy, compare, find, substr and folding.
//
// Each pair of benchmarks does the same work with both types, so the ratio of
// their times is the figure to read. Folding runs over about 1 MB of Latin-1
// text and reports bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/utils/str.h"

namespace {

// A 64-byte text (longer than any small-string buffer).
const char kText64[] = "The quick brown fox jumps over the lazy dog; 0123456789 abcdefgh";
static_assert(sizeof kText64 == 65, "64 characters");

// ---------------------------------------------------------------------------
// Copy

void BM_Copy_RString(benchmark::State& state) {
  RString s(kText64);
  for (auto _ : state) {
    RString c(s);
    benchmark::DoNotOptimize(c.chars());
  }
}
BENCHMARK(BM_Copy_RString);

void BM_Copy_StdString(benchmark::State& state) {
  std::string s(kText64);
  for (auto _ : state) {
    std::string c(s);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_Copy_StdString);

// ---------------------------------------------------------------------------
// Compare: equal strings of 64 bytes in different representations

void BM_CompareEqual_RString(benchmark::State& state) {
  RString a(kText64);
  RString b(kText64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    bool eq = a == b;
    benchmark::DoNotOptimize(eq);
  }
}
BENCHMARK(BM_CompareEqual_RString);

void BM_CompareEqual_StdString(benchmark::State& state) {
  std::string a(kText64);
  std::string b(kText64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    bool eq = a == b;
    benchmark::DoNotOptimize(eq);
  }
}
BENCHMARK(BM_CompareEqual_StdString);

void BM_CompareLess_RString(benchmark::State& state) {
  RString a(kText64);
  RString b(kText64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    bool lt = a < b;
    benchmark::DoNotOptimize(lt);
  }
}
BENCHMARK(BM_CompareLess_RString);

void BM_CompareLess_StdString(benchmark::State& state) {
  std::string a(kText64);
  std::string b(kText64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    bool lt = a < b;
    benchmark::DoNotOptimize(lt);
  }
}
BENCHMARK(BM_CompareLess_StdString);

// ---------------------------------------------------------------------------
// Find a substring: a 4 KB text of words, the pattern near its end

std::string makeHaystack() {
  std::string text;
  while (text.size() < 4096) text += "host=alpha port=8080 path=/index.html user=guest ";
  text += "Content-Type: text/html";
  return text;
}

void BM_Find_RString(benchmark::State& state) {
  std::string h = makeHaystack();
  RString text(h.c_str());
  RString pattern("Content-Type:");
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    int end = text.index(pattern);
    benchmark::DoNotOptimize(end);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(h.size()));
}
BENCHMARK(BM_Find_RString);

void BM_Find_StdString(benchmark::State& state) {
  std::string text = makeHaystack();
  std::string pattern("Content-Type:");
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    size_t at = text.find(pattern);
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Find_StdString);

// ---------------------------------------------------------------------------
// Substring: 32 characters out of the 64-byte text

void BM_Substr_RString(benchmark::State& state) {
  RString s(kText64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    RString sub = s.substr(10, 41);  // inclusive: 32 characters
    benchmark::DoNotOptimize(sub.chars());
  }
}
BENCHMARK(BM_Substr_RString);

void BM_Substr_StdString(benchmark::State& state) {
  std::string s(kText64);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    std::string sub = s.substr(10, 32);
    benchmark::DoNotOptimize(sub.data());
  }
}
BENCHMARK(BM_Substr_StdString);

// ---------------------------------------------------------------------------
// Folding about 1 MB of Latin-1 text

// Deterministic text: words (some with Latin-1 letters and capitals),
// punctuation, line ends and now and then an entity.
std::string makeLatin1Text() {
  static const char* const kWords[] = {
      "the",
      "Quick",
      "brown",
      "fox",
      "M\xfcller",
      "Stra\xdf"
      "e",
      "\xdc"
      "ber",
      "caf\xe9",
      "na\xefve",
      "\xc5sa",
      "se\xf1or",
      "jumps",
      "over",
      "LAZY",
      "dog",
      "Gr\xf6\xdf"
      "e",
      "\xe9t\xe9",
      "Data",
      "server",
      "session",
      "document",
      "K\xf6ln",
      "Z\xfcrich",
      "fa\xe7"
      "ade",
      "index",
      "value",
      "configuration",
      "Ma\xdf",
      "\xe4rger",
      "sm\xf6rg\xe5sbord",
  };
  const int kCount = static_cast<int>(sizeof kWords / sizeof kWords[0]);
  std::string text;
  uint32_t seed = 12345;
  size_t lineStart = 0;
  while (text.size() < 1000000) {
    seed = seed * 1103515245u + 12345u;
    uint32_t r = seed >> 16;
    text += kWords[r % kCount];
    if (r % 97 == 0) text += " &amp;";
    if (r % 89 == 0) text += " &eacute;t&eacute;";
    if (r % 7 == 0) text += ',';
    if (text.size() - lineStart > 70) {
      text += '\n';
      lineStart = text.size();
    } else {
      text += ' ';
    }
  }
  return text;
}

const std::string& latin1Text() {
  static const std::string text = makeLatin1Text();
  return text;
}

// The same amount of plain ASCII text (mixed case, no Latin-1 letters).
const std::string& asciiText() {
  static const std::string text = [] {
    static const char* const kWords[] = {
        "the",  "Quick", "brown", "fox",    "Mueller", "Strasse",  "jumps", "over",
        "LAZY", "dog",   "Data",  "server", "session", "document", "index", "value"};
    std::string t;
    uint32_t seed = 777;
    while (t.size() < 1000000) {
      seed = seed * 1103515245u + 12345u;
      t += kWords[(seed >> 16) % 16];
      t += (seed >> 16) % 11 == 0 ? '\n' : ' ';
    }
    return t;
  }();
  return text;
}

const std::string& foldText(const benchmark::State& state) {
  return state.range(0) == 0 ? latin1Text() : asciiText();
}

void BM_Fold_RString(benchmark::State& state) {
  const std::string& text = foldText(state);
  RString source(text.c_str());
  for (auto _ : state) {
    RString s(source);  // one count; foldToAscii builds the new text
    s.foldToAscii();
    benchmark::DoNotOptimize(s.chars());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
// Argument 0: the Latin-1 text; 1: the ASCII text.
BENCHMARK(BM_Fold_RString)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same character folding (no entities) with a 256-entry table of at most
// two output bytes per input byte, written straight into a std::string.
struct FoldEntry {
  char bytes[2];
  uint8_t length;
};

struct StdFoldTable {
  FoldEntry entry[256];
  StdFoldTable() {
    for (int c = 0; c < 256; ++c) {
      FoldEntry& e = entry[c];
      e.bytes[0] = e.bytes[1] = 0;
      e.length = 0;
      if (c >= 32 && c <= 126) {
        e.bytes[0] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        e.length = 1;
      }
    }
    for (int i = 0; i < kEntityCount; ++i) {
      const EntityRow& row = kEntityTable[i];
      size_t n = std::strlen(row.fold);
      if (n == 0) continue;
      FoldEntry& e = entry[row.code];
      e.bytes[0] = row.fold[0];
      e.bytes[1] = n > 1 ? row.fold[1] : 0;
      e.length = static_cast<uint8_t>(n);
    }
  }
};

std::string stdFold(const std::string& in, const StdFoldTable& t) {
  std::string out;
  out.resize(in.size() * 2);
  char* o = &out[0];
  for (unsigned char c : in) {
    const FoldEntry& e = t.entry[c];
    o[0] = e.bytes[0];
    o[1] = e.bytes[1];
    o += e.length;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

void BM_Fold_StdStringTable(benchmark::State& state) {
  const std::string& text = foldText(state);
  static const StdFoldTable table;
  for (auto _ : state) {
    std::string s = stdFold(text, table);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Fold_StdStringTable)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The obvious std::string loop: one append per input character.
void BM_Fold_StdStringAppend(benchmark::State& state) {
  const std::string& text = foldText(state);
  static const StdFoldTable table;
  for (auto _ : state) {
    std::string s;
    for (unsigned char c : text) {
      const FoldEntry& e = table.entry[c];
      s.append(e.bytes, e.length);
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Fold_StdStringAppend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
