// The link editor's search for a three-word selection in a 1 MB document,
// side by side (zrbench::interleaved):
//   - as plain text, against GNU grep ("grep -z -o -b -G", C locale) with
//     the same pattern over the same bytes in a file; grep's side is the CPU
//     time of its process (wait4), its output drained through a pipe so that
//     it cannot stop at the first match;
//   - the same document searched as HTML against the plain search.
// The document is words with the selection every few hundred bytes, some
// of its occurrences split by "&nbsp;", a line feed or markup, and B tags
// around words. The ratio counter is link editor / baseline in CPU time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/server/linkeditor.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

const char kSelection[] =
    "Gr\xfc\xdf"
    "e an alle";

std::string document(size_t bytes) {
  static const char* const words[] = {"lorem",
                                      "ipsum",
                                      "<B>dolor</B>",
                                      "sit",
                                      "amet",
                                      "Gr\xfc\xdf"
                                      "e",
                                      "an",
                                      "alle",
                                      "&amp;",
                                      "consectetur"};
  static const char* const selections[] = {
      "Gr\xfc\xdf"
      "e an alle",
      "Gr&uuml;&szlig;e an&nbsp;alle",
      "Gr\xfc\xdf"
      "e\nan  alle"};
  std::string doc;
  uint32_t x = 2463534242u;
  size_t n = 0;
  while (doc.size() < bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    doc += words[x % (sizeof words / sizeof *words)];
    doc += (x >> 8) % 7 == 0 ? "\n" : " ";
    if (++n % 40 == 0) doc += std::string(selections[(x >> 4) % 3]) + " ";
  }
  return doc;
}

RString rs(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

bool search(const std::string& doc, bool html, int32_t* found) {
  LinkEditor editor("", "");
  ObjIdArray starts, ends;
  if (!editor.parse(rs(doc), kSelection, starts, ends, html)) return false;
  *found = starts.count();
  return starts.count() > 0;
}

// grep over path with the pattern in patternPath; its CPU time into took.
bool grep(const std::string& path, const std::string& patternPath, zrbench::Clock& took,
          int32_t* found) {
  int out[2];
  if (pipe(out) != 0) return false;
  const zrbench::Clock t0 = zrbench::Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("LC_ALL", "C", 1);
    execlp("grep", "grep", "-z", "-o", "-b", "-G", "-f", patternPath.c_str(), path.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buffer[65536];
  int32_t zeros = 0;
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    for (ssize_t i = 0; i < n; ++i) zeros += buffer[i] == '\0';
  close(out[0]);
  int status = 0;
  rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  const zrbench::Clock wall = zrbench::Clock::now().since(t0);
  took.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  took.wall = wall.wall;
  *found = zeros;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_PlainSearchVsGrep(benchmark::State& state) {
  const std::string doc = document(static_cast<size_t>(zrbench::scaled(1000000, 8192)));
  char dir[] = "/tmp/zrbench-linkeditor-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const std::string path = std::string(dir) + "/doc", patternPath = std::string(dir) + "/pattern";
  // grep takes no line feed in a pattern; the text's line feeds are given
  // as blanks to both sides.
  std::string flat = doc;
  for (char& c : flat)
    if (c == '\n') c = ' ';
  std::string pattern = std::string(LinkEditor::searchPattern(kSelection).chars());
  const std::string cls = "[\t\n\r\f ]";
  pattern.replace(pattern.find(cls), cls.size(), "[\t\r\f ]");
  pattern.replace(pattern.find(cls), cls.size(), "[\t\r\f ]");
  FILE* f = std::fopen(path.c_str(), "wb");
  FILE* p = std::fopen(patternPath.c_str(), "wb");
  const bool written = f && p && std::fwrite(flat.data(), 1, flat.size(), f) == flat.size() &&
                       std::fwrite(pattern.data(), 1, pattern.size(), p) == pattern.size();
  if (f) std::fclose(f);
  if (p) std::fclose(p);
  int32_t ours = 0, theirs = 0;
  if (written) {
    zrbench::interleaved(
        state, "linkeditor", static_cast<int64_t>(flat.size()),
        zrbench::timed([&] { return search(flat, false, &ours); }),
        [&](zrbench::Clock& took) { return grep(path, patternPath, took, &theirs); });
    state.counters["matches"] = ours;
    if (ours != theirs) state.SkipWithError("grep found other matches");
  } else {
    state.SkipWithError("cannot write the document");
  }
  unlink(path.c_str());
  unlink(patternPath.c_str());
  rmdir(dir);
}

void BM_HtmlSearchVsPlain(benchmark::State& state) {
  const std::string doc = document(static_cast<size_t>(zrbench::scaled(1000000, 8192)));
  int32_t html = 0, plain = 0;
  zrbench::interleaved(state, "html", static_cast<int64_t>(doc.size()),
                       zrbench::timed([&] { return search(doc, true, &html); }),
                       zrbench::timed([&] { return search(doc, false, &plain); }));
  state.counters["matches"] = html;
}

BENCHMARK(BM_PlainSearchVsGrep)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);
BENCHMARK(BM_HtmlSearchVsPlain)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
