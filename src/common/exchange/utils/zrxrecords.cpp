/*
 * Prints attribute lines, looks up attributes and versions linearly, parses object text into a
 * version and prints a summary of contents. The attribute list, object and anchor list delete the
 * pointers they hold. The text constructor of ZRXVersion reads version numbers through numbersOf,
 * which uses versionNumber.
 */
#include "common/exchange/utils/zrxrecords.h"

#include <cstdlib>
#include <iostream>

namespace {

// strtoul with base 0 over the n bytes at p (decimal, "0x" hexadecimal, a
// leading "0" octal; reading stops at the first byte that does not fit).
int32_t versionNumber(const char* p, int n) {
  // Copied so that strtoul finds a NUL right after the n bytes. Values above INT32_MAX wrap, so
  // "4294967295" gives -1.
  const std::string digits(p, static_cast<size_t>(n));
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 0)));
}

}  // namespace

RString ZRXAttribute::text() const {
  RString line(name_);
  line += '=';
  line += value_;
  line += '\n';
  return line;
}

ZRXAttributeList::~ZRXAttributeList() {
  for (int32_t i = 0; i < list_.count(); ++i) delete list_[i];
}

ZRXAttribute* ZRXAttributeList::find(const RString& name) const {
  for (int32_t i = 0; i < list_.count(); ++i)
    if (list_[i]->name() == name) return list_[i];
  return nullptr;
}

RString ZRXAttributeList::text() const {
  RString out;
  for (int32_t i = 0; i < list_.count(); ++i) out += list_[i]->text();
  return out;
}

ZRXVersion::ZRXVersion(const GOid& goid, int32_t major, int32_t minor)
    : goid_(goid), major_(major), minor_(minor) {}

ZRXVersion::ZRXVersion(const RString& objectText) : major_(0), minor_(0) {
  const char* p = objectText.chars();
  const int n = objectText.length();
  int at = 0;
  while (at < n) {
    while (at < n && p[at] == '\n') ++at;
    const int start = at;
    while (at < n && p[at] != '\n') ++at;
    const int end = at;  // the line is [start, end)
    int eq = start;
    while (eq < end && p[eq] != '=') ++eq;
    // A line without "=" is dropped; at already sits on its line feed or the end, so the loop
    // moves on. In "a=b=c" the name is "a" and the value "b=c".
    if (eq == end) continue;
    const RString name(p + start, eq - start);
    const RString value(p + eq + 1, end - eq - 1);
    if (name == "ZR_Version") {
      // These lines are also kept as attributes below.
      numbersOf(value, &major_, &minor_);
    } else if (name == "GOid") {
      goid_.fromString(value);
    }
    attributes_.add(name, value);
  }
}

void ZRXVersion::numbersOf(const RString& value, int32_t* major, int32_t* minor) {
  if (value == "experimental") {
    *major = *minor = -1;
    return;
  }
  // Example: "0x10.010" gives major 16 and minor 8 (octal); "" gives 0 and 0.
  const int dot = value.index('.');
  if (dot < 0) {
    *major = *minor = versionNumber(value.chars(), value.length());
  } else {
    *major = versionNumber(value.chars(), dot);
    *minor = versionNumber(value.chars() + dot + 1, value.length() - dot - 1);
  }
}

ZRXObject::~ZRXObject() { clear(); }

bool ZRXObject::removeVersion(ZRXVersion* version) {
  const int32_t at = versions_.index(version);
  if (at < 0) return false;
  // Swap with the last: removing A from A, B, C leaves C, B, and removing the last copies it onto
  // itself first.
  versions_[at] = versions_[versions_.count() - 1];
  versions_.removeLast();
  delete version;
  return true;
}

void ZRXObject::clear() {
  for (int32_t i = 0; i < versions_.count(); ++i) delete versions_[i];
  // Emptied so that a later clear or the destructor deletes nothing twice.
  versions_.clear();
}

ZRXVersion* ZRXObject::version(int32_t major, int32_t minor) const {
  for (int32_t i = 0; i < versions_.count(); ++i) {
    ZRXVersion* v = versions_[i];
    if (v->major() == major && v->minor() == minor) return v;
  }
  return nullptr;
}

ZRXAnchors::~ZRXAnchors() {
  for (int32_t i = 0; i < anchors_.count(); ++i) delete anchors_[i];
}

ZRXContents::ZRXContents() : objectMode(1), authObjectMode(1), versionMode(0) {}

void ZRXContents::addObjects(const RVector<GOid>& goids) {
  for (int32_t i = 0; i < goids.count(); ++i) objects_.append(goids[i]);
}

void ZRXContents::print(const RString& kind) const {
  std::ostream& out = std::cout;
  // One file means there is no history. With no files the header is still printed and the loop
  // does not run.
  if (files_.count() == 1) {
    out << "Initial " << kind << " !" << std::endl;
    return;
  }
  out << kind << " History:" << std::endl << std::endl;
  // The last file is not listed, and a type other than the two known ones prints nothing after
  // Type=.
  for (int32_t i = 0; i + 1 < files_.count(); ++i) {
    const ZRXContentsFile& f = files_[i];
    out << "File " << i << ": Name=" << f.name() << " Type=";
    if (f.type() == ZRXContentsFile::kComplete) out << "COMPLETE";
    if (f.type() == ZRXContentsFile::kIncremental) out << "INCREMENTAL";
    out << " Date=" << f.date() << std::endl;
  }
  // authObjectMode is checked only when objectMode is not 0.
  if (objectMode == 0) {
    out << "Full " << kind << " of Orbelline Information Server" << std::endl;
  } else if (authObjectMode == 0) {
    out << "Full " << kind << " of Authentication Data" << std::endl;
  }
}
