/*
 * Turns a record's stored text into a chain of typed record layers and writes the layers back out.
 * Base::create either calls an installed maker or parses the text through one static root Base.
 * Each layer's makeObject passes lines it does not take into a remainder. A TType line naming a
 * registered prototype hands the rest of the text to that prototype, and the remainders are
 * prepended to pers_ as each call returns. Each class keeps its prototypes sorted by name in a
 * PrototypeList for binary search. The rest of the file holds the text writers, index-key helpers
 * and the shared BirthPlace fields.
 */
#include "server/lumastore/storage/base.h"

#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

// The replacement parse for Base::create. It is null until setMaker installs one, and being
// function-local it is ready whatever the order of static initialisation.
Base::Maker& maker() {
  static Base::Maker m = nullptr;
  return m;
}

}  // namespace

// Keeps items_ sorted by className through lower_bound. For example, with "Document" and "Link"
// present, "Anchor" goes in at 0. A second "Link" returns false and is not inserted;
// registerPrototype then deletes it.
bool PrototypeList::insert(Base* prototype) {
  std::vector<Base*>::iterator it =
      std::lower_bound(items_.begin(), items_.end(), prototype->className(),
                       [](const Base* p, const RString& name) { return p->className() < name; });
  if (it != items_.end() && (*it)->className() == prototype->className()) return false;
  items_.insert(it, prototype);
  return true;
}

// Searches with a raw byte range so that no RString is built for the name. lower_bound finds the
// first name not less than the range, and an exact length-and-bytes check follows. For example,
// "Lin" (length 3) lands on "Link", fails the length test and gives null.
Base* PrototypeList::find(const char* name, int32_t length) const {
  // Byte order, a proper prefix first: as RString compares.
  auto less = [](const RString& a, const char* b, int32_t bn) {
    const int32_t an = a.length();
    const int c = std::memcmp(a.chars(), b, static_cast<size_t>(an < bn ? an : bn));
    return c < 0 || (c == 0 && an < bn);
  };
  std::vector<Base*>::const_iterator it = std::lower_bound(
      items_.begin(), items_.end(), name,
      [&](const Base* p, const char* n) { return less(p->className(), n, length); });
  if (it == items_.end()) return nullptr;
  const RString& found = (*it)->className();
  return found.length() == length &&
                 std::memcmp(found.chars(), name, static_cast<size_t>(length)) == 0
             ? *it
             : nullptr;
}

Base::Base() {}

Base::Base(ObjectID id, const RString& pers) : objectId_(id), pers_(pers) {}

Base::~Base() {}

const RString& Base::name() {
  static const RString n("Base");
  return n;
}

const RString& Base::className() const { return name(); }

// Base has no ancestor, so only its own name matches.
bool Base::isA(const RString& n) const { return n == name(); }

// Base has no typed fields, so both headers are empty and the whole text lies in pers_.
RString Base::storedHeader() const { return RString(); }

RString Base::clientHeader() const { return RString(); }

void Base::expandYears() {}

// Parses the outermost layer. Suppose the text is "A=1\nTType=Link\nB=2\n" and Link is registered.
// "A=1\n" goes to the remainder, and Link's prototype parses from just after its TType line. Its
// result gets "A=1\n" prepended to its pers_. If Link is unregistered, the TType line is remainder
// too, and the result is a plain Base holding every line.
Base* Base::makeObject(const BaseObject* bo, int32_t) const {
  if (verbose_flag)
    std::cerr << "Base::makeObject( const BaseObject* bo, int)\n"
              << maskPasswords(bo->rest()).chars() << "\n--- was: bo->rest()" << std::endl;
  RString remainder;
  Base* result = readLayer(bo, 0, remainder, [](const Line& line, const Base*& prototype) {
    // Only a TType line can hand the text over; any other line stays in this layer's remainder.
    if (!line.is("TType")) return kRemainder;
    prototype = prototypes().find(line.valueBytes, line.valueLength);
    if (prototype == nullptr) return kRemainder;
    if (verbose_flag) std::cerr << "SubType: " << line.value().chars() << std::endl;
    return kHandOver;
  });
  // Nothing handed over, so the record is a plain Base with everything in pers_.
  if (result == nullptr) result = new Base;
  result->prependPers(remainder);
  // The id is set here once, on whichever layer object came back.
  result->objectId_ = bo->id();
  return result;
}

