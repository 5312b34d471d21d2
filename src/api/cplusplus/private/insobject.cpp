// The insert dispatcher: the inserter by "Type" or "TType".
#include "api/cplusplus/private/insobject.h"

#include "api/cplusplus/private/insanchor.h"
#include "api/cplusplus/private/inscoll.h"
#include "api/cplusplus/private/insdoc.h"
#include "api/cplusplus/private/objectid.h"
#include "common/server/versioncontrol.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

// Here a content counts as given when its implementation is non-null; for anchors, users and
// groups such a content only produces a warning.
bool hasContent(const ContentPrivate& content) { return content.impl() != nullptr; }

// The first value of key in list, "" when it has none.
RString first(const AttributeList& list, const char* key) {
  RString value;
  list.firstValue(RString(key), value);
  return value;
}

}  // namespace

ErrorPrivate ins_object(KvStub& stub, const AttributeList& templ, const AttributeList& parameters,
                        const ContentPrivate& content, bool asIs, ObjectID& newId) {
  ErrorPrivate e;
  // Working on copies lets author_bug alter the template without touching the caller's list.
  AttributeList attributes(templ);
  const AttributeList params(parameters);
  RString type;
  // "Type" takes precedence: "TType" is read only when there is no "Type" at all, whatever the
  // "Type" value is.
  if (attributes.firstValue(RString("Type"), type)) {
    e.add_error(author_bug(stub, attributes));
    if (e.error()) return e;
    if (type == "Document") {
      RString parentText;
      // Presence is tested with has before firstValue, so a "Parent" with an empty value passes
      // and get_objectid receives the empty text.
      if (!params.has("Parent")) return e.add_error(make_api_error(49));
      params.firstValue(RString("Parent"), parentText);
      ObjectID parent;
      // A parent that cannot be resolved ends the insert before ins_doc runs, with any author_bug
      // reasons ahead of the error.
      e.add_error(get_objectid(stub, parentText, parent, RString()));
      if (e.error()) return e;
      return e.add_error(ins_doc(stub, attributes, parent, first(params, "HTML_Base"),
                                 first(params, "HTML_Language"), content, asIs, newId));
    }
    if (type == "Anchor") {
      // The warning is recorded before ins_anchor runs, so it precedes the inserter's own reasons.
      if (hasContent(content)) e.add(make_api_warning(56));
      return e.add_error(ins_anchor(stub, attributes, params, newId));
    }
    RString quote("insert Type=");
    quote += type;
    return e.add_error(make_api_error_quote(1, quote));
  }
  RString ttype;
  if (!attributes.firstValue(RString("TType"), ttype))
    return e.add_error(
        make_api_error_quote(1, "insert that kind of object (neither Type nor TType)"));
  if (ttype == "User") {
    if (hasContent(content)) e.add(make_api_warning(66));
    return e.add_error(ins_user(stub, attributes, newId));
  }
  if (ttype == "Group") {
    if (hasContent(content)) e.add(make_api_warning(67));
    return e.add_error(ins_group(stub, attributes, newId));
  }
  return e.add_error(make_api_error(68));
}

ErrorPrivate ins_checkin(KvStub& stub, ObjectID& id, bool checkIn, bool checkOut) {
  // checkOut is ignored when checkIn is false, so the pair (false, true) does nothing.
  if (!checkIn) return ErrorPrivate();
  // Both version numbers are left to the server through kAnyNumber, with an empty comment and the
  // last argument false.
  if (!stub.checkInVersion(id, ZRVersionControl::kAnyNumber, ZRVersionControl::kAnyNumber,
                           RString(), false)) {
    if (verbose_flag)
      zr_tracef("ins_checkin(): KvStub::checkInVersion() failed, error: %d",
                static_cast<int>(stub.error()));
    return make_interface_error(stub.error());
  }
  if (checkOut) {
    ObjectID version;
    if (!stub.checkOutVersion(id, version)) {
      if (verbose_flag)
        zr_tracef("ins_checkin(): KvStub::checkOutVersion() failed, error: %d",
                  static_cast<int>(stub.error()));
      return make_interface_error(stub.error());
    }
    // id is replaced only after both requests succeed; when the check-out fails, the document
    // stays checked in and id keeps its value.
    id = version;
  }
  return ErrorPrivate();
}
