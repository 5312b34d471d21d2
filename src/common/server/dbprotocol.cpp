/*
 * Defines the wire format of database requests and replies. A table indexed by request code gives
 * each request's name, its argument letters (u unsigned, i signed, s text, c counted text, a id
 * array) at the offered version, and its reply form. dbWriteRequest and dbWriteReply put an RpcHdr
 * and then the fields. dbReadRequest and dbReadReply get the already read header and parse the
 * fields; readFields dispatches on the form, and the get helpers check counts against the bytes
 * remaining. On malformed input the stream's failbit is set and false is returned. Arrays read for
 * a reply are either adopted by the reply or freed.
 */
#include "common/server/dbprotocol.h"

#include <cstring>
#include <ios>

#include "common/server/rpcstuff.h"
#include "common/utils/zrassert.h"

namespace {

// Given to each ZR_ASSERT as the place of a failed check.
const char kPath[] = "src/common/server/dbprotocol";

struct Entry {
  // Null for a code with no request. dbRequestName and dbRequestArgs then give null, and
  // dbReadRequest rejects the code.
  const char* name;
  const char* args;  // at the offered version
  DbForm form;
};

// clang-format off
const Entry kTable[DbCode::kCount] = {
    /*  0 */ {"GETLINKBYSRC", "u", DbForm::kLinks},
    /*  1 */ {"GETLINKBYDST", "u", DbForm::kLinks},
    /*  2 */ {"GETDOCBYANCHOR", "u", DbForm::kId},
    /*  3 */ {"GETOBJECT", "u", DbForm::kObject},
    /*  4 */ {"GETOBJECTS", "ia", DbForm::kRecords},
    /*  5 */ {"GETANCHORS", "u", DbForm::kIds},
    /*  6 */ {"GETCHILDCOLL", "u", DbForm::kChildren},
    /*  7 */ {"GETPARENTCOLL", "u", DbForm::kIds},
    /*  8 */ {"GETCHILDDOCCOLL", "u", DbForm::kChildren},
    /*  9 */ {"GETPARENTDOCCOLL", "u", DbForm::kIds},
    /* 10 */ {"GETOBJBYQUERY", "s", DbForm::kQuery},
    /* 11 */ {"SETVERBOSE", "i", DbForm::kNone},
    /* 12 */ {"INSDOC", "us", DbForm::kErrorId},
    /* 13 */ {"INSANCH", "iuuss", DbForm::kErrorId},
    /* 14 */ {"INSLINK", "uuus", DbForm::kErrorId},
    /* 15 */ {"INSCOLL", "us", DbForm::kErrorId},
    /* 16 */ {nullptr, nullptr, DbForm::kNone},
    /* 17 */ {nullptr, nullptr, DbForm::kNone},
    /* 18 */ {nullptr, nullptr, DbForm::kNone},
    /* 19 */ {nullptr, nullptr, DbForm::kNone},
    /* 20 */ {"MVCPDOCSCOLL", "iuua", DbForm::kError},
    /* 21 */ {"MVCPCOLLSCOLL", "iuua", DbForm::kError},
    /* 22 */ {"IDENTIFY", "issss", DbForm::kIdentify},
    /* 23 */ {"MESSAGE", "", DbForm::kMessage},
    /* 24 */ {"COMMAND", "is", DbForm::kCommand},
    /* 25 */ {"INCOLLECTIONS", "iaa", DbForm::kIdArray},
    /* 26 */ {"CHANGEOBJECT", "us", DbForm::kError},
    /* 27 */ {"GETANDLOCK", "u", DbForm::kErrorRecord},
    /* 28 */ {"UNLOCK", "u", DbForm::kError},
    /* 29 */ {"INSERT_OBJECT", "ss", DbForm::kErrorId},
    /* 30 */ {"INCOLLSCLUSTER", "aa", DbForm::kIds},
    /* 31 */ {nullptr, nullptr, DbForm::kNone},
    /* 32 */ {nullptr, nullptr, DbForm::kNone},
    /* 33 */ {nullptr, nullptr, DbForm::kNone},
    /* 34 */ {"DELETEOBJECT", "u", DbForm::kErrorRecords},
    /* 35 */ {nullptr, nullptr, DbForm::kNone},
    /* 36 */ {"CHK_REPL", "ua", DbForm::kErrorVector},
    /* 37 */ {"GETCHILDREN", "u", DbForm::kChildren},
    /* 38 */ {"SETUSERLOCK", "u", DbForm::kError},
    /* 39 */ {"RELEASEUSERLOCK", "u", DbForm::kError},
    /* 40 */ {"GETOBJECTSTATS", "a", DbForm::kRecords},
    /* 41 */ {"CHECKINVERSION", "uuuc", DbForm::kError},
    /* 42 */ {"CHECKOUTVERSION", "u", DbForm::kErrorId},
    /* 43 */ {"REVERTTOVERSION", "uuu", DbForm::kErrorIdRecords},
    /* 44 */ {"GETVERSION", "uuu", DbForm::kErrorId},
    /* 45 */ {"GETCOMMITTEDVERSION", "u", DbForm::kErrorId},
    /* 46 */ {"GETEXPERIMENTALVERSION", "u", DbForm::kErrorId},
    /* 47 */ {"GETVERSIONHISTORY", "u", DbForm::kErrorIds},
    /* 48 */ {"GETACTUALVERSION", "u", DbForm::kErrorId},
    /* 49 */ {"DUPLICATE", "uu", DbForm::kErrorId},
    /* 50 */ {"CHANGEOBJECT2", "us", DbForm::kError},
    /* 51 */ {"GETFINALVERSION", "u", DbForm::kErrorId},
    /* 52 */ {"COMMITVERSION", "uuu", DbForm::kErrorId},
    /* 53 */ {"USERINGROUPS", "cc", DbForm::kError},
    /* 54 */ {"ZR_LINKDOCUMENTVERSION", "uuuu", DbForm::kError},
    /* 55 */ {"ZR_CHECK_WRITE_ACCESS", "u", DbForm::kError},
    /* 56 */ {"ZR_INSERT_VERSION", "uuucc", DbForm::kErrorId},
    /* 57 */ {"ZR_DELETE_VERSION", "uuu", DbForm::kErrorRecord},
    /* 58 */ {nullptr, nullptr, DbForm::kNone},
    /* 59 */ {nullptr, nullptr, DbForm::kNone},
    /* 60 */ {nullptr, nullptr, DbForm::kNone},
    /* 61 */ {"ZR_INSERT_CONFIGURATION", "uuuc", DbForm::kErrorId},
    /* 62 */ {"ZR_DELETE_CONFIGURATION", "uuu", DbForm::kErrorId},
    /* 63 */ {"ZR_GET_CONFIGURATION_HISTORY", "u", DbForm::kErrorLengthsText},
    /* 64 */ {nullptr, nullptr, DbForm::kNone},
    /* 65 */ {"ZR_CHANGE_VERSION", "us", DbForm::kError},
    /* 66 */ {nullptr, nullptr, DbForm::kNone},
    /* 67 */ {nullptr, nullptr, DbForm::kNone},
    /* 68 */ {nullptr, nullptr, DbForm::kNone},
    /* 69 */ {nullptr, nullptr, DbForm::kNone},
    /* 70 */ {"ZR_RETRIEVE_OBJECT", "uu", DbForm::kErrorRecord},
    /* 71 */ {"ZR_RETRIEVE_OBJECTS", "ua", DbForm::kRecords},
    /* 72 */ {"ZR_RETRIEVE_CHILDREN", "u", DbForm::kErrorLengthsText},
    /* 73 */ {"ZR_FREE_VERSION", "uuu", DbForm::kError},
    /* 74 */ {"ZR_LOCK_VERSION", "u", DbForm::kErrorRecord},
    /* 75 */ {"ZR_UNLOCK_VERSION", "u", DbForm::kError},
    /* 76 */ {"ZR_INSERT_VERSION_ANCHOR", "iuuss", DbForm::kErrorId},
    /* 77 */ {"ZR_START_PROGRESS", "", DbForm::kErrorId},
    /* 78 */ {"ZR_END_PROGRESS", "u", DbForm::kError},
    /* 79 */ {"ZR_UPDATE_PROGRESS_STATUS", "uc", DbForm::kError},
    /* 80 */ {"ZR_GET_PROGRESS_STATUS", "u", DbForm::kErrorRecord},
    /* 81 */ {"ZR_PREPARE_OPEN_LINKS", "uu", DbForm::kErrorCountIds},
    /* 82 */ {"ZR_CLOSE_OPEN_LINKS", "uua", DbForm::kError},
    /* 83 */ {nullptr, nullptr, DbForm::kNone},
    /* 84 */ {"ZR_GET_GROUPS_OF_USER", "cu", DbForm::kErrorText},
    /* 85 */ {"ZR_COMPOSE_HINT", "u", DbForm::kErrorText},
    /* 86 */ {"ZR_SOURCES_OF_DESTINATION", "u", DbForm::kErrorCountIds},
    /* 87 */ {"ZR_REMOVE_DESTINATIONS", "uca", DbForm::kError},
    /* 88 */ {"ZR_CHECK_UNLINK_ACCESS", "uu", DbForm::kError},
};
// clang-format on

bool inTable(int32_t code) { return code >= 0 && code < DbCode::kCount; }

// Fails the stream for a malformed reply; answers false.
bool malformed(rpcstream& s) {
  // Setting failbit makes later reads on the stream fail too, so callers stop at the first bad
  // field.
  s.setstate(std::ios::failbit);
  return false;
}

// Takes every remaining byte as the text. This is why text is always the last field of a form.
bool getText(rpcstream& s, DbReply& out) {
  s.getString(out.text, s.remaining());
  // hasText tells a reply whose text was read from one whose text field was never reached.
  out.hasText = !s.fail();
  return !s.fail();
}

// An id array: count, then the ids (sorted and made unique on arrival).
bool getIdArray(rpcstream& s, DbReply& out) {
  // out.count follows the array as received, after sorting and removal of duplicates.
  s >> out.ids;
  out.count = out.ids.count();
  return !s.fail();
}

// count ids into a buffer of their own, in the order sent.
ObjectID* getIdsAsSent(rpcstream& s, int32_t count) {
  // Value-initialised, so ids after a failed read are zero. The buffer is freed and null returned,
  // and the caller must not free it.
  ObjectID* ids = new ObjectID[count]();
  for (int32_t i = 0; i < count && !s.fail(); ++i) rpcstuff::getId(s, ids[i]);
  if (s.fail()) {
    delete[] ids;
    return nullptr;
  }
  return ids;
}

// count lengths, each at least 0, whose sum is stored in total.
bool getLengths(rpcstream& s, int32_t count, DbLengths& lengths, int64_t& total) {
  // total is 64-bit, so summing up to 2^31 lengths, each below 2^31, cannot overflow.
  int32_t* values = new int32_t[count]();
  total = 0;
  for (int32_t i = 0; i < count && !s.fail(); ++i) {
    s >> values[i];
    // A negative length fails the stream. The loop then stops and the buffer is freed.
    if (values[i] < 0) s.setstate(std::ios::failbit);
    total += values[i];
  }
  if (s.fail()) {
    delete[] values;
    return false;
  }
  // From here lengths owns values. Nothing else may free it.
  lengths.adopt(count, values, count);
  return true;
}

// The records form: count; when not 0 the ids, the lengths and the text.
bool getRecords(rpcstream& s, DbReply& out) {
  // A count of 0 ends the form: no ids, lengths or text follow, and out.count stays as it was.
  int32_t count = 0;
  s >> count;
  if (s.fail()) return false;
  if (count == 0) return true;
  // Two fields a record and at least the text's NUL.
  if (!rpcstuff::countFits(s, count, 2, s.remaining() - 1)) return malformed(s);
  ObjectID* ids = getIdsAsSent(s, count);
  if (ids == nullptr) return false;
  // Ids must be strictly increasing. For example, 3, 5, 5 fails at i = 2, and the buffer is freed
  // before it is adopted.
  for (int32_t i = 1; i < count; ++i) {
    if (!(ids[i - 1] < ids[i])) {
      delete[] ids;
      return malformed(s);
    }
  }
  // out.ids now owns the buffer, so a failure below must not free it.
  out.ids.adopt(count, ids, count);
  int64_t total = 0;
  if (!getLengths(s, count, out.lengths, total)) return false;
  if (!getText(s, out)) return false;
  // The lengths must fit in the text received. For example, lengths 3 and 4 (total 7) against a
  // 6-byte text are malformed.
  if (total > out.text.length()) return malformed(s);
  out.count = count;
  return true;
}

// error+lengths+text after its error: count; when not 0 the lengths and
// the text.
bool getLengthsText(rpcstream& s, DbReply& out) {
  int32_t count = 0;
  s >> count;
  if (s.fail()) return false;
  if (count == 0) return true;
  // Records here carry only a length each, hence one field per record, plus at least the text's
  // NUL.
  if (!rpcstuff::countFits(s, count, 1, s.remaining() - 1)) return malformed(s);
  int64_t total = 0;
  if (!getLengths(s, count, out.lengths, total)) return false;
  if (!getText(s, out)) return false;
  if (total > out.text.length()) return malformed(s);
  out.count = count;
  return true;
}

bool getLinks(rpcstream& s, DbReply& out) {
  int32_t count = 0;
  s >> count;
  if (s.fail()) return false;
  if (count == 0) return true;
  // Each link has four fields and no text follows, so the whole remainder is available.
  if (!rpcstuff::countFits(s, count, 4, s.remaining())) return malformed(s);
  DbLink* links = new DbLink[count]();
  for (int32_t i = 0; i < count && !s.fail(); ++i) {
    rpcstuff::getId(s, links[i].link);
    rpcstuff::getId(s, links[i].source);
    rpcstuff::getId(s, links[i].destination);
    s >> links[i].value;
  }
  if (s.fail()) {
    delete[] links;
    return false;
  }
  out.links.adopt(count, links, count);
  out.count = count;
  return true;
}

bool getVector(rpcstream& s, DbReply& out) {
  s >> out.idVector;
  out.count = out.idVector.count();
  return !s.fail();
}

bool getError(rpcstream& s, DbReply& out) {
  s >> out.error;
  return !s.fail();
}

// Reads the fields that follow a reply header for the given form. The header's reference field is
// the version, and it changes the kObject, kChildren and kQuery forms.
bool readFields(rpcstream& s, const RpcHdr& h, DbForm form, DbReply& out) {
  switch (form) {
    case DbForm::kNone:
      return true;
    case DbForm::kLinks:
      return getLinks(s, out);
    case DbForm::kId:
      return !rpcstuff::getId(s, out.id).fail();
    case DbForm::kObject:
      // At or below kOldAnchor the object form is a flag, and the text comes only when the flag is
      // not 0. Newer versions send an error, and the text comes only when the error is 0.
      if (h.reference <= DbVersion::kOldAnchor) {
        s >> out.flag;
        if (s.fail()) return false;
        return out.flag == 0 || getText(s, out);
      }
      if (!getError(s, out)) return false;
      return out.error != 0 || getText(s, out);
    case DbForm::kErrorRecord:
    case DbForm::kErrorText:
      if (!getError(s, out)) return false;
      // A nonzero error ends the reply without text.
      return out.error != 0 || getText(s, out);
    case DbForm::kRecords:
      return getRecords(s, out);
    case DbForm::kErrorRecords:
      if (!getError(s, out)) return false;
      return out.error != 0 || getRecords(s, out);
    case DbForm::kErrorIdRecords:
      if (!getError(s, out)) return false;
      if (out.error != 0) return true;
      if (rpcstuff::getId(s, out.id).fail()) return false;
      return getRecords(s, out);
    case DbForm::kErrorLengthsText:
      if (!getError(s, out)) return false;
      return out.error != 0 || getLengthsText(s, out);
    case DbForm::kIds:
    case DbForm::kIdArray:
      return getIdArray(s, out);
    case DbForm::kChildren:
      // Children replies carry an error before the ids only above kTwoStepChildren.
      if (h.reference > DbVersion::kTwoStepChildren && !getError(s, out)) return false;
      return getIdArray(s, out);
    case DbForm::kErrorIds:
      return getError(s, out) && getIdArray(s, out);
    case DbForm::kErrorCountIds: {
      if (!getError(s, out)) return false;
      if (out.error == 0) return getIdArray(s, out);
      // With an error the sender still puts a count, which is read and discarded so the stream
      // stays aligned.
      int32_t count = 0;
      s >> count;
      return !s.fail();
    }
    case DbForm::kErrorId:
      if (!getError(s, out)) return false;
      return out.error != 0 || !rpcstuff::getId(s, out.id).fail();
    case DbForm::kError:
      return getError(s, out);
    case DbForm::kErrorVector:
      return getError(s, out) && getVector(s, out);
    case DbForm::kQuery:
      // Up to kQueryNoFlag no flag is sent and 1 is assumed. Text follows only above kQueryNoText
      // and when bytes remain.
      if (h.reference > DbVersion::kQueryNoFlag) {
        s >> out.flag;
        if (s.fail()) return false;
      } else {
        out.flag = 1;
      }
      if (!getIdArray(s, out)) return false;
      return h.reference <= DbVersion::kQueryNoText || s.remaining() == 0 || getText(s, out);
    case DbForm::kIdentify:
      return getText(s, out);
    case DbForm::kCommand:
    case DbForm::kMessage:
      // Text is optional here. An empty remainder is a valid reply with hasText left untouched.
      return s.remaining() == 0 || getText(s, out);
  }
  // Reached only for a form value outside the enumerators handled above.
  return false;
}

}  // namespace

