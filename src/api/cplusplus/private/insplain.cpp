/*
 * Stores documents whose content is kept byte for byte. The object is created first, from a
 * template whose "Path" is replaced; the content is then spooled and announced to the server for
 * the new id. upload_content is shared by document and version stores, and it reports through
 * announced whether the store request was reached, which lets a caller decide whether to undo the
 * object. repl_plain changes the attributes before any upload.
 */
#include "api/cplusplus/private/insplain.h"

#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/spoolcontent.h"
#include "api/cplusplus/private/templatelines.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/private/insplain";

bool hasContent(const ContentPrivate& content) { return content.impl().ok(); }

}  // namespace

RString parent_parameter(ObjectID parent) { return RString("Parent=") + parent.toString(); }

ErrorPrivate upload_content(KvStub& stub, ObjectID id, const ContentPrivate& content, bool version,
                            const char* who, bool* announced) {
  // Cleared first, so an early return from spool_content leaves the caller seeing false.
  if (announced) *announced = false;
  SpoolerPtr spooler;
  INETAddress address;
  ErrorPrivate e = spool_content(stub, content, spooler, address);
  if (e.error()) return e;
  ZR_ASSERT(spooler.ok(), "upload_content(): nil spooler", kPath);
  spooler->begin();
  // announced is set only after begin, so a spooling failure leaves it false while a failed store
  // request leaves it true.
  if (announced) *announced = true;
  // The store request names the spool's address in dotted form together with its port.
  const RString dotted(address.ipString());
  const bool ok = version ? stub.putVersion(dotted, address.port(), id, RString())
                          : stub.putDocument(dotted, address.port(), id, RString());
  if (!ok) {
    if (verbose_flag)
      zr_tracef("%s: KvStub::%s() failed, error: %d", who, version ? "putVersion" : "putDocument",
                static_cast<int>(stub.error()));
    e.add_error(make_interface_error(stub.error()));
  }
  return e;
}

ErrorPrivate ins_plain(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                       const ContentPrivate& content, ObjectID& newId) {
  zr_trace("ins_plain()");
  if (!hasContent(content) || content.length() == 0) return make_api_error(77);
  ErrorPrivate e = content_failure(content);
  if (!e.error()) e = check_template_lines(attributes, "ins_plain()");
  if (e.error()) return e;
  AttributeList copy(attributes);
  // Removing before adding leaves exactly one "Path" value, whatever the template held.
  copy.remove(RString("Path"));
  copy.addValue("Path", "API_INSERT");
  ObjectID id;
  // When this request fails, no object has been created, so there is nothing to delete.
  if (!stub.InsertObject(copy.toRecord(), parent_parameter(parent), id)) {
    if (verbose_flag)
      zr_tracef("ins_plain(): KvStub::InsertObject() failed, error: %d",
                static_cast<int>(stub.error()));
    return make_interface_error(stub.error());
  }
  e.add_error(upload_content(stub, id, content, false, "ins_plain()"));
  if (e.error()) {
    // The caller never learns the id: a document without its content would
    // stay behind for good.
    stub.DeleteObject(id);
    return e;
  }
  newId = id;
  return e;
}

ErrorPrivate repl_plain(KvStub& stub, ObjectID id, const RString& record,
                        const AttributeList& current, const AttributeList& wanted, bool strict,
                        const ContentPrivate& content) {
  zr_trace("repl_plain()");
  ErrorPrivate e = content_failure(content);
  if (e.error()) return e;
  e = change_object(stub, record, current, wanted, strict, false, false, false);
  // An attribute error stops before any upload; with no content, the attribute change alone is the
  // result.
  if (e.error() || !hasContent(content)) return e;
  zr_trace("repl_plain(): content given");
  // A failed upload is added to e while the attribute change already applied stays.
  return e.add_error(upload_content(stub, id, content, false, "repl_plain()"));
}
