// Message resource files: the input is a language's text file and a second
// file it may include, compiled by a fresh ResourceFile in the scratch
// directory and read back through it and through MessageHandler.
//
// Includes are read relative to the working directory, which is made an
// empty scratch directory holding only the second file ("extra"); "/" in
// the input becomes "_", so that no include leaves it. The main file keeps
// at most 16 double quotes and "extra" at most 3 (one include per file), so
// that include chains stay linear in the input.
//
// Checks, for inputs without NUL: every statement of both files, read by
// the syntax of common/errorhandler/resourcefile.h (first definition wins,
// the marker record stays), gives its text and nothing else is found; the
// store counts what it stored; the handler expands each text as its header
// describes, falling back to English and then to its template. An invalid
// language from the input reaches no file. After compiling, the directory
// holds the text file and its database only.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/errorhandler/messagehandler.h"
#include "common/errorhandler/resourcefile.h"
#include "kit/fuzzkit.h"

namespace {

typedef std::pair<int32_t, int32_t> Key;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

size_t skipBlanks(const std::string& s, size_t pos) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  return pos;
}

// Sign, digits up to the first other character; false beyond 32 bits.
bool readNumber(const std::string& token, int32_t& out) {
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  int64_t v = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    v = v * 10 + (token[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// The statements of the text files as the header describes them.
class Model {
 public:
  Model(const std::string& main, const std::string& extra) : extra_(extra) {
    messages[Key(int32_t{ResourceFile::kClassNumber}, 1)] = "ResourceFile";
    file(main, 0);
  }

  std::map<Key, std::string> messages;
  int32_t stored = 0;

 private:
  void file(const std::string& text, int depth) {
    std::string pending;
    bool continuing = false;
    size_t from = 0;
    while (from < text.size()) {
      size_t nl = text.find('\n', from);
      if (nl == std::string::npos) nl = text.size();
      const std::string raw = text.substr(from, nl - from);
      from = nl + 1;
      const std::string line = raw.substr(skipBlanks(raw, 0));
      const bool continues = !line.empty() && line.back() == '\\';
      if (!continuing && (line.empty() || line[0] == '#')) continue;
      if (continues) {
        if (!continuing) pending.clear();
        pending += line.substr(0, line.size() - 1);
        continuing = true;
      } else if (continuing) {
        pending += line;
        continuing = false;
        statement(pending, depth);
      } else {
        statement(line, depth);
      }
    }
    if (continuing) statement(pending, depth);
  }

  static bool token(const std::string& s, size_t& pos, std::string& out) {
    pos = skipBlanks(s, pos);
    if (pos >= s.size()) return false;
    const size_t start = pos;
    while (pos < s.size() && !isBlank(s[pos])) ++pos;
    out = s.substr(start, pos - start);
    return true;
  }

  void statement(const std::string& s, int depth) {
    size_t pos = 0;
    std::string first, second;
    if (!token(s, pos, first)) return;
    if (first == "include") {
      if (depth >= ResourceFile::kMaxIncludeDepth) return;
      const size_t open = skipBlanks(s, pos);
      if (open >= s.size() || s[open] != '"') return;
      const size_t close = s.find('"', open + 1);
      if (close == std::string::npos) return;
      // Only "extra" exists in the working directory.
      if (s.substr(open + 1, close - open - 1) == "extra") file(extra_, depth + 1);
      return;
    }
    int32_t source = 0, code = 0;
    if (!readNumber(first, source) || source == 0) return;
    if (!token(s, pos, second) || !readNumber(second, code) || code == 0) return;
    if (messages.emplace(Key(source, code), s.substr(skipBlanks(s, pos))).second) ++stored;
  }

  std::string extra_;
};

std::string number(int32_t v) { return std::to_string(v); }

// The substitution codes of messagehandler.h.
std::string expand(const std::string& text, const Reason& r) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      i += 2;
    } else if (c == '%') {
      if (i + 1 == text.size()) break;
      switch (text[i + 1]) {
        case 'c':
          out += number(r.source);
          break;
        case 'r':
          out += number(r.code);
          break;
        case 'n':
          out += str(r.sourcename);
          break;
        case 'q':
          out += str(r.quote);
          break;
        case 'f':
          out += str(r.file);
          break;
        case 'l':
          out += number(r.line);
          break;
        case 'x':
          out += number(r.xpos);
          break;
        case 'y':
          out += number(r.ypos);
          break;
        case 'z':
          out += number(r.zpos);
          break;
        case '.':
          out += '\n';
          break;
        default:
          break;
      }
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// "/" made "_"; double quotes beyond the first keep become "'".
std::string tamed(std::string s, int keepQuotes) {
  for (char& c : s) {
    if (c == '/') c = '_';
    if (c == '"' && keepQuotes-- <= 0) c = '\'';
  }
  return s;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

std::string g_home;  // the working directory to go back to

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) __builtin_trap();
  g_home = buf;
  return 0;
}

namespace {

void runOne(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const std::string invalid = in.bytes(mode >> 6);
  const size_t mainLength = in.word() % 4096;
  Reason reason;
  reason.source = static_cast<int32_t>(in.word());
  reason.code = static_cast<int32_t>(in.word());
  reason.line = static_cast<int32_t>(in.word());
  reason.xpos = static_cast<int32_t>(in.word());
  reason.sourcename = RString(in.bytes(in.byte() % 16).c_str());
  reason.quote = RString(in.bytes(in.byte() % 16).c_str());
  reason.file = RString(in.bytes(in.byte() % 16).c_str());
  const std::string main = tamed(in.bytes(mainLength), 16);
  const std::string extra = tamed(in.rest(), 3);

  // The language asked for and the one whose file is written.
  static const char* const kLanguages[] = {"en", "de", "fra"};
  const bool invalidLanguage = (mode & 3) == 3;
  const std::string language = invalidLanguage ? invalid : kLanguages[mode & 3];
  const std::string fileLanguage = invalidLanguage ? "en" : language;

  const std::string dir = zrfuzz::freshDir("resources");
  const std::string cwd = zrfuzz::freshDir("working");
  const std::string text = dir + "/zrresource." + fileLanguage;
  if (!zrfuzz::writeFile(text, main.data(), main.size()) ||
      !zrfuzz::writeFile(cwd + "/extra", extra.data(), extra.size()))
    __builtin_trap();

  ResourceFile* store = new ResourceFile;
  store->setDirectory(dir.c_str());
  ResourceFile::setInstance(store);
  const RString lang(language.data(), static_cast<int>(language.size()));

  if (chdir(cwd.c_str()) != 0) __builtin_trap();
  const RString marker =
      store->getmessage(int32_t{ResourceFile::kClassNumber}, 1, fileLanguage.c_str());
  MessageHandler handler;
  const std::string got = str(handler.getMessage(reason, lang));
  if (chdir(g_home.c_str()) != 0) __builtin_trap();

  if (str(marker) != "ResourceFile") __builtin_trap();
  const std::set<std::string> names = namesIn(dir);
  const std::set<std::string> want = {"zrresource." + fileLanguage,
                                      "zrresource." + fileLanguage + ".db"};
  if (names != want) __builtin_trap();

  if (main.find('\0') != std::string::npos || extra.find('\0') != std::string::npos) return;
  const Model model(main, extra);
  const ResourceEntry* entry = store->entry(fileLanguage.c_str());
  if (entry == nullptr || entry->count != model.stored) __builtin_trap();
  for (const auto& m : model.messages) {
    const RString t = store->getmessage(m.first.first, m.first.second, fileLanguage.c_str());
    if (str(t) != m.second) __builtin_trap();
  }
  // The handler: the text in the language asked for, else the English one,
  // else the template, expanded.
  const Key asked(reason.source, reason.code);
  const auto found = model.messages.find(asked);
  const std::string source = found == model.messages.end() || found->second.empty()
                                 ? MessageHandler::builtInTemplate()
                                 : found->second;
  if (got != expand(source, reason) || str(handler.lastMessage()) != got) __builtin_trap();
  for (const auto& m : model.messages) {
    Reason r = reason;
    r.setSource(m.first.first).setCode(m.first.second);
    const std::string t = m.second.empty() ? MessageHandler::builtInTemplate() : m.second;
    if (str(handler.getMessage(r, lang)) != expand(t, r)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Parse errors and missing languages are reported on std::cerr: kept
  // quiet here.
  std::streambuf* err = std::cerr.rdbuf(nullptr);
  runOne(data, size);
  std::cerr.rdbuf(err);
  std::cerr.clear();
  // The store keeps its databases open for its life: closed with it here,
  // as a program's end would.
  ResourceFile::setInstance(nullptr);
  return 0;
}