// Gives null for a code outside the table or a gap in it.
const char* dbRequestName(int32_t code) { return inTable(code) ? kTable[code].name : nullptr; }

DbForm dbReplyForm(int32_t code) {
  // SETVERBOSE and codes outside the table have no reply.
  if (!inTable(code) || code == DbCode::SETVERBOSE) return DbForm::kNone;
  return kTable[code].form;
}

// Three requests take fewer arguments at older versions. For example, INSANCH at or below
// kOldAnchor takes "us" instead of "iuuss".
const char* dbRequestArgs(int32_t code, uint32_t version) {
  if (!inTable(code)) return nullptr;
  switch (code) {
    case DbCode::INSANCH:
      return version <= DbVersion::kOldAnchor ? "us" : kTable[code].args;
    case DbCode::IDENTIFY:
      return version <= DbVersion::kOldIdentify ? "iss" : kTable[code].args;
    case DbCode::INCOLLECTIONS:
      return version <= DbVersion::kInCollectionsNoFlag ? "aa" : kTable[code].args;
    default:
      return kTable[code].args;
  }
}

// Each factory fills every field, so a DbArg never carries a stale number or pointer.
DbArg DbArg::u(uint32_t v) {
  DbArg a;
  a.type = 'u';
  a.number = v;
  a.ids = nullptr;
  return a;
}

