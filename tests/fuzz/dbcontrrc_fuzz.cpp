// The suite configuration file, written from the input into the scratch
// directory and read as the servers read it.
//
// DbContrRC with a recording handler: the calls follow the file's lines as
// common/db.contr.rc/dbcontrrc.h describes them (comments as read, one call
// per logical line at its last physical line, continuation and the end of
// file as the reader has them); scopes and variables are upper-cased and
// values trimmed. With tracing on, no trace of a physical line shows bytes
// of the value of a line that names a password. Every value also goes
// through the connection-rule parsers of MAIN::TCP.
//
// ZRConfigurationRegistry::load of the same file: it fails exactly when the
// reader reported an error; saved and loaded again, a registry whose names
// are plain words keeps its entries (a line without section comes back
// under MAIN, possibly with that section's type), and from then on saving
// and loading changes nothing. Loading with normalisation and building the
// storage clauses must not fail either.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/db.contr.rc/configmigration.h"
#include "common/db.contr.rc/configregistry.h"
#include "common/db.contr.rc/dbcontrrc.h"
#include "common/db.contr.rc/dbcontrutils.h"
#include "common/utils/zrassert.h"
#include "kit/fuzzkit.h"

namespace {

const char kHome[] = "/zr-fuzz/home";
const char kHidden[] = "********";

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// One handler call: 'c' comment, 'l' a logical line (set_, or its error),
// 'e' the end of file inside a continued line.
struct Call {
  char kind;
  int line;
  std::string text;  // the comment
  bool operator==(const Call& o) const {
    return kind == o.kind && line == o.line && text == o.text;
  }
};

class Recorder : public DbContrRC {
 public:
  bool set_(const RString& scope, const RString& variable, const RString& parameter,
            const RString& value, int line) override {
    calls.push_back({'l', line, ""});
    sets.push_back({str(scope), str(variable), str(parameter), str(value)});
    return true;
  }
  void error(const RString& message, int line) override {
    calls.push_back({str(message) == "unexpected end of file" ? 'e' : 'l', line, ""});
    ++errors;
  }
  void comment(const RString& text, int line) override { calls.push_back({'c', line, str(text)}); }

  struct Set {
    std::string scope, variable, parameter, value;
  };
  std::vector<Call> calls;
  std::vector<Set> sets;
  int errors = 0;
};

// A logical line and the physical lines it was made of.
struct Logical {
  std::string text;
  std::vector<int> lines;       // physical line numbers
  std::vector<size_t> offsets;  // where each one's segment starts in text
  std::vector<std::string> physical;
};

bool isComment(const std::string& line) {
  size_t p = 0;
  while (p < line.size() && isBlank(line[p])) ++p;
  return p < line.size() && line[p] == '#';
}

// The position of the first backslash when only blanks follow it.
long continuation(const std::string& line) {
  const size_t b = line.find('\\');
  if (b == std::string::npos) return -1;
  for (size_t i = b + 1; i < line.size(); ++i)
    if (!isBlank(line[i])) return -1;
  return static_cast<long>(b);
}

// The calls the reader makes on this text, and its logical lines. A last
// line without line feed is read at the end of the stream: a line pending
// from before it is reported unfinished at that point.
std::vector<Call> expectedCalls(const std::string& file, std::vector<Logical>& logical) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = file.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(file.substr(from, nl - from));
  const bool lastAtEnd = from < file.size();
  if (lastAtEnd) lines.push_back(file.substr(from));

  std::vector<Call> calls;
  Logical pending;
  bool eofReported = false;
  int counter = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (lastAtEnd && i + 1 == lines.size() && !pending.text.empty() && !eofReported) {
      calls.push_back({'e', counter, ""});
      eofReported = true;
    }
    ++counter;
    if (isComment(line)) {
      calls.push_back({'c', counter, line});
      continue;
    }
    const long b = continuation(line);
    pending.lines.push_back(counter);
    pending.offsets.push_back(pending.text.size());
    pending.physical.push_back(line);
    if (b >= 0) {
      pending.text += line.substr(0, static_cast<size_t>(b));
      continue;
    }
    pending.text += line;
    logical.push_back(pending);
    pending = Logical();
    calls.push_back({'l', counter, ""});
  }
  if (!pending.text.empty() && !eofReported) calls.push_back({'e', counter, ""});
  return calls;
}

