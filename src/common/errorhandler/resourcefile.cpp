/*
 * Keeps one message database per language, keyed by (source, code), and builds each one from a
 * text resource file when first needed. getmessage checks the language, calls load_db when the
 * language has no slot yet, and reads one record. load_db rebuilds the database through rebuild_
 * and parseFile_ when the text file is newer, then openForReading_ checks its marker record. Every
 * step after the slot lookup works on the entry that current_ points to, so getmessage and load_db
 * set current_ first. One mutex guards creating and replacing the store and each lookup.
 */
#include "common/errorhandler/resourcefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "common/utils/file.h"
#include "common/utils/nstring.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/errorhandler/resourcefile";

// The code under kClassNumber of the record that marks a database as written by this class.
const int32_t kMarkerCode = 1;
// Read and write for owner and group on created databases, further limited by the umask.
const int kFileMode = 0660;

// Created by instance(); replaced and deleted by setInstance.
ResourceFile* theStore = nullptr;

// A function-local static, so the lock exists before the first instance() call whatever the order
// of static initialisation.
ZRMutexLock& storeLock() {
  static ZRMutexLock lock;
  return lock;
}

// The 8-byte key: source, then code, each most significant byte first.
struct Key {
  // The byte order is fixed regardless of the host; for example, source 1 and code 258 give 00 00
  // 00 01 00 00 01 02. Negative values are stored as their unsigned bit patterns.
  Key(int32_t source, int32_t code) {
    uint32_t words[2] = {static_cast<uint32_t>(source), static_cast<uint32_t>(code)};
    for (int w = 0; w < 2; ++w)
      for (int i = 0; i < 4; ++i)
        bytes[w * 4 + i] = static_cast<unsigned char>(words[w] >> (24 - 8 * i));
    // dbt points into this object's own bytes, so the Key must outlive every call that uses
    // key.dbt.
    dbt.data = bytes;
    dbt.size = sizeof bytes;
  }
  unsigned char bytes[8];
  BSD_DBT dbt;
};

