// Change commands: preparing the add and remove lists, writing the lines
// and sending them with the request that suits the server.
#include "common/server/attributecommands.h"

#include <cstring>
#include <map>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

// Attribute names, made once.
struct Keys {
  // Entries are compared against these keys by value: Name lines are written apart by appendNames,
  // while Author, Path and TimeModified are dropped or kept according to the callers' flags.
  RString name = "Name", title = "Title", author = "Author", path = "Path",
          timeModified = "TimeModified";
};
const Keys& keys() {
  // Built on the first call and never deleted, so the reference stays valid for every later call.
  static const Keys* k = new Keys;
  return *k;
}

// The length comes from s, not from a terminating zero, so a zero byte inside the value is kept.
std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

// Title values by language: the first two characters are the code, the
// title starts at the fourth; each language keeps its smallest title.
void groupTitles(const RStringSet& values, std::map<std::string, std::string>& byLanguage) {
  for (int32_t i = 0; i < values.count(); ++i) {
    const std::string v = str(values[i]);
    // Example: "fr:Intro" gives code "fr" and title "Intro"; "fr:" or "fr" gives an empty title;
    // of "en:b" and "en:a" the language "en" keeps "a", by std::string comparison.
    const std::string code = v.substr(0, 2);
    const std::string title = v.size() > 3 ? v.substr(3) : std::string();
    auto it = byLanguage.find(code);
    if (it == byLanguage.end()) {
      byLanguage.emplace(code, title);
    } else if (title < it->second) {
      it->second = title;
    }
  }
}

// Each language becomes code, ':' and title, in the map's ascending code order; whatever stood at
// the third character is replaced by ':', so "fr-Intro" comes back as "fr:Intro".
RStringSet titleValues(const std::map<std::string, std::string>& byLanguage) {
  RStringSet out;
  for (const auto& kv : byLanguage) {
    const std::string v = kv.first + ":" + kv.second;
    out.insert(RString(v.data(), int(v.size())));
  }
  return out;
}

bool holdsLineBreak(const RString& s) {
  return std::memchr(s.chars(), '\n', size_t(s.length())) != nullptr ||
         std::memchr(s.chars(), '\r', size_t(s.length())) != nullptr;
}

// One line per value: a line feed, the verb, the key, "=" and the value.
// *lineBreak (when given) is set when a key or value written holds a
// carriage return or a line feed, which would end its line early.
void appendLines(std::string& out, const char* verb, const AttributeEntry& e,
                 bool* lineBreak = nullptr) {
  const RStringSet& values = e.values();
  const size_t verbLength = std::strlen(verb);
  for (int32_t v = 0; v < values.count(); ++v) {
    // Once set, the flag is never cleared here, so the caller has to start it at false; the check
    // runs for every value written.
    if (lineBreak && (holdsLineBreak(e.key()) || holdsLineBreak(values[v]))) *lineBreak = true;
    out += '\n';
    out.append(verb, verbLength);
    out.append(e.key().chars(), size_t(e.key().length()));
    out += '=';
    out.append(values[v].chars(), size_t(values[v].length()));
  }
}

void appendAll(std::string& out, const AttributeList& list, const char* verb, bool pathAllowed,
               bool authorAllowed, bool* lineBreak = nullptr) {
  const Keys& k = keys();
  for (int32_t i = 0; i < list.count(); ++i) {
    const AttributeEntry& e = list[i];
    // Entries without values and system entries are never written; Name is left to appendNames so
    // that the command can place it apart.
    if (e.values().count() == 0 || Attributes::isSystem(e)) continue;
    if (e.key() == k.name) continue;
    if (!authorAllowed && e.key() == k.author) continue;
    if (!pathAllowed && e.key() == k.path) continue;
    appendLines(out, verb, e, lineBreak);
  }
}

void appendNames(std::string& out, const AttributeList& list, const char* verb,
                 bool* lineBreak = nullptr) {
  int32_t pos = 0;
  // At most one Name entry is looked up, and each of its values becomes a line.
  if (list.find(keys().name, pos)) appendLines(out, verb, list[pos], lineBreak);
}

// The change command (see ChangeAttr::makeCommand).
std::string buildCommand(const AttributeList& add, const AttributeList& remove,
                         const RString& current, bool* lineBreak) {
  // Path lines are written only for documents whose DocumentType is CGI or Remote; Author is
  // always allowed here.
  const RString type = valueOf(current, "DocumentType=");
  const bool pathAllowed = type == RString("CGI") || type == RString("Remote");
  std::string out;
  // Order in the command: removals other than Name, then Name additions, then other additions, and
  // Name removals last.
  appendAll(out, remove, "rem ", pathAllowed, true, lineBreak);
  appendNames(out, add, "add ", lineBreak);
  appendAll(out, add, "add ", pathAllowed, true, lineBreak);
  appendNames(out, remove, "rem ", lineBreak);
  return out;
}