// Trace texts of the physical lines, by line number.
std::vector<std::pair<int, std::string>> lineTraces(const std::string& trace) {
  static const char kPrefix[] = "DbContrRC::parse(): line #";
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(trace);
  std::string t;
  while (std::getline(in, t)) {
    if (t.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
    const size_t is = t.find(" is: ");
    if (is == std::string::npos) __builtin_trap();
    out.emplace_back(std::atoi(t.c_str() + sizeof kPrefix - 1), t.substr(is + 5));
  }
  return out;
}

std::string cutAtNul(const std::string& s) { return s.substr(0, s.find('\0')); }

// A physical line of a password line may be traced as the hidden mark, or
// as its own text up to the "=" that starts the value and the mark.
void checkHidden(const std::vector<Logical>& logical,
                 const std::vector<std::pair<int, std::string>>& traces) {
  for (const Logical& l : logical) {
    const size_t eq = l.text.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = l.text.substr(0, eq);
    if (!DbContrUtils::isSecretKey(RString(name.data(), static_cast<int>(name.size())))) continue;
    for (size_t k = 0; k < l.lines.size(); ++k) {
      const std::string& line = l.physical[k];
      const size_t at = l.offsets[k];
      // This line's segment of the logical line: up to its backslash when it
      // is continued.
      const size_t segment = k + 1 < l.lines.size() ? l.offsets[k + 1] - at : line.size();
      // Value bytes of this physical line, apart from blanks.
      bool holdsValue = false;
      for (size_t i = 0; i < segment; ++i)
        if (at + i > eq && !isSpace(line[i])) holdsValue = true;
      if (!holdsValue) continue;
      for (const auto& t : traces) {
        if (t.first != l.lines[k]) continue;
        if (t.second == kHidden) continue;
        const size_t own = line.find('=');
        if (own != std::string::npos && at + own == eq &&
            t.second == cutAtNul(line.substr(0, own + 1) + " " + kHidden))
          continue;
        __builtin_trap();  // the value is shown
      }
    }
  }
}

struct Entry {
  int32_t type;
  std::string section, key, parameter, value, line;
};

std::vector<Entry> entriesOf(const ZRConfigurationRegistry& r) {
  std::vector<Entry> out;
  for (ConfigurationEntry* e = r.first(); e; e = r.next(e))
    out.push_back({e->type(), str(e->section()), str(e->key()), str(e->parameter()),
                   str(e->valueText()), str(e->lineText())});
  return out;
}

bool plainWord(const std::string& s, bool emptyOk) {
  if (s.empty()) return emptyOk;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Saves r to path and loads it into a fresh registry; the outcome of the
// load.
bool saveAndLoad(const ZRConfigurationRegistry& r, const std::string& path, bool substitute,
                 ZRConfigurationRegistry& into) {
  if (!r.save(path.c_str())) __builtin_trap();
  return into.load(path.c_str(), false, substitute);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("HOME", kHome, 1);
  DbContrRC::forgetHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const bool substitute = (mode & 1) != 0;
  const bool traced = (mode & 2) != 0;
  const std::string file = in.rest();
  const std::string dir = zrfuzz::freshDir("dbcontrrc");
  const std::string path = dir + "/.db.contr.rc";
  if (!zrfuzz::writeFile(path, file.data(), file.size())) __builtin_trap();

  // The reader, on the file as a stream; its trace caught in memory.
  Recorder rec;
  std::string trace;
  {
    std::ifstream stream(path, std::ios::binary);
    char* buf = nullptr;
    size_t len = 0;
    FILE* memory = traced ? open_memstream(&buf, &len) : nullptr;
    FILE* saved = stderr;
    if (memory) {
      stderr = memory;
      verbose_flag = 1;
    }
    rec.parse(stream, substitute);
    verbose_flag = 0;
    stderr = saved;
    if (memory) {
      std::fclose(memory);
      trace.assign(buf, len);
      std::free(buf);
    }
  }

  std::vector<Logical> logical;
  if (!(rec.calls == expectedCalls(file, logical))) __builtin_trap();
  for (const Recorder::Set& s : rec.sets) {
    for (char c : cutAtNul(s.scope))
      if (c >= 'a' && c <= 'z') __builtin_trap();
    if (s.scope != "ENVIRONMENT") {
      for (char c : cutAtNul(s.variable))
        if (c >= 'a' && c <= 'z') __builtin_trap();
    }
    if (!s.value.empty() && (isSpace(s.value.front()) || isSpace(s.value.back()))) __builtin_trap();
    if (!s.variable.empty() && isSpace(s.variable.back())) __builtin_trap();
    if (substitute && s.value.find("$HOME") != std::string::npos) __builtin_trap();

    const RString value(s.value.data(), static_cast<int>(s.value.size()));
    RString host;
    int port;
    INETAddress address;
    TCPMatch match;
    DbContrUtils::TCP::isTCP(value, host, port);
    DbContrUtils::TCP::isTCP(value, address);
    DbContrUtils::TCP::isTCPMatch(value, match);
    DbContrUtils::TCP::isSOCKS4(value, address, match);
    DbContrUtils::TCP::isDIRECT(value);
    DbContrUtils::TCP::isDIRECT_match(value, match);
    DbContrUtils::TCP::isDENY(value, match);
  }
  if (traced) checkHidden(logical, lineTraces(trace));

  // The registry.
  ZRConfigurationRegistry first;
  if (first.load(path.c_str(), false, substitute) != (rec.errors == 0)) __builtin_trap();
  const std::vector<Entry> e1 = entriesOf(first);
  bool plain = true;
  for (const Entry& e : e1) {
    if (e.type != kConfigRawLine &&
        (!plainWord(e.section, true) || !plainWord(e.key, false) || !plainWord(e.parameter, true)))
      plain = false;
  }
  ZRConfigurationRegistry second;
  if (!saveAndLoad(first, dir + "/saved1", substitute, second) && plain) __builtin_trap();
  const std::vector<Entry> e2 = entriesOf(second);
  if (plain) {
    if (e1.size() != e2.size()) __builtin_trap();
    for (size_t i = 0; i < e1.size(); ++i) {
      const Entry& a = e1[i];
      const Entry& b = e2[i];
      if (a.type == kConfigRawLine) {
        if (b.type != kConfigRawLine || a.line != b.line) __builtin_trap();
        continue;
      }
      const RString key(a.key.data(), static_cast<int>(a.key.size()));
      const RString parameter(a.parameter.data(), static_cast<int>(a.parameter.size()));
      const bool retyped = a.section.empty() && SetupParameter::getType("MAIN", key, parameter) !=
                                                    SetupParameter::getType("", key, parameter);
      if (b.section != (a.section.empty() ? "MAIN" : a.section) || b.key != a.key ||
          b.parameter != a.parameter || (!retyped && (b.type != a.type || b.value != a.value)))
        __builtin_trap();
    }
  }
  if (plain) {
    ZRConfigurationRegistry third;
    ZRConfigurationRegistry fourth;
    if (!saveAndLoad(second, dir + "/saved2", substitute, third) ||
        !saveAndLoad(third, dir + "/saved3", substitute, fourth))
      __builtin_trap();
    if (readFile(dir + "/saved2") != readFile(dir + "/saved3")) __builtin_trap();
  }

  // Normalisation of an older file, and the storage clauses built from it.
  ZRConfigurationRegistry normalized;
  normalized.load(path.c_str(), true, substitute);
  static const char* const kObjects[] = {"ZROBJECTSOUP", "ZRDOCUMENTREPOSITORY", "ZRLOBSEGMENT"};
  static const char* const kKinds[] = {"table", "index", "lob"};
  for (const char* object : kObjects)
    for (const char* kind : kKinds)
      ZRConfigurationMigration::getSQLString(normalized, object, kind);
  ZRConfigurationRegistry reread;
  saveAndLoad(normalized, dir + "/normalized", substitute, reread);
  return 0;
}
