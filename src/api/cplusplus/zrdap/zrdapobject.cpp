/*
 * Writes the protocol's typed values as text and reads them back from a byte stream. The assign
 * overloads turn an API value into escaped value lines and set the kind, and serializeTo puts the
 * type line before them and the closing LF after. On receipt, add gathers bytes across pieces,
 * folding CR LF and counting line ends until the empty line; complete_value_ then takes the kind
 * off the first line, and the make operations decode value_ for that kind. ZRDAPObjectField
 * appends its elements first and then builds its header through clear, a kind setter and setCount.
 */
#include "api/cplusplus/zrdap/zrdapobject.h"

#include <cstring>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "api/cplusplus/zrdap/zrdaperror.h"
#include "api/cplusplus/zrdap/zrdapnumber.h"
#include "common/kestova/recordtext.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/zrdap/zrdapobject";
const char kTypeKey[] = "ZR_DAP_TYPE=";
// Must equal the length of kTypeKey without its terminator, since serializeTo appends exactly this
// many bytes of it.
const int32_t kTypeKeyLength = 12;
const char kCountKey[] = "Count=";

const char kString[] = "String";
const char kStringArray[] = "StringArray";
const char kObject[] = "Object";
const char kReason[] = "Reason";
const char kInteger[] = "Integer";
const char kObjectArray[] = "ObjectArray";
const char kError[] = "Error";

// The reason's keys, in the order a value writes them.
const char kSource[] = "ZR_Reason_source=";
const char kSourceName[] = "ZR_Reason_sourcename=";
const char kCode[] = "ZR_Reason_code=";
const char kXpos[] = "ZR_Reason_xpos=";
const char kYpos[] = "ZR_Reason_ypos=";
const char kZpos[] = "ZR_Reason_zpos=";
const char kLine[] = "ZR_Reason_line=";
const char kQuote[] = "ZR_Reason_quote=";
const char kFile[] = "ZR_Reason_file=";
const char kUnrolled[] = "ZR_Reason_isunrolled=";
const char kType[] = "ZR_Reason_type=";

// An empty text counts as ending in LF, so a fresh value is at a line start: add then reads a
// leading LF as the closing empty line, and setCount may append to an empty header.
bool endsWithLF(const RString& s) { return s.length() == 0 || s[s.length() - 1] == '\n'; }

// The escaped form of s, or s itself when it holds nothing to escape.
RString escaped(const RString& s) {
  RString e(s);
  ZRDAPObject::escapeString(e);
  return e;
}

// Zero is never written, so numberOf's 0 for a missing key gives the same field back.
void putNumber(RString& out, const char* key, int32_t n) {
  if (n == 0) return;
  out += key;
  out += zrdap_number_text(n);
  out += '\n';
}

void putText(RString& out, const char* key, const RString& text) {
  if (text.length() == 0) return;
  out += key;
  out += text;
  out += '\n';
}

int32_t numberOf(const RString& value, const char* key) {
  RString text;
  return valueOf(value, key, text) ? zrdap_read_number(text) : 0;
}

}  // namespace

ZRDAPObject::ZRDAPObject() : ok_(true), complete_(false), heldCR_(false) {}
ZRDAPObject::ZRDAPObject(const ZR_API_String& s) : ZRDAPObject() { assign(s); }
ZRDAPObject::ZRDAPObject(const ZR_API_StringArray& a) : ZRDAPObject() { assign(a); }
ZRDAPObject::ZRDAPObject(const ZR_API_Object& o) : ZRDAPObject() { assign(o); }
ZRDAPObject::ZRDAPObject(const ZR_API_Reason& r) : ZRDAPObject() { assign(r); }
ZRDAPObject::ZRDAPObject(int32_t n) : ZRDAPObject() { assign(n); }
ZRDAPObject::~ZRDAPObject() {}

// ---- kinds

