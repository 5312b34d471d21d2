// ZRConfigurationRegistry: a suite configuration file held in memory as a
// list of typed entries, one per logical line in file order, so that it can
// be looked up, changed and written back with its layout.
//
// Each setting becomes an entry of the type that SetupParameter gives it
// (boolean, integer, string); each comment and blank line a raw-line entry.
// The registry is the reader's handler: load() runs DbContrRC::parse with
// the registry itself as handler.
//
// Ownership: the registry owns its entries and deletes them in clear() and
// in its destructor. Lookups return entries that it owns (null for none);
// insert() and store() hand entries to it; removeEntry() hands one back to
// the caller, who deletes it.
//
// Lookups compare section, key and parameter exactly, case included. A line
// without a section ("SMTPPORT = 25") is kept with an empty section, which
// lookups under "MAIN" do not find, and is written back as "MAIN::...".
// getValue() takes the last matching line and falls back to the table's
// default.
//
// File written by save(): one lineText() per entry, each ended by "\n"; a
// setting line that ends in its first backslash (a value with one backslash,
// at its end) is ended by "\r\n", as the reader would otherwise continue it.
// A file that save() creates gets mode 0600, since it may hold passwords; an
// existing file keeps its mode. Values of password settings are never
// written to a trace.
//
// Subclasses that interpret settings override set_() and call this class's
// set_() first. Single-threaded.
#ifndef ZR_COMMON_DBCONTRRC_CONFIGREGISTRY_H
#define ZR_COMMON_DBCONTRRC_CONFIGREGISTRY_H

#include <cstdint>

#include "common/db.contr.rc/dbcontrrc.h"
#include "common/db.contr.rc/setupparameter.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"

// One line of the registry. The plain class (type kConfigNone) has no value;
// the subclasses below carry one.
class ConfigurationEntry : public IntrusiveListNode {
 public:
  ConfigurationEntry() : type_(kConfigNone) {}
  ~ConfigurationEntry() override {}
  ConfigurationEntry(const ConfigurationEntry&) = delete;
  ConfigurationEntry& operator=(const ConfigurationEntry&) = delete;

  bool lessThan(const IntrusiveListNode*) const override { return false; }

  // The entry as one configuration line (no line end).
  virtual RString lineText() const { return nameText(); }
  // Sets the value from a text; false, value unchanged, when it is none.
  virtual bool setFromText(const RString&) { return true; }
  virtual RString valueText() const { return RString(); }

  int32_t type() const { return type_; }
  const RString& section() const { return section_; }
  const RString& key() const { return key_; }
  const RString& parameter() const { return parameter_; }
  void setSection(const RString& s) { section_ = s; }
  void setKey(const RString& k) { key_ = k; }
  void setParameter(const RString& p) { parameter_ = p; }

  // SECTION::KEY[PARAMETER]: "MAIN" for an empty section, no brackets for
  // an empty parameter.
  RString nameText() const;

 protected:
  explicit ConfigurationEntry(int32_t type) : type_(type) {}

 private:
  int32_t type_;
  RString section_;
  RString key_;
  RString parameter_;
};

// true/false; reads true on 1 / false off 0 in any case.
class BooleanEntry : public ConfigurationEntry {
 public:
  BooleanEntry() : ConfigurationEntry(kConfigBoolean), value_(false) {}
  explicit BooleanEntry(bool v) : ConfigurationEntry(kConfigBoolean), value_(v) {}
  RString lineText() const override;
  bool setFromText(const RString& text) override;
  RString valueText() const override { return value_ ? "true" : "false"; }
  bool value() const { return value_; }
  void setValue(bool v) { value_ = v; }

 private:
  bool value_;
};

// A 32-bit number read like strtol with base 0 (decimal, 0x hexadecimal,
// leading-zero octal); text that is no number gives 0, a number beyond 32
// bits the nearest 32-bit value. Written in decimal.
class IntegerEntry : public ConfigurationEntry {
 public:
  IntegerEntry() : ConfigurationEntry(kConfigInteger), value_(0) {}
  explicit IntegerEntry(int32_t v) : ConfigurationEntry(kConfigInteger), value_(v) {}
  RString lineText() const override;
  bool setFromText(const RString& text) override;
  RString valueText() const override;
  int32_t value() const { return value_; }
  void setValue(int32_t v) { value_ = v; }

 private:
  int32_t value_;
};

