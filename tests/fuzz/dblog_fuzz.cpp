// The table-level log as a crash left it: read, walked newest first by
// recovery (through handlers of its own, as the engine's transaction log
// does) and printed both ways, then reopened for appending as at start-up.
// Every walk must visit exactly the whole records the file holds, in its
// order, each word as stored; appending cuts a torn tail and adds one whole
// record after the last whole one. Inputs beyond 32 KiB are skipped (1600
// records and more).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/fuzzkit.h"
#include "server/lumastore/storage/dblog.h"

namespace {

const size_t kMaxInput = 32 * 1024;

uint32_t wordAt(const std::string& bytes, size_t at) {
  return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a log file holds: its version and its whole records (header
// included), as words; readable is false when the log must refuse it.
struct Expected {
  bool readable = false;
  int32_t words = 0;
  std::vector<std::vector<uint32_t>> records;

  explicit Expected(const std::string& bytes) {
    if (bytes.size() < 4) return;
    const uint32_t version = wordAt(bytes, 0);
    if (version == 0 || version > 3) return;
    words = version == 3 ? 5 : 4;
    const size_t recordBytes = 4 * static_cast<size_t>(words);
    for (size_t at = 0; at + recordBytes <= bytes.size(); at += recordBytes) {
      std::vector<uint32_t> r(5, 0);
      for (int32_t i = 0; i < words; ++i)
        r[static_cast<size_t>(i)] = wordAt(bytes, at + 4 * static_cast<size_t>(i));
      records.push_back(r);
    }
    readable = !records.empty();
  }
};

FILE* nowhere() {
  static FILE* f = std::fopen("/dev/null", "w");
  return f;
}

// Records every record handed to the handlers, as the engine's log would
// act on them; the table level's own handlers print into nowhere.
class Walk : public DBLog {
 public:
  std::vector<std::vector<uint32_t>> seen;

 protected:
  void printDB() override {
    DBLog::printDB();
    keep_();
  }
  void printSV() override {
    DBLog::printSV();
    keep_();
  }
  int recoverDB() override {
    keep_();
    return 0;
  }
  int recoverSV() override {
    keep_();
    return 0;
  }

 private:
  void keep_() { seen.push_back(std::vector<uint32_t>(rec_, rec_ + kMaxWords)); }
};

bool handled(const std::vector<uint32_t>& record) {
  const uint32_t cls = record[0] & DBLog::kClassMask;
  return cls == DBLog::kClassDB || cls == DBLog::kClassSV;
}

void run(const std::string& input) {
  const std::string path = zrfuzz::freshDir("dblog") + "/db.log";
  if (!zrfuzz::writeFile(path, input.data(), input.size())) __builtin_trap();
  const Expected want(input);

  Walk log;
  log.setOutput(nowhere());
  if (log.readFrom(path.c_str()) != want.readable) __builtin_trap();
  if (!want.readable) return;
  if (log.version() != static_cast<int32_t>(want.records[0][0]) ||
      log.wordsPerRecord() != want.words)
    __builtin_trap();

  // Forwards: the records after the header whose class has handlers.
  std::vector<std::vector<uint32_t>> forwards;
  for (size_t i = 1; i < want.records.size(); ++i)
    if (handled(want.records[i])) forwards.push_back(want.records[i]);
  if (!log.print(false) || log.seen != forwards) __builtin_trap();
  log.seen.clear();
  std::vector<std::vector<uint32_t>> backwards(forwards.rbegin(), forwards.rend());
  if (!log.print(true) || log.seen != backwards) __builtin_trap();

  // Recovery: newest first, up to the first record of no known class.
  log.seen.clear();
  std::vector<std::vector<uint32_t>> undone;
  bool complete = true;
  for (size_t i = want.records.size() - 1; i >= 1; --i) {
    if (!handled(want.records[i])) {
      complete = false;
      break;
    }
    undone.push_back(want.records[i]);
  }
  if (log.recover() != complete || log.seen != undone) __builtin_trap();
  log.close();

  // Appending after recovery: the torn tail goes, one whole record follows.
  DBLog append;
  if (!append.logTo(path.c_str(), false)) __builtin_trap();
  const uint32_t args[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  if (append.log(DBLog::IHAT, args[0], args[1], args[2], args[3]) != 4 * want.words)
    __builtin_trap();
  append.close();
  const std::string after = contentOf(path);
  const size_t whole = want.records.size() * 4 * static_cast<size_t>(want.words);
  if (after.size() != whole + 4 * static_cast<size_t>(want.words) ||
      after.compare(0, whole, input, 0, whole) != 0)
    __builtin_trap();
  const std::vector<uint32_t> added = Expected(after).records.back();
  const std::vector<uint32_t> logged = {DBLog::kClassDB | DBLog::IHAT, args[0], args[1], args[2],
                                        want.words == 5 ? args[3] : 0};
  if (added != logged) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  run(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