bool ZRDAPObject::isString() const { return type_ == kString; }
bool ZRDAPObject::isStringArray() const { return type_ == kStringArray; }
bool ZRDAPObject::isObject() const { return type_ == kObject; }
bool ZRDAPObject::isReason() const { return type_ == kReason; }
bool ZRDAPObject::isInteger() const { return type_ == kInteger; }
bool ZRDAPObject::isObjectArray() const { return type_ == kObjectArray; }
bool ZRDAPObject::isError() const { return type_ == kError; }
void ZRDAPObject::setTypeString() { type_ = kString; }
void ZRDAPObject::setTypeStringArray() { type_ = kStringArray; }
void ZRDAPObject::setTypeObject() { type_ = kObject; }
void ZRDAPObject::setTypeReason() { type_ = kReason; }
void ZRDAPObject::setTypeInteger() { type_ = kInteger; }
void ZRDAPObject::setTypeObjectArray() { type_ = kObjectArray; }
void ZRDAPObject::setTypeError() { type_ = kError; }

// ok_ is left as it is, so a value marked not ok by complete_value_ stays not ok.
void ZRDAPObject::clear() {
  value_ = RString();
  type_ = RString();
  complete_ = false;
  heldCR_ = false;
}

void ZRDAPObject::require_(const char* name, const char* message) const {
  if (type_ == name) return;
  const RString text = RString(message) + type_ + ")";
  zr_assert_fail(text.chars(), kPath, __LINE__);
}

// ---- escaping

bool ZRDAPObject::escapeString(RString& str) {
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::escapeString(length=" << str.length() << ")");
  const char* p = str.chars();
  const int32_t n = str.length();
  // A first pass counts the bytes that each grow by one, so the output is reserved once and a
  // string with nothing to escape is not copied.
  int32_t extra = 0;
  for (int32_t i = 0; i < n; ++i)
    if (p[i] == '\n' || p[i] == '\r' || p[i] == '\\') ++extra;
  if (extra == 0) {
    ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::escapeString(): return false");
    return false;
  }
  RString out;
  out.reserve(n + extra);
  // run marks the first byte not yet copied; each special byte flushes the plain run before it,
  // then its two-byte form. For a, LF, b the result is a, backslash, n, b: the input's 3 bytes
  // plus one extra.
  int32_t run = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] != '\n' && p[i] != '\r' && p[i] != '\\') continue;
    out.append(p + run, i - run);
    out += p[i] == '\n' ? "\\n" : p[i] == '\r' ? "\\r" : "\\\\";
    run = i + 1;
  }
  out.append(p + run, n - run);
  str = out;
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::escapeString(): return true, length=" << str.length());
  return true;
}

bool ZRDAPObject::unescapeString(RString& str) {
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::unescapeString(length=" << str.length() << ")");
  const char* p = str.chars();
  const int32_t n = str.length();
  // Without any backslash nothing can change, so no copy is made.
  if (std::memchr(p, '\\', static_cast<size_t>(n)) == nullptr) {
    ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::unescapeString(): return false");
    return false;
  }
  RString out;
  out.reserve(n);
  int32_t run = 0;
  // The loop stops one short of the end, so a backslash in the last byte has no pair and is copied
  // as it is.
  for (int32_t i = 0; i + 1 < n; ++i) {
    if (p[i] != '\\') continue;
    const char next = p[i + 1];
    if (next == '\\' || next == 'n' || next == 'r') {
      out.append(p + run, i - run);
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
      run = i + 2;
    } else {
      // Kept with its character; the position, not the character, is
      // traced (the text may be a password).
      ZR_VERBOSE("ZRDAP_OBJECT",
                 "ZRDAPObject::unescapeString(): unhandled escaped char (at " << i + 1 << ")");
    }
    // Skipping the pair's second byte keeps a doubled backslash from opening another pair:
    // backslash, backslash, n reads as one backslash and then n.
    ++i;  // the scan goes on after the pair
  }
  out.append(p + run, n - run);
  // Each decoded pair shrinks the text by one byte, so a length change tells whether anything was
  // decoded; a text holding only unknown pairs answers false.
  const bool changed = out.length() != n;
  str = out;
  if (changed) {
    ZR_VERBOSE("ZRDAP_OBJECT",
               "ZRDAPObject::unescapeString(): return true, length=" << str.length());
  } else {
    ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::unescapeString(): return false");
  }
  return changed;
}