// Any text; the line has no " = " when the value is empty.
class StringEntry : public ConfigurationEntry {
 public:
  StringEntry() : ConfigurationEntry(kConfigString) {}
  explicit StringEntry(const RString& v) : ConfigurationEntry(kConfigString), value_(v) {}
  RString lineText() const override;
  bool setFromText(const RString& text) override {
    value_ = text;
    return true;
  }
  RString valueText() const override { return value_; }
  const RString& value() const { return value_; }
  void setValue(const RString& v) { value_ = v; }

 protected:
  StringEntry(int32_t type, const RString& v) : ConfigurationEntry(type), value_(v) {}

 private:
  RString value_;
};

// A comment or blank line: the whole line is the value.
class RawLineEntry : public StringEntry {
 public:
  RawLineEntry() : StringEntry(kConfigRawLine, RString()) {}
  explicit RawLineEntry(const RString& line) : StringEntry(kConfigRawLine, line) {}
  RString lineText() const override { return value(); }
};

class ZRConfigurationRegistry : public DbContrRC {
 public:
  ZRConfigurationRegistry() : ok_(false) {}

  // Reader operations. set_ stores one setting at the end (false when the
  // entry rejects the value, which is then dropped silently); error clears
  // ok and prints "Error parsing .db.contr.rc: <message> (<line>)" through
  // printError; comment stores the line as read.
  bool set_(const RString& section, const RString& key, const RString& parameter,
            const RString& value, int line) override;
  void error(const RString& message, int line) override;
  void comment(const RString& text, int line) override;
  ~ZRConfigurationRegistry() override;

  // Appends the lines of a file. False when it cannot be opened (nothing is
  // stored or reported) or when the reader reported an error (the other
  // lines are stored). normalize: afterwards rewrite older settings into
  // the current keys (ZRConfigurationMigration::normalize).
  bool load(const RString& fileName, bool normalize, bool substituteHome);
  // Writes every entry; false when the file cannot be opened or a write or
  // the close fails (the lines before the failure are written).
  bool save(const RString& fileName) const;
  // The outcome of the latest load.
  bool ok() const { return ok_; }

  // An entry of the table's type for these names with its initial value,
  // owned by the caller; null when no entry class fits the type.
  static ConfigurationEntry* makeEntry(const RString& section, const RString& key,
                                       const RString& parameter);
  // Makes an entry, sets its value and inserts it; false (nothing kept)
  // when the value is rejected.
  bool store(const RString& section, const RString& key, const RString& parameter,
             const RString& value);
  // Links entry where a new setting belongs and takes it over:
  //   MAIN::DATABASE     before the first entry that is not a raw line;
  //   MAIN::PROCESS,     before the first entry of the section that the
  //   MAIN::TIMEDPROCESS value names (upper-cased);
  //   any other          after the last entry of its section;
  // at the end when there is no such entry.
  bool insert(ConfigurationEntry* entry);
  // Deletes the first entry of section and key (and parameter, when given)
  // whose value text is value; false when there is none.
  bool remove(const RString& section, const RString& key, const RString& parameter,
              const RString& value);
  // Unlinks entry (which must be held here); the caller deletes it.
  void removeEntry(ConfigurationEntry* entry);
  // Deletes every entry.
  void clear();
  int32_t count() const { return entries_.count(); }

  // Walks; null past either end.
  ConfigurationEntry* first() const;
  ConfigurationEntry* next(const ConfigurationEntry* entry) const;
  ConfigurationEntry* last() const;
  ConfigurationEntry* previous(const ConfigurationEntry* entry) const;

  // Searches from the front, or onwards after entry.
  ConfigurationEntry* findFirst(const RString& section) const;
  ConfigurationEntry* findFirst(const RString& section, const RString& key) const;
  ConfigurationEntry* findNext(const ConfigurationEntry* entry, const RString& section) const;
  ConfigurationEntry* findNext(const ConfigurationEntry* entry, const RString& section,
                               const RString& key) const;
  // findFirst of section and key; with a parameter, the first that has it.
  ConfigurationEntry* findFirstScoped(const RString& section, const RString& key,
                                      const RString& parameter) const;
  // Searches from the end, or backwards before entry.
  ConfigurationEntry* findLast(const RString& section) const;
  ConfigurationEntry* findLast(const RString& section, const RString& key) const;
  ConfigurationEntry* findPrevious(const ConfigurationEntry* entry, const RString& section) const;
  ConfigurationEntry* findPrevious(const ConfigurationEntry* entry, const RString& section,
                                   const RString& key) const;
  ConfigurationEntry* findLastScoped(const RString& section, const RString& key,
                                     const RString& parameter) const;

  // The value text of the last matching entry, else the table's default.
  RString getValue(const RString& section, const RString& key, const RString& parameter) const;

 private:
  IntrusiveList entries_;
  bool ok_;
};

#endif
