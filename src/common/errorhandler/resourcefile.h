// ResourceFile: the process-wide store of message texts, compiled from one
// text file per user-interface language into a Berkeley DB hash file.
//
// Files, for directory D (default "."; an empty D reads as "."), base name B
// (default "zrresource") and language L (default "en"; two or three ASCII
// letters, anything else is treated as a language without a file):
//   D/B.L      the text file
//   D/B.L.db   the hash database compiled from it
// Database records: key 8 bytes, the source then the code, each a signed
// 32-bit number most significant byte first; value the text's bytes without
// NUL. The marker record (10001, 1) -> "ResourceFile" makes a database valid.
//
// Text file syntax, line by line (blanks and tabs lead a line freely):
//   # comment            (also empty lines)
//   <source> <code> text  both decimal, non-zero, optional sign
//   include "file"       parsed into the same database, relative to the
//                        working directory; nested at most kMaxIncludeDepth
//   a line ending in "\" continues on the next line (joined without the
//   backslash and without the next line's indentation)
// A faulty statement is reported on standard error with its file and line
// and skipped; of two statements with one key the first wins.
//
// A language is loaded on its first request: the database is compiled when
// it is missing or older than the text file, then opened read-only and kept
// open for the life of the store. Compilation writes a temporary file beside
// the database and renames it over the database only when it is complete,
// so a reader never sees a half-built database. A language that failed to
// load answers empty texts without trying again.
//
// Ownership: instance() creates the store on first use; setInstance()
// installs another and deletes the previous one. The store owns its entries
// and their open databases. One thread; the lock only marks the discipline.
#ifndef ZR_COMMON_ERRORHANDLER_RESOURCEFILE_H
#define ZR_COMMON_ERRORHANDLER_RESOURCEFILE_H

#include <cstdint>

#include "common/bsd-db/bsd-db.h"
#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

// One language of the store.
class ResourceEntry : public virtual RefCounted {
 public:
  enum State { kUnusable = 0, kLoading = 1, kLoaded = 2 };

  SmartPtr<BSD_Hash> db;  // open read-only while kLoaded
  int32_t state = kLoading;
  RString textPath;  // empty when the text file did not exist
  RString dbPath;
  int32_t count = 0;  // messages stored by this process's compilation
};

typedef SmartPtr<ResourceEntry> ResourceEntryPtr;

class ResourceFile {
 public:
  static const int32_t kClassNumber = 10001;
  static const int kMaxIncludeDepth = 16;

  ResourceFile();
  virtual ~ResourceFile();
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  virtual int32_t classNumber() const { return kClassNumber; }
  virtual const char* className() const { return "ResourceFile"; }

  static ResourceFile* instance();
  static void setInstance(ResourceFile* store);

  // The text of (source, code) in language (empty: "en"); empty when no
  // file of that language has it.
  RString getmessage(int32_t source, int32_t code, const RString& language);

  void setDirectory(const RString& d) { directory_ = d; }
  void setBaseName(const RString& b) { baseName_ = b; }
  void setLanguage(const RString& l) { language_ = l; }
  const RString& directory() const { return directory_; }
  const RString& baseName() const { return baseName_; }
  const RString& language() const { return language_; }
  const RString& lastMessage() const { return lastMessage_; }

  static const char* defaultDirectory() { return "."; }
  static const char* defaultBaseName() { return "zrresource"; }
  static const char* defaultLanguage() { return "en"; }
  // Two or three ASCII letters.
  static bool validLanguage(const RString& language);

  // The entry of a language that was requested, or null.
  const ResourceEntry* entry(const RString& language) const;

 private:
  struct Slot {
    Slot() {}
    explicit Slot(const RString& l) : language(l) {}
    Slot(const RString& l, const ResourceEntryPtr& e) : language(l), entry(e) {}
    bool operator==(const Slot& o) const { return language == o.language; }
    bool operator<(const Slot& o) const { return language < o.language; }
    RString language;
    ResourceEntryPtr entry;
  };

  bool load_db();
  void rebuild_();
  bool openForReading_();
  // Parses one text file into db; false only for an empty name.
  bool parseFile_(BSD_DB& db, const RString& path, int depth);
  bool parseStatement_(BSD_DB& db, const RString& statement, int depth);

  RSortedArray<Slot> entries_;
  RString directory_;
  RString baseName_;
  RString language_;
  RString lastMessage_;
  ResourceEntryPtr current_;
};

#endif
