#include "server/lumastore/storage/zrindexregistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/utils/file.h"
#include "common/utils/zrtype.h"
#include "server/lumastore/storage/zrsoupdef.h"

namespace {

const char kSuffix[] = "_REGISTRY.inf";
const char kHeaderTail[] = " (system-maintained file, do not edit)\n\n";
const int32_t kFields = 8;

const char* boolText(bool b) { return b ? "true" : "false"; }

// "true" / "false" into out; false (out untouched) for anything else.
bool parseBool(const RString& text, bool& out) {
  if (text == "true") {
    out = true;
    return true;
  }
  if (text == "false") {
    out = false;
    return true;
  }
  return false;
}

// A field the format cannot carry: it would split the line or the entry.
bool unwritable(const RString& field) { return field.index(' ') >= 0 || field.index('\n') >= 0; }

void warnField(const RString& field) {
  std::fprintf(stderr, "WARNING: Incorrect attribute in soup index registry: %s\n", field.chars());
}

}  // namespace

bool ZRSoupIndexRegistryEntry::sameAs(const ZRSoupIndexRegistryEntry& o) const {
  return id == o.id && name == o.name && extraText == o.extraText && extraFlag == o.extraFlag &&
         isSystem == o.isSystem && keyType == o.keyType && kind == o.kind && unique == o.unique;
}

ZRSoupIndexRegistry::ZRSoupIndexRegistry(const RString& base)
    : base_(base), path_(base + kSuffix) {}

ZRSoupIndexRegistry::~ZRSoupIndexRegistry() {
  byId_.clear();
  byName_.clear();
  entries_.clear();
}

RString ZRSoupIndexRegistry::header() const { return RString("# ") + path_ + kHeaderTail; }

void ZRSoupIndexRegistry::register_(ZRSoupIndexRegistryEntry* entry) {
  entries_.append(entry);
  byName_.emplace(entry->name, entry);
  byId_.emplace(entry->id, entry);
  entry->registered = true;
}

bool ZRSoupIndexRegistry::add(const RString& name, uint32_t id, ZRSoupIndexRegistryEntry* entry) {
  if (entry == nullptr || unwritable(name) || byName_.find(name) != byName_.end()) return false;
  entry->name = name;
  entry->id = id;
  register_(entry);
  return true;
}

bool ZRSoupIndexRegistry::addDefinition(const ZRSoupDefinition& definition) {
  bool ok = true;
  for (int32_t i = 0; i < definition.count(); ++i) {
    const ZRSoupIndexDefinition& d = definition.entry(i);
    ZRSoupIndexRegistryEntry* e = new ZRSoupIndexRegistryEntry();
    e->isSystem = d.isSystem();
    e->keyType = d.keyType();
    e->kind = d.kind();
    e->unique = d.unique();
    if (!add(d.name(), static_cast<uint32_t>(d.order()), e)) {
      delete e;
      ok = false;
    }
  }
  return ok;
}

bool ZRSoupIndexRegistry::remove(const RString& name) {
  auto byName = byName_.find(name);
  if (byName == byName_.end()) return false;
  ZRSoupIndexRegistryEntry* e = byName->second;
  byName_.erase(byName);
  auto ids = byId_.equal_range(e->id);
  for (auto it = ids.first; it != ids.second; ++it) {
    if (it->second == e) {
      byId_.erase(it);
      break;
    }
  }
  entries_.remove(e);
  delete e;
  return true;
}