// ---- writing

void ZRDAPObject::assign(const ZR_API_String& s) {
  value_ = escaped(s.rstring_());
  // No line for the empty string: a lone LF would be an empty line, which closes a value on
  // receipt.
  if (value_.length() != 0) value_ += '\n';
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject:assign(ZR_API_String): length=" << s.rstring_().length());
  complete_ = true;
  heldCR_ = false;
  setTypeString();
}

void ZRDAPObject::assign(const ZR_API_StringArray& a) {
  value_ = RString();
  type_ = RString();
  complete_ = false;
  heldCR_ = false;
  const RStringSet& strings = a.set_();
  for (int32_t i = 0; i < strings.count(); ++i) {
    ZR_VERBOSE("ZRDAP_OBJECT",
               "ZRDAPObject:assign(ZR_API_StringArray): length=" << strings[i].length());
    // Empty elements are dropped for the same reason, so they do not come back on reading.
    if (strings[i].length() == 0) continue;
    value_ += escaped(strings[i]);
    value_ += '\n';
  }
  complete_ = true;
  setTypeStringArray();
}

void ZRDAPObject::assign(const ZR_API_Object& o) {
  assignRecord_(o.private_().attributes().toRecord());
}

void ZRDAPObject::assignRecord_(const RString& record) {
  value_ = record;
  complete_ = true;
  heldCR_ = false;
  setTypeObject();
}

void ZRDAPObject::assign(const ZR_API_Reason& reason) {
  const Reason& r = reason.record_();
  RString out;
  putNumber(out, kSource, r.source);
  putText(out, kSourceName, r.sourcename);
  putNumber(out, kCode, r.code);
  putNumber(out, kXpos, r.xpos);
  putNumber(out, kYpos, r.ypos);
  putNumber(out, kZpos, r.zpos);
  putNumber(out, kLine, r.line);
  putText(out, kQuote, escaped(r.quote));
  putText(out, kFile, escaped(r.file));
  // isunrolled and type are always written, because makeReason takes a value without the type line
  // as unreadable.
  out += kUnrolled;
  out += r.isunrolled ? "1\n" : "0\n";
  out += kType;
  out += zrdap_number_text(r.type);
  out += '\n';
  value_ = out;
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::assign(Reason): Reason=@" << value_ << "@");
  complete_ = true;
  heldCR_ = false;
  setTypeReason();
}

void ZRDAPObject::assign(int32_t n) {
  // The value line of 42 is "42\n"; makeInteger's read stops at the LF.
  value_ = zrdap_number_text(n);
  value_ += '\n';
  complete_ = true;
  heldCR_ = false;
  setTypeInteger();
}

// ---- reading

ZR_API_String ZRDAPObject::makeString() const {
  require_(kString, "ZRDAPObject::makeString(): this is not a String (type=");
  if (!complete_) return ZR_API_String();
  RString s = value_.length() == 0 ? value_ : value_.substr(0, value_.length() - 2);
  unescapeString(s);
  return ZR_API_String(s);
}

RStringArray ZRDAPObject::makeStringList() const {
  require_(kStringArray, "ZRDAPObject::makeStringArray(): this is not a StringArray (type=");
  RStringArray list;
  if (!complete_) return list;
  const char* p = value_.chars();
  const int32_t n = value_.length();
  int32_t i = 0;
  // Each pass skips any CR and LF bytes, then takes the run up to the next one; an empty run can
  // only be the end, so no empty element is made. For a, LF, b, LF the list is a, b.
  while (i < n) {
    while (i < n && (p[i] == '\n' || p[i] == '\r')) ++i;
    const int32_t start = i;
    while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
    if (i == start) break;
    RString element(p + start, i - start);
    unescapeString(element);
    list.append(element);
  }
  return list;
}

ZR_API_StringArray ZRDAPObject::makeStringArray() const {
  const RStringArray list = makeStringList();
  RStringSet set;
  for (int32_t i = 0; i < list.count(); ++i) set.insert(list[i]);
  return ZR_API_StringArray(set);
}

