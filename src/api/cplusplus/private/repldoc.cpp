/*
 * Replaces a stored document or anchor by checking the stored and wanted attribute lists against
 * each other and then handing off to one routine per kind. repl_doc picks that routine from the
 * stored DocumentType and, for text, the stored MimeType; repl_anchor writes the new attributes
 * itself through change_object. Any failed check returns before a routine runs, so a refused
 * replace leaves the object untouched.
 */
#include "api/cplusplus/private/repldoc.h"

#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/inscoll.h"
#include "api/cplusplus/private/insdoc.h"
#include "api/cplusplus/private/inshtml.h"
#include "api/cplusplus/private/insplain.h"
#include "common/utils/zrassert.h"

ErrorPrivate repl_doc(KvStub& stub, ObjectID id, const RString& record,
                      const AttributeList& current, const AttributeList& wanted, bool strict,
                      const RString& htmlBase, const RString& htmlLanguage,
                      const ContentPrivate& content, bool asIs) {
  zr_trace("repl_doc()");
  RString type, newType;
  // Only the first DocumentType value of each list is read, and the two are compared exactly
  // below.
  if (!current.firstValue("DocumentType", type)) {
    zr_trace("repl_doc(): original object has no DocumentType");
    return make_api_error(7);
  }
  if (!wanted.firstValue("DocumentType", newType)) {
    zr_trace("repl_doc(): attempt to remove DocumentType");
    return make_api_error(58);
  }
  if (newType != type) return make_api_error(58);
  // given records whether the caller passed content; kinds that take none only warn, and the
  // warning is added to e before the routine's own reasons.
  const bool given = content.impl().ok();
  ErrorPrivate e;
  if (type == "text") {
    RString mime;
    if (!current.firstValue("MimeType", mime)) return make_api_error(38);
    // Lower-casing lets a stored "Text/HTML" reach repl_html.
    mime = lower_cased(mime);
    if (mime == "text/zvf") return make_api_error(38);
    if (mime == "text/plain") return repl_plain(stub, id, record, current, wanted, strict, content);
    if (mime == "text/html")
      return repl_html(stub, id, record, current, wanted, strict, htmlBase, htmlLanguage, content,
                       asIs);
    return make_api_error_quote(60, mime);
  }
  if (type == "collection") {
    if (given) e.add(make_api_warning(61));
    return e.add_error(repl_coll(stub, id, record, current, wanted, strict));
  }
  if (type == "Remote") {
    if (given) e.add(make_api_warning(62));
    return e.add_error(repl_remote(stub, id, record, current, wanted, strict));
  }
  if (type == "CGI") {
    if (given) e.add(make_api_warning(63));
    return e.add_error(repl_cgi(stub, id, record, current, wanted, strict));
  }
  if (is_verbatim_type(type)) return repl_plain(stub, id, record, current, wanted, strict, content);
  return make_api_error_quote(1, RString("replace DocumentType=") + type);
}

ErrorPrivate repl_anchor(KvStub& stub, ObjectID, const RString& record,
                         const AttributeList& current, const AttributeList& wanted, bool strict) {
  zr_trace("repl_anchor()");
  // Both default to "Src", so a list with no TAnchor matches one that says "Src"; leaving it out
  // on either side is not a change.
  RString was("Src"), will("Src");
  current.firstValue("TAnchor", was);
  wanted.firstValue("TAnchor", will);
  if (was != will) return make_api_error(55);
  if (wanted.has("Path")) return make_api_error(57);
  const AttributeList copy(wanted);
  return change_object(stub, record, current, copy, strict, false, false, false);
}