ZRSoupIndexRegistryEntry* ZRSoupIndexRegistry::entryByName(const RString& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

ZRSoupIndexRegistryEntry* ZRSoupIndexRegistry::entryById(uint32_t id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

ZRSoupIndexRegistryEntry* ZRSoupIndexRegistry::first() const {
  return static_cast<ZRSoupIndexRegistryEntry*>(entries_.first());
}

ZRSoupIndexRegistryEntry* ZRSoupIndexRegistry::next(const ZRSoupIndexRegistryEntry* entry) const {
  return static_cast<ZRSoupIndexRegistryEntry*>(entries_.next(entry));
}

bool ZRSoupIndexRegistry::sameIndexes(const ZRSoupIndexRegistry& other) const {
  if (count() != other.count()) return false;
  for (const ZRSoupIndexRegistryEntry *a = first(), *b = other.first(); a != nullptr;
       a = next(a), b = other.next(b)) {
    if (!a->sameAs(*b)) return false;
  }
  return true;
}

bool ZRSoupIndexRegistry::writeText_(const RString& text) {
  const RString temp = path_ + ".new";
  PlainFile file;
  if (!file.open(temp.chars(), O_RDWR | O_CREAT | O_TRUNC, 0666)) return false;
  bool ok = file.write(text.chars(), text.length()) == text.length();
  ok = file.sync() && ok;
  ok = file.close() && ok;
  if (ok && ::rename(temp.chars(), path_.chars()) != 0) ok = false;
  if (!ok) ::unlink(temp.chars());
  if (ok) {
    const std::string path(path_.chars(), static_cast<size_t>(path_.length()));
    const size_t slash = path.rfind('/');
    sync_directory(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str());
  }
  return ok;
}

bool ZRSoupIndexRegistry::write() {
  RString text = header();
  for (const ZRSoupIndexRegistryEntry* e = first(); e != nullptr; e = next(e)) {
    if (unwritable(e->name) || unwritable(e->extraText) || unwritable(e->kind)) {
      std::fprintf(stderr, "ERROR: Index registry entry cannot be written: %s\n", e->name.chars());
      return false;
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%08x", e->id);
    text += id;
    text += ' ';
    text += e->name;
    text += ' ';
    text += e->extraText;
    text += ' ';
    text += boolText(e->extraFlag);
    text += ' ';
    text += boolText(e->isSystem);
    text += ' ';
    text += ZRType::nameOfType(e->keyType);
    text += ' ';
    text += e->kind;
    text += ' ';
    text += boolText(e->unique);
    text += '\n';
  }
  return writeText_(text);
}

bool ZRSoupIndexRegistry::createEmpty() { return writeText_(header()); }

bool ZRSoupIndexRegistry::removeFile() { return ::unlink(path_.chars()) == 0; }

void ZRSoupIndexRegistry::readLine_(const char* line, int32_t length) {
  ZRSoupIndexRegistryEntry* e = new ZRSoupIndexRegistryEntry();
  int32_t field = 0;
  int32_t start = 0;
  while (field < kFields) {
    int32_t end = start;
    while (end < length && line[end] != ' ') ++end;
    const RString text(line + start, end - start);
    switch (field) {
      case 0: {
        ZRUnsigned32 id;
        if (id.setDisplay(text)) {
          e->id = id.value();
        } else {
          warnField(text);
        }
        break;
      }
      case 1:
        e->name = text;
        break;
      case 2:
        e->extraText = text;
        break;
      case 3:
        if (!parseBool(text, e->extraFlag)) warnField(text);
        break;
      case 4:
        if (!parseBool(text, e->isSystem)) warnField(text);
        break;
      case 5:
        e->keyType = ZRType::typeOfName(text);
        break;
      case 6:
        e->kind = text;
        break;
      case 7:
        if (!parseBool(text, e->unique)) warnField(text);
        break;
    }
    ++field;
    if (end >= length) break;
    start = end + 1;
  }
  if (field == kFields) {
    register_(e);
  } else {
    delete e;
  }
}

bool ZRSoupIndexRegistry::read() {
  PlainFile file;
  if (!file.open(path_.chars(), O_RDONLY, 0)) {
    std::fputs("ERROR: Could not open index registry file\n", stderr);
    return false;
  }
  struct stat st;
  if (::fstat(file.fd(), &st) != 0 || st.st_size > INT32_MAX) {
    std::fputs("ERROR: Could not open index registry file\n", stderr);
    return false;
  }
  const int32_t size = static_cast<int32_t>(st.st_size);
  char* buffer = new char[size + 1];
  const int32_t got = read_all(file.fd(), buffer, size);
  file.close();
  if (got != size) {
    std::fprintf(stderr, "ERROR: Could not read full index registry (%d/%d)\n", got < 0 ? 0 : got,
                 size);
    delete[] buffer;
    return false;
  }
  const RString head = header();
  if (size < head.length() || std::memcmp(buffer, head.chars(), head.length()) != 0) {
    std::fputs("ERROR: Index registry header incorrect\n", stderr);
    delete[] buffer;
    return false;
  }
  for (int32_t pos = head.length(); pos < size;) {
    const char* nl = static_cast<const char*>(std::memchr(buffer + pos, '\n', size - pos));
    const int32_t end = nl ? static_cast<int32_t>(nl - buffer) : size;
    readLine_(buffer + pos, end - pos);
    pos = end + 1;
  }
  delete[] buffer;
  return true;
}