// Stores the bit pattern as unsigned. For example, -1 becomes 0xFFFFFFFF and is written back as
// -1.
DbArg DbArg::i(int32_t v) {
  DbArg a = u(static_cast<uint32_t>(v));
  a.type = 'i';
  return a;
}

DbArg DbArg::s(const RString& text) {
  DbArg a = u(0);
  a.type = 's';
  a.text = text;
  return a;
}

DbArg DbArg::c(const RString& text) {
  DbArg a = s(text);
  a.type = 'c';
  return a;
}

// Keeps only the address of ids, so the array must live until dbWriteRequest has written it.
DbArg DbArg::a(const ObjIdArray& ids) {
  DbArg a = u(0);
  a.type = 'a';
  a.ids = &ids;
  return a;
}

// Writes a header and then each argument in order. The asserts require the count and the letter of
// each argument to match dbRequestArgs for this code and version.
bool dbWriteRequest(rpcstream& s, uint32_t version, int32_t code,
                    std::initializer_list<DbArg> args) {
  const char* types = dbRequestArgs(code, version);
  ZR_ASSERT(types != nullptr, "dbWriteRequest(): no request of this code", kPath);
  ZR_ASSERT(std::strlen(types) == args.size(), "dbWriteRequest(): wrong number of arguments",
            kPath);
  s << RpcHdr(version, code);
  const char* t = types;
  for (const DbArg& a : args) {
    ZR_ASSERT(a.type == *t++, "dbWriteRequest(): argument of the wrong type", kPath);
    switch (a.type) {
      case 'u':
        s << a.number;
        break;
      case 'i':
        s << static_cast<int32_t>(a.number);
        break;
      case 's':
        s << a.text;
        break;
      case 'c':
        // The bytes that the text field carries: up to the first NUL, and it.
        s << static_cast<uint32_t>(std::strlen(a.text.chars()) + 1) << a.text;
        break;
      default:
        s << *a.ids;
        break;
    }
  }
  // Flushes before checking, so a failed send shows in the result.
  s.flush();
  return s.good();
}