ZR_API_Object ZRDAPObject::makeObject() const {
  require_(kObject, "ZRDAPObject::makeObject(): this is not an Object (type=");
  if (!complete_) return ZR_API_Object();
  return ZR_API_Object(ZR_Private_Object(value_, 1));
}

Reason ZRDAPObject::makeReason() const {
  require_(kReason, "ZRDAPObject::makeReason(): this is not a Reason (type=");
  RString type;
  // An incomplete value, or one without the type line, gives the reason of code kZrdapBadReason.
  if (!complete_ || !valueOf(value_, kType, type)) return make_zrdap_reason(kZrdapBadReason);
  Reason r;
  r.source = numberOf(value_, kSource);
  valueOf(value_, kSourceName, r.sourcename);
  r.code = numberOf(value_, kCode);
  r.xpos = numberOf(value_, kXpos);
  r.ypos = numberOf(value_, kYpos);
  r.zpos = numberOf(value_, kZpos);
  r.line = numberOf(value_, kLine);
  if (valueOf(value_, kQuote, r.quote)) unescapeString(r.quote);
  if (valueOf(value_, kFile, r.file)) unescapeString(r.file);
  r.isunrolled = numberOf(value_, kUnrolled) != 0;
  r.type = zrdap_read_number(type);
  return r;
}

int32_t ZRDAPObject::makeInteger() const {
  require_(kInteger, "ZRDAPObject::makeInteger(): this is not an Integer (type=");
  if (!complete_) return -1;
  return zrdap_read_number(value_);
}

// ---- the count line

int32_t ZRDAPObject::getCount() const {
  RString text;
  return valueOf(value_, kCountKey, text) ? zrdap_read_number(text) : -1;
}

bool ZRDAPObject::setCount(int32_t n) {
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::setCount(" << n << ")");
  RString found;
  // A second count line is refused, so getCount has only one line to find.
  if (valueOf(value_, kCountKey, found)) {
    ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::setCount(): already set, Count=" << found);
    return false;
  }
  // Appending after a line without LF would run the count into that line's text.
  if (!endsWithLF(value_)) {
    ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::setCount(): incomplete last line!");
    return false;
  }
  const RString line = kCountKey + zrdap_number_text(n);
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::setCount(): going to add @" << line << "@");
  value_ += line;
  value_ += '\n';
  return true;
}

// ---- receiving

int32_t ZRDAPObject::add(const char* bytes, int32_t n) {
  // After completion, or once complete_value_ marked the value not ok, no byte is consumed, so the
  // caller hands the rest to the next value.
  if (complete_ || !ok_ || n <= 0) return 0;
  // Line ends in a row: 1 at the start of a line, 2 at the closing LF.
  int32_t lineEnds = endsWithLF(value_) ? 1 : 0;
  if (heldCR_) {
    // The CR that ended the last piece: passed over before an LF, else an
    // ordinary byte.
    heldCR_ = false;
    // The held CR was followed by another byte, so it is an ordinary byte and the current line has
    // content.
    if (bytes[0] != '\n') {
      value_ += '\r';
      lineEnds = 0;
    }
  }
  int32_t run = 0;  // first byte not yet stored
  int32_t i = 0;    // first byte not yet scanned
  while (i < n) {
    // The bytes up to the next LF (or the end of the piece): any of them
    // but a CR right before that LF is an ordinary byte.
    const void* found = std::memchr(bytes + i, '\n', static_cast<size_t>(n - i));
    const int32_t lf = found ? static_cast<int32_t>(static_cast<const char*>(found) - bytes) : n;
    if (lf > i) {
      const bool lastCR = bytes[lf - 1] == '\r';
      // Any byte before the LF other than a final CR means the line has text, so the count of line
      // ends restarts.
      if (lf - (lastCR ? 1 : 0) > i) lineEnds = 0;
      if (lastCR) {
        // Before an LF: dropped, the pair folds to LF. At the piece's end:
        // held until the next piece tells.
        value_.append(bytes + run, lf - 1 - run);
        run = lf;
        // Pieces "x\r" and "\n\n": x is stored and the CR held, then dropped when the next piece
        // starts with LF; the first LF ends the line x and the second closes the value, giving
        // "x\n", as one piece "x\r\n\n" would.
        if (lf == n) heldCR_ = true;
      }
    }
    if (lf == n) {
      i = n;
      break;
    }
    i = lf + 1;
    if (++lineEnds > 1) {
      // The closing empty line: its LF is not stored.
      value_.append(bytes + run, lf - run);
      complete_ = true;
      complete_value_();
      // i is one past the closing LF, so the caller's remaining bytes start at the next value.
      return i;
    }
  }
  // The piece ended inside the value, so all of it was consumed; a held CR is stored or dropped by
  // the next call.
  value_.append(bytes + run, i - run);
  return i;
}