RString rstring(const std::string& s) { return RString(s.data(), int(s.size())); }

}  // namespace

// ---- AttributeList ------------------------------------------------------
// The lists are rebuilt in arrays of their final size, values moved by
// swapping: copying an entry copies its whole value set.

void AttributeList::removeUnchangeable(const RStringSet& extra, bool keepPath, bool keepAuthor,
                                       bool privileged, bool keepTimeModified) {
  const Keys& k = keys();
  // Sized for every entry, with room for one even when the list is empty; n counts the entries
  // kept.
  const int32_t capacity = count_ > 0 ? count_ : 1;
  AttributeEntry* kept = new AttributeEntry[capacity]();
  int32_t n = 0;
  int32_t title = -1;
  for (int32_t i = 0; i < count_; ++i) {
    AttributeEntry& e = elems_[i];
    if (Attributes::isSystem(e) || extra.contains(e.key_)) continue;
    if (!privileged && Attributes::isPrivileged(e)) continue;
    if (privileged && !keepAuthor && e.key_ == k.author) continue;
    if (!keepPath && e.key_ == k.path) continue;
    if (!keepTimeModified && e.key_ == k.timeModified) continue;
    AttributeEntry& out = kept[n];
    out.key_ = e.key_;
    // A single-valued attribute holding several values keeps only its value at index 0.
    if (Attributes::isSingleValued(e) && e.values_.count() > 1) {
      RString* first = new RString[1];
      first[0] = e.values_[0];
      out.values_.adopt(1, first, 1);
    } else {
      out.values_.swap(e.values_);
    }
    // The title index refers to the new array, so it is still valid after adopt.
    if (e.key_ == k.title) title = n;
    ++n;
  }
  adopt(n, kept, capacity);
  // Titles are reduced to one per language, e.g. {"en:b", "en:a", "fr:x"} becomes {"en:a",
  // "fr:x"}.
  if (title >= 0) {
    std::map<std::string, std::string> byLanguage;
    groupTitles(elems_[title].values_, byLanguage);
    elems_[title].values_ = titleValues(byLanguage);
  }
}

// Merges two key-sorted lists in one pass: a key only here keeps its own values, a key only in old
// is copied from old, and a shared key takes these values, united with old's unless single-valued
// or exactValues; titles take from old only the languages missing here.
void AttributeList::mergeUpdate(const AttributeList& old, bool exactValues) {
  const int32_t capacity = count_ + old.count_;
  if (capacity == 0) return;
  AttributeEntry* merged = new AttributeEntry[capacity]();
  int32_t i = 0, j = 0, n = 0;
  while (i < count_ || j < old.count_) {
    AttributeEntry& m = merged[n++];
    // This list's entry comes first when old is used up or its key sorts before old's current key.
    if (j == old.count_ || (i < count_ && elems_[i] < old.elems_[j])) {
      m.key_ = elems_[i].key_;
      m.values_.swap(elems_[i++].values_);
      continue;
    }
    const AttributeEntry& o = old.elems_[j++];
    if (i == count_ || o < elems_[i]) {
      m = o;  // attributes a change leaves out keep their values
      continue;
    }
    m.key_ = elems_[i].key_;
    m.values_.swap(elems_[i++].values_);
    if (Attributes::isSingleValued(o) || exactValues) continue;
    if (o.key_ != keys().title) {
      m.values_.unite(o.values_);
      continue;
    }
    std::map<std::string, std::string> mine, theirs;
    groupTitles(m.values_, mine);
    groupTitles(o.values_, theirs);
    // emplace leaves codes already present untouched: mine {en:New} with theirs {en:Old, de:Alt}
    // gives {de:Alt, en:New}.
    for (const auto& kv : theirs) mine.emplace(kv.first, kv.second);  // only languages it lacks
    m.values_ = titleValues(mine);
  }
  adopt(n, merged, capacity);
}

// Per key, the values in to that from lacks; a key absent from from is copied whole when it has
// values. Example: from Title {en:a}, to Title {en:a, fr:b} gives Title {fr:b}. Keys and values
// are walked in step, so both must be in ascending order.
AttributeList AttributeList::difference(const AttributeList& from, const AttributeList& to) {
  AttributeList out;
  const int32_t capacity = to.count_ > 0 ? to.count_ : 1;
  AttributeEntry* entries = new AttributeEntry[capacity]();
  int32_t n = 0;
  int32_t f = 0;
  for (int32_t i = 0; i < to.count_; ++i) {
    const AttributeEntry& t = to.elems_[i];
    while (f < from.count_ && from.elems_[f] < t) ++f;
    if (f == from.count_ || !(from.elems_[f] == t)) {
      if (t.values_.count() > 0) entries[n++] = t;
      continue;
    }
    const RStringSet& a = t.values_;
    const RStringSet& b = from.elems_[f].values_;
    RString* values = new RString[a.count() > 0 ? a.count() : 1];
    int32_t m = 0, j = 0;
    for (int32_t v = 0; v < a.count(); ++v) {
      while (j < b.count() && b[j] < a[v]) ++j;
      if (j < b.count() && b[j] == a[v]) continue;
      values[m++] = a[v];
    }
    // A key whose values all appear in from yields no entry, and its unused array is freed.
    if (m == 0) {
      delete[] values;
      continue;
    }
    entries[n].key_ = t.key_;
    // The array was allocated with room for all of a, so that count is handed on as its capacity.
    entries[n++].values_.adopt(m, values, a.count());
  }
  out.adopt(n, entries, capacity);
  return out;
}