// Base has no typed fields: the map is emptied and no entries are reported.
int32_t Base::getKeys(IndexKeyMap& keys) const {
  keys.clear();
  return 0;
}

// Base's factory, null until registerFactory stores one, in which case no database object is made.
DBObject* Base::makeDBObject() { return factory_() != nullptr ? factory_()(this) : nullptr; }

// Reserving first lets the append of pers_ grow the header at most once.
RString Base::storedText() const {
  RString text = storedHeader();
  text.reserve(text.length() + pers_.length());
  text += pers_;
  return text;
}

RString Base::clientText() const {
  RString text("ObjectID=");
  text += objectId_.toString();
  text += '\n';
  text += clientHeader();
  text += pers_;
  return text;
}

// For each user index field, every line of pers_ with that name is prepared by DbConst and united
// under the field, so repeated lines add up. keys is not cleared first, so the count returned
// includes entries that were already present. Each field rescans the whole of pers_.
int32_t Base::getUserKeys(IndexKeyMap& keys) const {
  if (verbose_flag)
    std::cerr << "[Before] Base::getUserKeys(): pers_ = " << maskPasswords(pers_).chars()
              << std::endl;
  DBIndexInterface& fields = DbConst::userIndexFields();
  const int32_t count = fields.count();
  for (int32_t i = 0; i < count; ++i) {
    const RString field = fields.getName(i);
    RString n, value;
    int32_t pos = 0;
    while (nextAttribute(pers_, pos, n, value)) {
      if (n != field) continue;
      if (verbose_flag)
        std::cerr << "Base::getUserKeys(): name = " << n.chars()
                  << "; value = " << (n == "Passwd" ? "********" : value.chars()) << std::endl;
      RStringSet prepared;
      if (DbConst::IndexPrepUserValue(field, value, prepared) > 0)
        keys.insertOrUnite(field, prepared);
    }
  }
  if (verbose_flag)
    std::cerr << "[After] Base::getUserKeys(): pers_ = " << maskPasswords(pers_).chars()
              << std::endl;
  return keys.count();
}

// An installed maker takes priority; otherwise one static root Base, never placed in any list,
// parses the text.
Base* Base::create(const BaseObject* bo) {
  if (maker() != nullptr) return maker()(*bo);
  static const Base root;
  return root.makeObject(bo, 0);
}

PrototypeList& Base::prototypes() {
  static PrototypeList* list = new PrototypeList;
  return *list;
}

RecordFactory& Base::factory_() {
  static RecordFactory f = nullptr;
  return f;
}

void Base::registerFactory(RecordFactory factory) { factory_() = factory; }

// The old maker is returned so that a caller can put it back afterwards.
Base::Maker Base::setMaker(Maker m) {
  Maker old = maker();
  maker() = m;
  return old;
}

// Inner layers return first, so outer remainders are prepended later and end up in front. For
// example, pers_ "B=2\n" with remainder "A=1\n" gives "A=1\nB=2\n".
void Base::prependPers(const RString& remainder) {
  if (remainder.length() == 0) return;
  if (pers_.length() == 0) {
    pers_ = remainder;
  } else {
    RString joined = remainder;
    joined += pers_;
    pers_ = joined;
  }
}

void Base::appendLine(RString& out, const RString& n, const RString& value) {
  out += n;
  out += '=';
  out += value;
  out += '\n';
}