void ZRDAPObject::complete_value_() {
  RString type;
  // type_ is not set and ok stays true, so a fresh value ends complete with an empty kind.
  if (!valueOf(value_, kTypeKey, type)) {
    ZR_VERBOSE("DEB|ZRDAP_OBJECT", "ZRDAPObject::add(complete): couldn't determine type!");
    return;
  }
  type_ = type;
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::add(complete): type_=" << type_);
  // Only a type line at the very start is removed; elsewhere the text is kept whole and ok turns
  // false, with type_ already set from the line found.
  if (value_.startsWith(kTypeKey)) {
    const int32_t lf = value_.index('\n');
    value_ = lf < 0 ? RString() : value_.substrFrom(lf + 1);
  } else {
    ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObject::add(complete): type info not at the beginning");
    ok_ = false;
  }
  ZR_VERBOSE("DEB", "ZRDAPObject::add(complete): " << type_ << ", length=" << value_.length());
}

// ---- text

void ZRDAPObject::serializeTo(RString& out) const {
  out.reserve(out.length() + serializedLength());
  out.append(kTypeKey, kTypeKeyLength);
  out += type_;
  out += '\n';
  out += value_;
  // This LF is the closing empty line, since a non-empty value already ends in LF: Integer 42
  // gives "ZR_DAP_TYPE=Integer\n42\n\n", 12 + 7 + 1 + 3 + 1 = 24 bytes.
  out += '\n';
}

RString ZRDAPObject::serialize() const {
  RString out;
  serializeTo(out);
  return out;
}

// ---- ZRDAPObjectField

ZRDAPObjectField::ZRDAPObjectField(const ZR_API_ObjectArray& a) { assign(a); }
ZRDAPObjectField::ZRDAPObjectField(const ZR_API_Error& e) { assign(e); }

// clear empties the text, so setCount, which refuses a second count and needs a final LF, always
// appends; count() includes elements appended by earlier assigns.
void ZRDAPObjectField::resetHeader_(bool error) {
  header_.clear();
  if (error) {
    header_.setTypeError();
  } else {
    header_.setTypeObjectArray();
  }
  header_.setCount(count());
}

void ZRDAPObjectField::assign(const ZR_API_ObjectArray& a) {
  const RArray<SortedObject>& objects = a.private_().objects();
  // Each object becomes an Object value of its record text; elements already held are kept, and
  // the header counts them all.
  for (int32_t i = 0; i < objects.count(); ++i) {
    ZRDAPObject value;
    value.assignRecord_(objects[i].attributes().toRecord());
    append(value);
  }
  resetHeader_(false);
}

void ZRDAPObjectField::assign(const ZR_API_Error& e) {
  ZR_API_Reason r;
  // reason(i, r) answers false past the last reason, which ends the loop.
  for (int32_t i = 0; e.reason(i, r); ++i) append(ZRDAPObject(r));
  resetHeader_(true);
}

void ZRDAPObjectField::allTo(RString& out) const {
  ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObjectField::all(): count=" << count());
  // The lengths are summed first so out grows once; the header is written before the elements, in
  // index order.
  int32_t length = out.length() + header_.serializedLength();
  for (int32_t i = 0; i < count(); ++i) length += (*this)[i].serializedLength();
  out.reserve(length);
  header_.serializeTo(out);
  for (int32_t i = 0; i < count(); ++i) (*this)[i].serializeTo(out);
}

RString ZRDAPObjectField::all() const {
  RString out;
  allTo(out);
  return out;
}
