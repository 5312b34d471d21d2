// The key query tree against grep, in the same run: a filter of an "=" and
// a "~" term ("Author=user7||Title~<case-insensitive word>") examined over
// 10,000 records, against `grep -c` with the equivalent pattern over the
// same records written to one file (a process started per run, as a
// session would have to). The data are made so that no record matches
// both lines, so the two counts agree; a disagreement fails the run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/server/query.h"
#include "common/server/searchtools.h"
#include "kit/smoke.h"

extern char** environ;

namespace {

const int kRecords = zrbench::scaled(10000, 200);
const char* const kWords[] = {"annual", "Report", "minutes", "budget",  "REPORTING",
                              "plan",   "memo",   "draft",   "summary", "review"};

struct Corpus {
  std::vector<RString> records;
  std::string file;  // the records, one after the other
  int64_t bytes = 0;
  int32_t matches = 0;  // records the filter accepts
};

const Corpus& corpus() {
  static Corpus* c = [] {
    Corpus* c = new Corpus;
    std::mt19937 rng(3);
    for (int i = 0; i < kRecords; ++i) {
      const int author = static_cast<int>(rng() % 40);
      std::string title = "en:";
      for (int w = 0; w < 4; ++w) {
        const char* word = kWords[rng() % 10];
        // Records of user7 never carry the word, so no record matches twice.
        if (author == 7 && (word[0] == 'R' || word[0] == 'r')) word = "plan";
        title += std::string(w ? " " : "") + word;
      }
      char id[16];
      std::snprintf(id, sizeof id, "0x%08x", i + 1);
      std::string t =
          std::string("ObjectID=") + id + "\nType=Document\nDocumentType=text\nName=doc" +
          std::to_string(i) + "\nTitle=" + title + " " + std::to_string(i) + "\nKeyword=k" +
          std::to_string(rng() % 100) + "\nAuthor=user" + std::to_string(author) +
          "\nTimeCreated=2001/02/03 04:05:06\nPath=/a/b/" + std::to_string(rng()) + "\n";
      c->records.emplace_back(t.c_str());
      c->file += t;
      c->bytes += static_cast<int64_t>(t.size());
    }
    return c;
  }();
  return *c;
}

RString filterText() {
  return RString("Author=user7||Title~") + toCaseInsensitivePattern("report");
}

void BM_Examine_KeyQuery(benchmark::State& state) {
  const Corpus& c = corpus();
  std::unique_ptr<query> tree(parse_query(filterText()));
  int32_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (const RString& r : c.records) matched += tree->examine(r) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
  state.counters["matched"] = matched;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.records.size()));
  state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_Examine_KeyQuery)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);

// The baseline: grep -c over one file of the same records.
class RecordFile {
 public:
  RecordFile() {
    char name[] = "/tmp/zrbench-records-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    const std::string& bytes = corpus().file;
    ok_ = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    path_ = name;
  }
  ~RecordFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// Runs grep -c with the two patterns over the file; the count, or -1.
long grepCount(const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {"grep",           "-c",   "-e",
                        "^Author=user7$", "-e",   "^Title=.*[rR][eE][pP][oO][rR][tT].*$",
                        path.c_str(),     nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? std::strtol(text.c_str(), nullptr, 10)
                                                       : -1;
}

void BM_Examine_GrepBaseline(benchmark::State& state) {
  static RecordFile file;
  if (!file.ok()) {
    state.SkipWithError("cannot write the record file");
    return;
  }
  long count = 0;
  for (auto _ : state) {
    count = grepCount(file.path());
    if (count < 0) {
      state.SkipWithError("grep did not run");
      return;
    }
  }
  // The same answer as the key query tree, or the comparison means nothing.
  std::unique_ptr<query> tree(parse_query(filterText()));
  long matched = 0;
  for (const RString& r : corpus().records) matched += tree->examine(r) ? 1 : 0;
  if (matched != count) state.SkipWithError("grep and the key query disagree");
  state.counters["matched"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus().records.size()));
  state.SetBytesProcessed(state.iterations() * corpus().bytes);
}
BENCHMARK(BM_Examine_GrepBaseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(zrbench::minTime<2>);

}  // namespace
