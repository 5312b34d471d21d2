/*
 * Replaces one version of a document. repl_version_obj checks the version's stored Type,
 * repl_version_doc insists on the plain option, and repl_version_plain writes the attributes and
 * then, when content was passed, uploads it for that version.
 */
#include "api/cplusplus/private/replversion.h"

#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/insplain.h"
#include "common/utils/zrassert.h"

ErrorPrivate repl_version_obj(KvStub& stub, ObjectID id, const RString& record,
                              const AttributeList& wanted, bool strict, const RString& htmlBase,
                              const ContentPrivate& content, bool plain) {
  zr_trace("repl_version_obj()");
  const AttributeList current(record);
  RString type, newType;
  if (!current.firstValue("Type", type)) return make_api_error(79);
  if (wanted.firstValue("Type", newType) && newType != type) return make_api_error(54);
  if (type != "Document") return make_api_error(79);
  return repl_version_doc(stub, id, record, current, wanted, strict, htmlBase, content, plain);
}

ErrorPrivate repl_version_doc(KvStub& stub, ObjectID id, const RString& record,
                              const AttributeList& current, const AttributeList& wanted,
                              bool strict, const RString&, const ContentPrivate& content,
                              bool plain) {
  zr_trace("repl_version_doc()");
  if (!plain) return make_api_error_quote(1, "replaceVersion() with not plain");
  return repl_version_plain(stub, id, record, current, wanted, strict, content);
}

ErrorPrivate repl_version_plain(KvStub& stub, ObjectID id, const RString& record,
                                const AttributeList& current, const AttributeList& wanted,
                                bool strict, const ContentPrivate& content) {
  zr_trace("repl_version_plain()");
  // A content that has already failed stops the replace before any attribute is written.
  ErrorPrivate e = content_failure(content);
  if (e.error()) return e;
  // The last flag marks this as a version change; attributes go first, so a failed upload still
  // leaves them written.
  e = change_object(stub, record, current, wanted, strict, false, false, true);
  // Without content the attribute change is the whole replace.
  if (e.error() || !content.impl().ok()) return e;
  zr_trace("repl_version_plain(): content given");
  return e.add_error(upload_content(stub, id, content, true, "repl_version_plain()"));
}