// ---- Attributes --------------------------------------------------------

RString Attributes::addLines(const AttributeList& list, bool pathAllowed, bool authorAllowed) {
  std::string out;
  appendAll(out, list, "add ", pathAllowed, authorAllowed);
  return rstring(out);
}

RString Attributes::remLines(const AttributeList& list, bool pathAllowed, bool authorAllowed) {
  std::string out;
  appendAll(out, list, "rem ", pathAllowed, authorAllowed);
  return rstring(out);
}

RString Attributes::addNameLines(const AttributeList& list) {
  std::string out;
  appendNames(out, list, "add ");
  return rstring(out);
}

RString Attributes::remNameLines(const AttributeList& list) {
  std::string out;
  appendNames(out, list, "rem ");
  return rstring(out);
}

bool Attributes::updateAttributes(KvStub& stub, const RString& current, const AttributeList& wanted,
                                  const RStringSet& extra, bool keepPath, bool exactValues,
                                  bool keepAuthor, bool privileged, bool versionFlag) {
  AttributeList old(current);
  AttributeList fresh(wanted);
  // Both sides are cleaned with the same flags; TimeModified is always removed.
  old.removeUnchangeable(extra, keepPath, keepAuthor, privileged, false);
  fresh.removeUnchangeable(extra, keepPath, keepAuthor, privileged, false);
  // After the merge, fresh holds the wanted values plus whatever the current record has that the
  // request leaves out.
  fresh.mergeUpdate(old, exactValues);
  // add holds what fresh has beyond old; remove holds what old has beyond fresh.
  const AttributeList add = AttributeList::difference(old, fresh);
  const AttributeList remove = AttributeList::difference(fresh, old);
  if (verbose_flag) {
    zr_tracef("Attributes::updateAttributes - add: %s", add.toRecord().chars());
    zr_tracef("Attributes::updateAttributes - rem: %s", remove.toRecord().chars());
  }
  return ChangeAttr::changeAttributes(stub, add, remove, current, versionFlag);
}

// ---- ChangeAttr --------------------------------------------------------

RString ChangeAttr::makeCommand(const AttributeList& add, const AttributeList& remove,
                                const RString& current) {
  return rstring(buildCommand(add, remove, current, nullptr));
}

bool ChangeAttr::changeAttributes(KvStub& stub, const AttributeList& add,
                                  const AttributeList& remove, const RString& current,
                                  bool versionFlag) {
  bool lineBreak = false;
  const RString command = rstring(buildCommand(add, remove, current, &lineBreak));
  ZR_VERBOSE("DEB_CHANGEATTR",
             "ChangeAttr::changeAttributes(): change command: \n@" << command << "@");
  // An empty command sends nothing and counts as success.
  if (command.length() == 0) return true;
  if (lineBreak) {
    // Every request reads a line feed as the end of a command line: the
    // value's rest would be read as a command of its own.
    zr_trace("ChangeAttr::changeAttributes(): a value holds a line break");
    // Error 38 is set and nothing is sent to the server.
    stub.setError(38);
    return false;
  }
  ObjectID id(0u);
  objectIDOf(current, id);
  // Servers above protocol version 720 take ChangeObject2, or changeVersion when versionFlag is
  // set; older ones take ChangeObject.
  const bool second = stub.protocolVersion() > 720;
  // The backslash check covers only ChangeObject and changeVersion; ChangeObject2 takes a
  // backslash as it stands.
  if ((!second || versionFlag) &&
      std::memchr(command.chars(), '\\', size_t(command.length())) != nullptr) {
    // Requests 27 and 74 end a line at a backslash: the value would be
    // cut and its rest read as a further command.
    zr_trace("ChangeAttr::changeAttributes(): a value holds a backslash");
    stub.setError(38);
    return false;
  }
  if (!second) return stub.ChangeObject(id, command);
  if (versionFlag) return stub.changeVersion(id, command);
  return stub.ChangeObject2(id, command);
}

bool ChangeAttr::changeRecord(KvStub& stub, const RString& record, const RString& current) {
  // The record is taken as the full wanted state: no cleanup or merge runs, so any attribute
  // missing from record is removed, apart from system entries, which appendAll never writes.
  const AttributeList fresh(record), old(current);
  return changeAttributes(stub, AttributeList::difference(old, fresh),
                          AttributeList::difference(fresh, old), current, false);
}