bool dbReadReply(rpcstream& s, const RpcHdr& h, DbForm form, DbReply& out) {
  // Any failed form, even one that left the stream good, ends with failbit set.
  if (readFields(s, h, form, out)) return true;
  s.setstate(std::ios::failbit);
  return false;
}

// Each accessor asserts that argument k exists and has the expected letter before reading it.
uint32_t DbRequest::u(size_t k) const {
  ZR_ASSERT(k < args.size() && args[k].type == 'u', "DbRequest::u(): no such argument", kPath);
  return args[k].number;
}

int32_t DbRequest::i(size_t k) const {
  ZR_ASSERT(k < args.size() && args[k].type == 'i', "DbRequest::i(): no such argument", kPath);
  return static_cast<int32_t>(args[k].number);
}

const RString& DbRequest::s(size_t k) const {
  // Counted and plain texts are both read through s().
  ZR_ASSERT(k < args.size() && (args[k].type == 's' || args[k].type == 'c'),
            "DbRequest::s(): no such argument", kPath);
  return args[k].text;
}

const ObjIdArray& DbRequest::a(size_t k) const {
  ZR_ASSERT(k < args.size() && args[k].type == 'a', "DbRequest::a(): no such argument", kPath);
  return args[k].ids;
}

// Parses a request's arguments from the request code in the header. The header's version is only
// recorded in out.version.
bool dbReadRequest(rpcstream& s, const RpcHdr& h, DbRequest& out) {
  out.code = h.request;
  out.version = h.reference;
  out.args.clear();
  // Arguments are always parsed by their letters at the offered version, whatever version the
  // header names.
  const char* types = dbRequestArgs(h.request, DbVersion::kOffered);
  if (types == nullptr) {
    s.setstate(std::ios::failbit);
    return false;
  }
  // One slot per letter. Slots past the first failure keep their default contents.
  out.args.resize(std::strlen(types));
  for (size_t k = 0; types[k] != '\0' && !s.fail(); ++k) {
    DbInArg& a = out.args[k];
    a.type = types[k];
    switch (a.type) {
      case 'u':
        s >> a.number;
        break;
      case 'i': {
        int32_t v = 0;
        s >> v;
        a.number = static_cast<uint32_t>(v);
        break;
      }
      case 's':
        s.getString(a.text, s.remaining());
        break;
      case 'c': {
        uint32_t count = 0;
        s >> count;
        if (s.fail()) break;
        // The count covers the text and its NUL; it must fit the request
        // and agree with the text actually sent.
        if (count == 0 || count > static_cast<uint64_t>(s.remaining())) {
          s.setstate(std::ios::failbit);
          break;
        }
        // Reads at most count bytes. For example, count 4 must yield "abc", because its length
        // plus the NUL equals 4.
        s.getString(a.text, count);
        if (!s.fail() && static_cast<uint32_t>(a.text.length()) + 1 != count)
          s.setstate(std::ios::failbit);
        break;
      }
      default:
        s >> a.ids;
        break;
    }
  }
  if (s.fail()) {
    s.setstate(std::ios::failbit);
    return false;
  }
  return true;
}