// A short line is put together first and appended at once: every client
// and stored text is written through here.
void Base::appendLine(RString& out, const char* n, const RString& value) {
  // The line needs name, '=', value and '\n', hence +2. For example, "Title" (5 bytes) with a
  // 10-byte value gives 17: '=' at 5, the value at 6..15 and '\n' at 16. A line longer than 256
  // bytes is appended piece by piece instead.
  char line[256];
  const size_t nameLength = std::strlen(n);
  const size_t length = nameLength + static_cast<size_t>(value.length()) + 2;
  if (length > sizeof line) {
    out += n;
    out += '=';
    out += value;
    out += '\n';
    return;
  }
  std::memcpy(line, n, nameLength);
  line[nameLength] = '=';
  std::memcpy(line + nameLength + 1, value.chars(), static_cast<size_t>(value.length()));
  line[length - 1] = '\n';
  out.append(line, static_cast<int>(length));
}

void Base::appendValue(RString& out, const RString& n, const RString& value) {
  if (value.length() > 0) appendLine(out, n, value);
}

// One line per member, in the set's own order; an empty set writes nothing.
void Base::appendSet(RString& out, const RString& n, const RStringSet& values) {
  for (int32_t i = 0; i < values.count(); ++i) appendLine(out, n, values[i]);
}

// insertOrTake moves prepared into a new entry instead of copying it.
void Base::addKeys(IndexKeyMap& keys, const RString& attribute, const RString& value) {
  if (value.length() == 0) return;
  RStringSet prepared;
  if (DbConst::IndexPrepValue(attribute, value, prepared) > 0)
    keys.insertOrTake(attribute, prepared);
}

void Base::addKeys(IndexKeyMap& keys, const RString& attribute, const RStringSet& values) {
  // The keys of every non-empty value in one set, as DbConst::IndexPrepValues
  // makes them, without copying the values into an array first.
  RStringSet prepared;
  // Each value's own result is ignored; only the total count of prepared keys decides whether an
  // entry is added.
  for (int32_t i = 0; i < values.count(); ++i)
    DbConst::IndexPrepValue(attribute, values[i], prepared);
  if (prepared.count() > 0) keys.insertOrTake(attribute, prepared);
}

void Base::addUserKeys(IndexKeyMap& keys, const RString& attribute, const RString& value) {
  if (value.length() == 0) return;
  RStringSet prepared;
  if (DbConst::IndexPrepUserValue(attribute, value, prepared) > 0)
    keys.insertOrTake(attribute, prepared);
}

// Deleting a duplicate means that a repeated registerFactory of one class keeps the first
// prototype.
void Base::registerPrototype(PrototypeList& list, Base* prototype) {
  if (!list.insert(prototype)) delete prototype;
}

// True tells the calling layer that the line is consumed and not remainder.
bool Base::BirthPlace::take(const Line& line) {
  if (line.is("ZR_BirthPlaceID")) {
    id = line.value();
  } else if (line.is("ZR_BirthPlaceHint")) {
    hint = line.value();
  } else if (line.is("ZR_BirthTimeCreated")) {
    timeCreated = line.value();
  } else {
    return false;
  }
  return true;
}

bool Base::BirthPlace::clear(const RString& name) {
  if (name == "ZR_BirthPlaceID") {
    id = RString();
  } else if (name == "ZR_BirthPlaceHint") {
    hint = RString();
  } else if (name == "ZR_BirthTimeCreated") {
    timeCreated = RString();
  } else {
    return false;
  }
  return true;
}

// Empty values of the layer leave the current values in place.
void Base::BirthPlace::mergeFrom(const BirthPlace& layer) {
  mergeValue(id, layer.id);
  mergeValue(hint, layer.hint);
  mergeValue(timeCreated, layer.timeCreated);
}

void Base::BirthPlace::append(RString& out) const {
  appendValue(out, "ZR_BirthPlaceID", id);
  appendValue(out, "ZR_BirthPlaceHint", hint);
  appendValue(out, "ZR_BirthTimeCreated", timeCreated);
}

// Base::addKeys skips empty values, so only the fields that are set get entries.
void Base::BirthPlace::addKeys(IndexKeyMap& keys) const {
  Base::addKeys(keys, "ZR_BirthPlaceID", id);
  Base::addKeys(keys, "ZR_BirthPlaceHint", hint);
  Base::addKeys(keys, "ZR_BirthTimeCreated", timeCreated);
}