// Points at text's characters without copying them, and counts no terminating null, so stored
// records carry none.
BSD_DBT textDbt(const RString& text) {
  BSD_DBT d;
  d.data = const_cast<char*>(text.chars());
  d.size = static_cast<size_t>(text.length());
  return d;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int skipBlanks(const RString& s, int pos) {
  while (pos < s.length() && isBlank(s[pos])) ++pos;
  return pos;
}

// A decimal number with an optional sign; reading stops at the first
// character that is not a digit (no digits read as 0). False when the
// number does not fit 32 bits.
bool readNumber(const RString& token, int32_t& out) {
  int i = 0;
  bool negative = false;
  if (i < token.length() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  int64_t v = 0;
  for (; i < token.length() && token[i] >= '0' && token[i] <= '9'; ++i) {
    v = v * 10 + (token[i] - '0');
    // This bound lets "-2147483648" through, and the check after the loop rejects the same digits
    // without a sign. "12ab" reads as 12; "" reads as 0, which parseStatement_ refuses.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// True when a's modification time is earlier than b's.
bool olderThan(const FileStat& a, const FileStat& b) {
  const struct timespec& x = a.status().st_mtim;
  const struct timespec& y = b.status().st_mtim;
  // Nanoseconds decide only when the seconds are equal.
  return x.tv_sec < y.tv_sec || (x.tv_sec == y.tv_sec && x.tv_nsec < y.tv_nsec);
}

}  // namespace

ResourceFile::ResourceFile()
    : directory_(defaultDirectory()), baseName_(defaultBaseName()), language_(defaultLanguage()) {}

ResourceFile::~ResourceFile() {}

ResourceFile* ResourceFile::instance() {
  ZRMutexGuard g(storeLock());
  if (theStore == nullptr) theStore = new ResourceFile;
  return theStore;
}

// Unlike ErrorCollector::setInstance, this deletes the previous store, so pointers taken from
// instance() must not be kept across it. Passing the current store does nothing, so the installed
// store is never deleted.
void ResourceFile::setInstance(ResourceFile* store) {
  ZRMutexGuard g(storeLock());
  if (store == theStore) return;
  delete theStore;
  theStore = store;
}

// Two or three ASCII letters; "de_DE", for example, is refused before it can become part of a file
// name.
bool ResourceFile::validLanguage(const RString& language) {
  int n = language.length();
  if (n < 2 || n > 3) return false;
  for (int i = 0; i < n; ++i) {
    char c = language[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Null when the language has no slot yet; the pointer belongs to the slot.
const ResourceEntry* ResourceFile::entry(const RString& language) const {
  int32_t pos;
  return entries_.find(Slot(language), pos) ? entries_[pos].entry.ptr() : nullptr;
}

RString ResourceFile::getmessage(int32_t source, int32_t code, const RString& language) {
  ZRMutexGuard g(storeLock());
  language_ = language.length() > 0 ? language : RString(defaultLanguage());
  if (!validLanguage(language_)) {
    // Never part of a file name: answers as a language without a file.
    zr_tracef("ResourceFile::getmessage(): invalid language '%s'", language_.chars());
    return RString();
  }
  int32_t pos;
  // load_db inserts the slot before anything can fail, so a language whose database failed to load
  // is not retried. Later calls find the slot, see a state other than kLoaded, and return an empty
  // text.
  if (!entries_.find(Slot(language_), pos) && !load_db()) return RString();
  bool found = entries_.find(Slot(language_), pos);
  ZR_ASSERT(found,
            (RString("ResourceFile::getmessage(): DB loadedbut lang (") + language_ + ") not found")
                .chars(),
            kPath);
  current_ = entries_[pos].entry;
  if (current_->state != ResourceEntry::kLoaded) return RString();
  Key key(source, code);
  BSD_DBT data = {nullptr, 0};
  // A missing record gives an empty text, which MessageHandler::getMessage treats as no text and
  // falls back from.
  if (current_->db->get(key.dbt, data, 0) != 0) return RString();
  lastMessage_ = RString(static_cast<const char*>(data.data), static_cast<int>(data.size));
  return lastMessage_;
}

bool ResourceFile::load_db() {
  int32_t pos;
  ZR_ASSERT(!entries_.find(Slot(language_), pos),
            (RString("ResourceFile::load_db(") + language_ + "): already loaded!").chars(), kPath);
  current_ = new ResourceEntry;
  entries_.insert(Slot(language_, current_));

  // For example, directory "/opt/res", base name "msgs" and language "de" read "/opt/res/msgs.de"
  // and use "/opt/res/msgs.de.db".
  RString dir = directory_.length() > 0 ? directory_ : RString(defaultDirectory());
  RString text = dir + "/" + baseName_ + "." + language_;
  current_->dbPath = text + ".db";
  FileStat textStat, dbStat;
  // Without a text file, an existing database is used as it is.
  if (textStat.load(text)) {
    current_->textPath = text;
    // A database with the same modification time as the text file is kept.
    if (!dbStat.load(current_->dbPath) || olderThan(dbStat, textStat)) rebuild_();
  }
  // The database is checked again after a possible rebuild. If rebuild_ failed but an old database
  // remains, it is still opened, and openForReading_ can set the state to kLoaded.
  if (!dbStat.load(current_->dbPath)) {
    std::cerr << "\n"
              << className() << ": couldn't open dbfile: " << current_->dbPath << std::flush;
    current_->state = ResourceEntry::kUnusable;
    return false;
  }
  return openForReading_();
}

// Compiles the text file into a temporary database beside the real one and
// renames it over the real one once it is complete. On failure the old
// database, if any, stays as it was.
void ResourceFile::rebuild_() {
  // The process id in the name keeps two processes from writing the same temporary file; a stale
  // file of that name is removed first.
  RString tmp = current_->dbPath + "." + NString(static_cast<int>(getpid()), "%d") + ".tmp";
  ::unlink(tmp.chars());
  SmartPtr<BSD_Hash> db = new BSD_Hash;
  RString marker(className());
  // The marker is written first so that openForReading_ can recognise the database.
  Key key(kClassNumber, kMarkerCode);
  if (db->open(tmp.chars(), O_RDWR | O_CREAT, kFileMode, nullptr) != 0 ||
      db->putUnique(key.dbt, textDbt(marker)) != 0) {
    current_->state = ResourceEntry::kUnusable;
    if (db->isOpen()) db->close();
    ::unlink(tmp.chars());
    return;
  }
  // Parse errors are only reported; the database is installed with whatever statements were
  // accepted.
  parseFile_(*db, current_->textPath, 0);
  // The temporary file lies in the same directory, so rename replaces the database in one step.
  if (db->close() != 0 || ::rename(tmp.chars(), current_->dbPath.chars()) != 0) {
    std::perror((RString("ResourceFile: cannot install ") + current_->dbPath).chars());
    current_->state = ResourceEntry::kUnusable;
    ::unlink(tmp.chars());
  }
}

bool ResourceFile::openForReading_() {
  // Reuses the entry's handle when there is one, closing it before reopening.
  if (!current_->db.ok()) current_->db = new BSD_Hash;
  if (current_->db->isOpen()) current_->db->close();
  if (current_->db->open(current_->dbPath.chars(), O_RDONLY, kFileMode, nullptr) != 0) {
    current_->state = ResourceEntry::kUnusable;
    return false;
  }
  Key key(kClassNumber, kMarkerCode);
  BSD_DBT data = {nullptr, 0};
  // A database without the marker, or holding another class name, is dropped and its language
  // marked kUnusable.
  if (current_->db->get(key.dbt, data, 0) != 0 ||
      RString(static_cast<const char*>(data.data), static_cast<int>(data.size)) != className()) {
    current_->db = nullptr;
    current_->state = ResourceEntry::kUnusable;
    return false;
  }
  current_->state = ResourceEntry::kLoaded;
  return true;
}

bool ResourceFile::parseFile_(BSD_DB& db, const RString& path, int depth) {
  // An empty path returns false, so an include of "" counts as a parse error. A file that cannot
  // be opened returns true and adds nothing.
  if (path.length() == 0) return false;
  std::ifstream in(path.chars());
  if (!in.is_open()) return true;
  int32_t lineNo = 0;
  RString pending;  // the statement being continued
  bool continuing = false;
  auto statement = [&](const RString& s) {
    if (parseStatement_(db, s, depth)) return;
    // For a continued statement, the line number is that of the line where it ended.
    std::cerr << "\n"
              << className() << ": Parse error in file " << path << " in line " << lineNo << ": \""
              << s << "\"" << std::flush;
  };
  for (;;) {
    RString raw = RString::readLine(in, '\n');
    // last is set when the read reached the end of the file, so a final line without a line feed
    // is still processed.
    bool last = !in.good();
    if (last && raw.length() == 0) break;
    ++lineNo;
    RString line = raw.substrFrom(skipBlanks(raw, 0));
    int n = line.length();
    bool continues = n > 0 && line[n - 1] == '\\';
    // "#" lines and empty lines are skipped only between statements; inside a continuation they
    // are appended.
    if (!continuing && (n == 0 || line[0] == '#')) {
      // comment or empty line
    } else if (continues) {
      if (!continuing) pending = RString();
      // Drops the backslash but keeps the blanks before it; leading blanks of the next line are
      // already gone. For example, "1 5 Hello \" followed by "  world" gives "1 5 Hello world".
      pending += line.substr(0, n - 2);
      continuing = true;
    } else if (continuing) {
      pending += line;
      continuing = false;
      statement(pending);
    } else {
      statement(line);
    }
    if (last) break;
  }
  // A file that ends inside a continuation still has its last statement.
  if (continuing) statement(pending);
  return true;
}

bool ResourceFile::parseStatement_(BSD_DB& db, const RString& s, int depth) {
  DelimiterSet blanks;
  blanks.set(" \t", 2);
  int pos = 0;
  RString first;
  if (!s.nextToken(pos, blanks, first)) return false;
  // Nesting deeper than kMaxIncludeDepth counts as a parse error.
  if (first == "include") {
    if (depth >= kMaxIncludeDepth) return false;
    int open = skipBlanks(s, pos);
    if (open >= s.length() || s[open] != '"') return false;
    int close = s.index('"', open + 1);
    if (close < 0) return false;
    // The path between the first pair of double quotes is opened as given, so a relative path is
    // resolved against the working directory, not against the including file.
    return parseFile_(db, s.substr(open + 1, close - 1), depth + 1);
  }
  int32_t source = 0, code = 0;
  RString second;
  // Source and code must both be non-zero numbers.
  if (!readNumber(first, source) || source == 0) return false;
  if (!s.nextToken(pos, blanks, second) || !readNumber(second, code) || code == 0) return false;
  // The rest of the line after the blanks is the text, possibly empty, stored with its "%" codes
  // unexpanded.
  RString text = s.substrFrom(skipBlanks(s, pos));
  Key key(source, code);
  int rc = db.putUnique(key.dbt, textDbt(text));
  if (rc != 0) {
    std::cerr << "putUnique returned: " << rc << "; errno=" << db.error() << std::endl;
    return false;
  }
  // current_ must be the entry being rebuilt; its count covers the statements of included files
  // too.
  ++current_->count;
  return true;
}
