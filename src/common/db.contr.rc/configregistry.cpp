// The typed configuration registry and its entries.
#include "common/db.contr.rc/configregistry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "common/db.contr.rc/configmigration.h"
#include "common/db.contr.rc/dbcontrutils.h"
#include "common/kestova/uilanguage.h"
#include "common/utils/file.h"
#include "common/utils/nstring.h"
#include "common/utils/zrassert.h"

namespace {

ConfigurationEntry* entryOf(IntrusiveListNode* node) {
  return static_cast<ConfigurationEntry*>(node);
}

// Whether the reader takes line as continued: its first backslash is
// followed by nothing but blanks and tabs.
bool readsAsContinued(const RString& line) {
  // Only the first backslash counts, so a value ending in a single backslash, or in one followed
  // only by blanks, reads as continued. A second backslash later in the line changes nothing,
  // because the check starts after the first.
  const int b = line.index('\\');
  if (b < 0) return false;
  for (int i = b + 1; i < line.length(); ++i)
    if (line[i] != ' ' && line[i] != '\t') return false;
  return true;
}

// The first entry from e on (e included), walking forward or backward, with
// that section and, when key is given, that key.
ConfigurationEntry* seek(const ZRConfigurationRegistry& r, ConfigurationEntry* e, bool forward,
                         const RString& section, const RString* key) {
  // The search includes e itself, so callers that mean "after entry" pass next(entry) or
  // previous(entry); a null start gives null. Sections compare exactly, so an empty section never
  // matches "MAIN".
  for (; e; e = forward ? r.next(e) : r.previous(e))
    if (e->section() == section && (!key || e->key() == *key)) return e;
  return nullptr;
}

// As seek with a key; with a parameter, the first that also has it.
ConfigurationEntry* seekScoped(const ZRConfigurationRegistry& r, ConfigurationEntry* e,
                               bool forward, const RString& section, const RString& key,
                               const RString& parameter) {
  // With an empty parameter the loop condition fails at once and the first section and key match
  // is returned, whatever its parameter. Otherwise each further match in the walk direction is
  // tried, and null comes back when none has the parameter.
  for (e = seek(r, e, forward, section, &key); e && parameter.length() > 0;
       e = seek(r, forward ? r.next(e) : r.previous(e), forward, section, &key))
    if (e->parameter() == parameter) return e;
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

RString ConfigurationEntry::nameText() const {
  // Section "", key "SMTPPORT", parameter "x" gives "MAIN::SMTPPORT[x]"; with an empty parameter
  // it gives "MAIN::SMTPPORT".
  RString text = section_.length() > 0 ? section_ : RString("MAIN");
  text += "::";
  text += key_;
  if (parameter_.length() > 0) {
    text += '[';
    text += parameter_;
    text += ']';
  }
  return text;
}

RString BooleanEntry::lineText() const { return nameText() + " = " + valueText(); }

bool BooleanEntry::setFromText(const RString& text) {
  // The text is lowered first, so "ON", "True" and "1" all give true. Anything else, such as
  // "yes", is rejected with value_ unchanged, and set_ and store then drop the entry.
  RString v(text);
  v.toLower();
  if (v == "true" || v == "on" || v == "1") {
    value_ = true;
    return true;
  }
  if (v == "false" || v == "off" || v == "0") {
    value_ = false;
    return true;
  }
  return false;
}

RString IntegerEntry::lineText() const { return nameText() + " = " + valueText(); }

bool IntegerEntry::setFromText(const RString& text) {
  // Base 0 reads "0x10" as 16 and "010" as 8. Text that is no number gives 0, so this never
  // rejects a value; a long-sized "5000000000" is clamped to 2147483647.
  const long v = std::strtol(text.chars(), nullptr, 0);
  value_ = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  return true;
}

// Always decimal, so a setting read as "0x10" is written back as "16".
RString IntegerEntry::valueText() const { return NString(static_cast<int>(value_), "%d"); }

RString StringEntry::lineText() const {
  // An empty string value writes only the name, e.g. "MAIN::X" with no " = ".
  return value_.length() > 0 ? nameText() + " = " + value_ : nameText();
}

// ---------------------------------------------------------------------------
// Reading and writing

ZRConfigurationRegistry::~ZRConfigurationRegistry() { clear(); }

bool ZRConfigurationRegistry::set_(const RString& section, const RString& key,
                                   const RString& parameter, const RString& value, int) {
  if (verbose_flag) {
    // Keys that DbContrUtils marks as secret show asterisks in place of their value.
    const RString shownValue = DbContrUtils::isSecretKey(key) ? RString("********") : value;
    zr_trace((RString("ZRConfigurationRegistry::set_(): ") + section + "::" + key + "[" +
              parameter + "] = " + shownValue)
                 .chars());
  }
  // A line without a key becomes an empty raw line; any value it carried is not kept.
  if (key.length() == 0) {
    entries_.append(new RawLineEntry());
    return true;
  }
  ConfigurationEntry* e = makeEntry(section, key, parameter);
  if (!e) return false;
  // A rejected value deletes the fresh entry, so nothing of that line stays in the registry.
  if (!e->setFromText(value)) {
    delete e;
    return false;
  }
  // Reading appends in file order instead of using insert(), which keeps the file's layout.
  entries_.append(e);
  return true;
}

void ZRConfigurationRegistry::error(const RString& message, int line) {
  // ok_ stays false for the rest of this load; load() returns it.
  ok_ = false;
  printError(RString("Error parsing .db.contr.rc: ") + message + " (" + NString(line, "%d") + ")");
}

void ZRConfigurationRegistry::comment(const RString& text, int) {
  // Comments and blank lines are kept verbatim, so save() writes them back unchanged.
  entries_.append(new RawLineEntry(text));
}

bool ZRConfigurationRegistry::load(const RString& fileName, bool normalize, bool substituteHome) {
  // A directory opens for reading but holds no lines: refuse it.
  FileStat st;
  // A path that cannot be stat'ed falls through to the open below, which then fails for a missing
  // file.
  if (st.load(fileName) && S_ISDIR(st.status().st_mode)) return false;
  std::ifstream in(fileName.chars(), std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  // Reset before parsing so only errors from this parse decide the result; earlier entries are not
  // cleared and the new lines are appended after them.
  ok_ = true;
  parse(in, substituteHome);
  // Normalization runs even after a parse error, on whatever lines were read.
  if (normalize) ZRConfigurationMigration::normalize(*this);
  return ok_;
}

bool ZRConfigurationRegistry::save(const RString& fileName) const {
  // Created private: the file may hold passwords.
  PlainFile file;
  // O_TRUNC empties an existing file; the 0600 mode applies only when the file is created.
  if (!file.open(fileName.chars(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) return false;
  bool ok = true;
  // The loop stops at the first short write, leaving the lines before it in the file.
  for (ConfigurationEntry* e = first(); e && ok; e = next(e)) {
    RString line = e->lineText();
    // A setting line that ends in its first backslash would be read as
    // continued: a carriage return after it, which the reader takes off the
    // value again, keeps it a line of its own.
    if (e->type() != kConfigRawLine && readsAsContinued(line)) line += '\r';
    line += '\n';
    ok = file.write(line.chars(), line.length()) == line.length();
  }
  // close() is evaluated first, so the file is closed even after a failed write.
  return file.close() && ok;
}

// ---------------------------------------------------------------------------
// Changing

ConfigurationEntry* ZRConfigurationRegistry::makeEntry(const RString& section, const RString& key,
                                                       const RString& parameter) {
  ConfigurationEntry* e = nullptr;
  // The parameter table decides the entry class; a type not listed gives null, and store() and
  // set_() then refuse the setting.
  switch (SetupParameter::getType(section, key, parameter)) {
    case kConfigBoolean:
      e = new BooleanEntry();
      break;
    case kConfigInteger:
      e = new IntegerEntry();
      break;
    case kConfigString:
      e = new StringEntry();
      break;
    case kConfigRawLine:
      e = new RawLineEntry();
      break;
    default:
      return nullptr;
  }
  e->setSection(section);
  e->setKey(key);
  e->setParameter(parameter);
  return e;
}

bool ZRConfigurationRegistry::store(const RString& section, const RString& key,
                                    const RString& parameter, const RString& value) {
  // Unlike set_(), the entry is placed by insert() instead of being appended, and it gets its
  // value before insert() reads it for PROCESS targets.
  ConfigurationEntry* e = makeEntry(section, key, parameter);
  if (!e) return false;
  if (!e->setFromText(value)) {
    delete e;
    return false;
  }
  return insert(e);
}

bool ZRConfigurationRegistry::insert(ConfigurationEntry* entry) {
  const RString& section = entry->section();
  const RString& key = entry->key();
  ConfigurationEntry* before = nullptr;
  ConfigurationEntry* after = nullptr;
  // Two leading comment lines and then MAIN::X put DATABASE just before MAIN::X; a registry of
  // only raw lines leaves before null, and the entry is appended.
  if (section == "MAIN" && key == "DATABASE") {
    // After the comments and blank lines that head the file.
    for (ConfigurationEntry* e = first(); e && !before; e = next(e))
      if (e->type() != kConfigRawLine) before = e;
  } else if (section == "MAIN" && (key == "PROCESS" || key == "TIMEDPROCESS")) {
    // Before the settings of the process it names.
    RString target = entry->valueText();
    target.toUpper();
    before = findFirst(target);
  } else {
    // An entry whose section is empty counts as section "", so a new MAIN setting is never placed
    // after it.
    after = findLast(section);
  }
  if (before)
    entries_.insertBefore(entry, before);
  else if (after)
    entries_.insertAfter(entry, after);
  else
    entries_.append(entry);
  // Always true: the registry owns the entry from here on.
  return true;
}

bool ZRConfigurationRegistry::remove(const RString& section, const RString& key,
                                     const RString& parameter, const RString& value) {
  // The first candidate already has the parameter; later ones are found by section and key only
  // and filtered on the next line.
  for (ConfigurationEntry* e = findFirstScoped(section, key, parameter); e;
       e = findNext(e, section, key)) {
    if (parameter.length() > 0 && e->parameter() != parameter) continue;
    // Values compare as written text: a boolean reads "true" or "false", so "on" never matches,
    // and an integer compares in decimal.
    if (e->valueText() == value) {
      entries_.remove(e);
      // Only the first match goes; duplicates with the same value stay.
      delete e;
      return true;
    }
  }
  return false;
}

// Unlinks without deleting, unlike remove().
void ZRConfigurationRegistry::removeEntry(ConfigurationEntry* entry) { entries_.remove(entry); }

void ZRConfigurationRegistry::clear() { entries_.clear(); }

// ---------------------------------------------------------------------------
// Reading

ConfigurationEntry* ZRConfigurationRegistry::first() const { return entryOf(entries_.first()); }

ConfigurationEntry* ZRConfigurationRegistry::next(const ConfigurationEntry* entry) const {
  return entryOf(entries_.next(entry));
}

ConfigurationEntry* ZRConfigurationRegistry::last() const { return entryOf(entries_.last()); }

ConfigurationEntry* ZRConfigurationRegistry::previous(const ConfigurationEntry* entry) const {
  return entryOf(entries_.prev(entry));
}

ConfigurationEntry* ZRConfigurationRegistry::findFirst(const RString& section) const {
  return seek(*this, first(), true, section, nullptr);
}

ConfigurationEntry* ZRConfigurationRegistry::findFirst(const RString& section,
                                                       const RString& key) const {
  return seek(*this, first(), true, section, &key);
}

ConfigurationEntry* ZRConfigurationRegistry::findNext(const ConfigurationEntry* entry,
                                                      const RString& section) const {
  // The search starts after entry, which must be linked in this list.
  return seek(*this, next(entry), true, section, nullptr);
}

ConfigurationEntry* ZRConfigurationRegistry::findNext(const ConfigurationEntry* entry,
                                                      const RString& section,
                                                      const RString& key) const {
  return seek(*this, next(entry), true, section, &key);
}

ConfigurationEntry* ZRConfigurationRegistry::findFirstScoped(const RString& section,
                                                             const RString& key,
                                                             const RString& parameter) const {
  return seekScoped(*this, first(), true, section, key, parameter);
}

ConfigurationEntry* ZRConfigurationRegistry::findLast(const RString& section) const {
  // Walks backwards from the last entry, the same search that insert() uses to find its anchor.
  return seek(*this, last(), false, section, nullptr);
}

ConfigurationEntry* ZRConfigurationRegistry::findLast(const RString& section,
                                                      const RString& key) const {
  return seek(*this, last(), false, section, &key);
}

ConfigurationEntry* ZRConfigurationRegistry::findPrevious(const ConfigurationEntry* entry,
                                                          const RString& section) const {
  return seek(*this, previous(entry), false, section, nullptr);
}

ConfigurationEntry* ZRConfigurationRegistry::findPrevious(const ConfigurationEntry* entry,
                                                          const RString& section,
                                                          const RString& key) const {
  return seek(*this, previous(entry), false, section, &key);
}

ConfigurationEntry* ZRConfigurationRegistry::findLastScoped(const RString& section,
                                                            const RString& key,
                                                            const RString& parameter) const {
  return seekScoped(*this, last(), false, section, key, parameter);
}

RString ZRConfigurationRegistry::getValue(const RString& section, const RString& key,
                                          const RString& parameter) const {
  // The last matching line wins. With none, the table's default comes back, so a missing setting
  // and one equal to its default read the same.
  const ConfigurationEntry* e = findLastScoped(section, key, parameter);
  return e ? e->valueText() : SetupParameter::getDefault(section, key, parameter);
}