namespace {

// Writes only the id's value, narrowed to int32_t.
void putId(rpcstream& s, const ObjectID& id) { s << static_cast<int32_t>(id.value()); }

void putIds(rpcstream& s, const ObjIdArray& ids) {
  s << static_cast<int32_t>(ids.count());
  for (int i = 0; i < ids.count(); ++i) putId(s, ids[i]);
}

// The ids and lengths must have the same count. Count 0 writes just the count, as getRecords
// expects.
void putRecords(rpcstream& s, const DbReply& r) {
  const int32_t count = r.ids.count();
  ZR_ASSERT(r.lengths.count() == count, "dbWriteReply(): ids and lengths differ", kPath);
  s << count;
  if (count == 0) return;
  for (int32_t i = 0; i < count; ++i) putId(s, r.ids[i]);
  for (int32_t i = 0; i < count; ++i) s << r.lengths[i];
  s << r.text;
}

}  // namespace

// Always writes at the offered version. The assert refuses codes without a reply form.
bool dbWriteReply(rpcstream& s, int32_t code, const DbReply& r) {
  const DbForm form = code == DbCode::MESSAGE ? DbForm::kMessage : dbReplyForm(code);
  ZR_ASSERT(form != DbForm::kNone, "dbWriteReply(): no reply of this code", kPath);
  s << RpcHdr(DbVersion::kOffered, code);
  switch (form) {
    case DbForm::kNone:
      break;
    case DbForm::kLinks:
      s << static_cast<int32_t>(r.links.count());
      for (int i = 0; i < r.links.count(); ++i) {
        putId(s, r.links[i].link);
        putId(s, r.links[i].source);
        putId(s, r.links[i].destination);
        s << r.links[i].value;
      }
      break;
    case DbForm::kId:
      putId(s, r.id);
      break;
    case DbForm::kObject:
    case DbForm::kErrorRecord:
    case DbForm::kErrorText:
      s << r.error;
      // Text follows only on success, matching the reader's rule that a nonzero error ends the
      // reply.
      if (r.error == 0) s << r.text;
      break;
    case DbForm::kRecords:
      putRecords(s, r);
      break;
    case DbForm::kErrorRecords:
      s << r.error;
      if (r.error == 0) putRecords(s, r);
      break;
    case DbForm::kErrorIdRecords:
      s << r.error;
      if (r.error == 0) {
        putId(s, r.id);
        putRecords(s, r);
      }
      break;
    case DbForm::kErrorLengthsText:
      s << r.error;
      if (r.error == 0) {
        s << static_cast<int32_t>(r.lengths.count());
        // An empty list writes no lengths and no text, as getLengthsText stops at count 0.
        if (r.lengths.count() != 0) {
          for (int i = 0; i < r.lengths.count(); ++i) s << r.lengths[i];
          s << r.text;
        }
      }
      break;
    case DbForm::kIds:
    case DbForm::kIdArray:
      putIds(s, r.ids);
      break;
    case DbForm::kChildren:
    case DbForm::kErrorIds:
      // The error is always written, which matches the reader above kTwoStepChildren.
      s << r.error;
      putIds(s, r.ids);
      break;
    case DbForm::kErrorCountIds:
      s << r.error;
      if (r.error == 0)
        putIds(s, r.ids);
      else
        s << int32_t(0);
      break;
    case DbForm::kErrorId:
      s << r.error;
      if (r.error == 0) putId(s, r.id);
      break;
    case DbForm::kError:
      s << r.error;
      break;
    case DbForm::kErrorVector:
      s << r.error << static_cast<int32_t>(r.idVector.count());
      for (int i = 0; i < r.idVector.count(); ++i) putId(s, r.idVector[i]);
      break;
    case DbForm::kQuery:
      s << r.flag;
      putIds(s, r.ids);
      // The flag, the ids and the text are written every time, matching readers above
      // kQueryNoText.
      s << r.text;
      break;
    case DbForm::kIdentify:
      s << r.text;
      break;
    case DbForm::kCommand:
    case DbForm::kMessage:
      // Without text only the header goes out, which the reader accepts through its
      // empty-remainder case.
      if (r.hasText) s << r.text;
      break;
  }
  s.flush();
  return s.good();
}
