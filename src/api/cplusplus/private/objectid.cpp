#include "api/cplusplus/private/objectid.h"

#include <cstring>

#include "api/cplusplus/private/object_private.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrtype.h"

namespace {

// The database's top collection, which the empty identifier names.
const char kRootQuery[] = "Name=rootcollection";

// Whether the name, put after "Name=", would make the session's key query
// mean something else than this one name.
bool changesKeyQuery(const RString& name) {
  const char* p = name.chars();
  const int n = name.length();
  if (std::strpbrk(p, " \r\n") != nullptr) return true;
  if (name.index("||") >= 0 || name.index("&&") >= 0 || name.index("&!") >= 0) return true;
  return n > 0 && (p[n - 1] == '*' || p[n - 1] == '^');
}

ErrorPrivate queryFailed(KvStub& stub) {
  zr_tracef("get_objectid(): KvStub::getObjByQuery() failed: %d", int(stub.error()));
  return make_interface_error(stub.error());
}

// The version selected by version of the object id; false when the request
// did not succeed.
bool selectVersion(KvStub& stub, const RString& version, ObjectID object, ObjectID& out) {
  if (version == "ZR_VERSION_EXPERIMENTAL") return stub.getExperimentalVersion(object, out);
  if (version == "ZR_VERSION_COMMITTED") return stub.getCommittedVersion(object, out);
  if (version == "ZR_VERSION_ACTUAL") return stub.getActualVersion(object, out);
  int32_t major = 0, minor = 0;
  parse_version(version, major, minor);
  return stub.getVersion(object, uint32_t(major), uint32_t(minor), out);
}

}  // namespace

bool parse_goid(const char* text, uint32_t& first, uint32_t& second) {
  // Each check stops at the first mismatch, so a shorter text fails at its
  // NUL before anything past it is read.
  uint32_t a = 0, b = 0;
  if (!parseHex32(text, a)) return false;
  if (text[10] != ' ' && text[10] != '_') return false;
  if (!parseHex32(text + 11, b)) return false;
  first = a;
  second = b;
  return true;
}

UserIdentity::UserIdentity(const RString& identity) {
  const int paren = identity.index('(');
  isSystem = paren >= 0;
  name = isSystem ? RString(identity.chars(), paren) : identity;
}

ErrorPrivate get_objectid(KvStub& stub, const RString& name, ObjectID& id, const RString& version) {
  if (verbose_flag) zr_tracef("get_objectid(): name or id: %s", name.chars());
  ObjIdArray ids;
  if (name.length() == 0) {
    stub.getObjByQuery(kRootQuery, ids);
    if (stub.error() != 0) return queryFailed(stub);
  } else if (name.startsWith("0x")) {
    uint32_t first = 0, second = 0;
    if (!parse_goid(name.chars(), first, second)) {
      zr_trace("get_objectid(): bad name");
      return make_api_error_quote(3, name);
    }
    const ObjectID mapped = stub.mapId(first, second);
    if (stub.error() != 0) {
      zr_tracef("get_objectid(): KvStub::mapId() failed: %d", int(stub.error()));
      return make_interface_error(stub.error());
    }
    ids.insert(mapped);
  } else {
    if (changesKeyQuery(name)) {
      if (verbose_flag) zr_tracef("get_objectid(): refused name: %s", name.chars());
      return make_api_error_quote(2, name);
    }
    stub.getObjByQuery("Name=" + name, ids);
    if (stub.error() != 0) return queryFailed(stub);
  }
  if (ids.count() == 0) {
    zr_trace("get_objectid(): no object returned");
    return make_api_error_quote(2, name.length() == 0 ? RString("/") : name);
  }
  id = ids[0];
  if (version.length() == 0) return ErrorPrivate();
  ObjectID selected;
  if (!selectVersion(stub, version, id, selected)) return make_interface_error(stub.error());
  id = selected;
  return ErrorPrivate();
}
