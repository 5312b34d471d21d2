// The frame of ZR_API_KVCSP and ZR_API_KVServer: the connection, the
// stored error, the option check, identify, user, the navigation (children,
// parents, object) and the configuration entries.
#include "api/cplusplus/private/zr_api_kvcsp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/cplusplus/private/apiassert.h"
#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/executezrdap.h"
#include "api/cplusplus/private/findobjects.h"
#include "api/cplusplus/private/gethtml.h"
#include "api/cplusplus/private/getobject.h"
#include "api/cplusplus/private/getplain.h"
#include "api/cplusplus/private/insobject.h"
#include "api/cplusplus/private/insversion.h"
#include "api/cplusplus/private/keeptime.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "api/cplusplus/private/objectid.h"
#include "api/cplusplus/private/progress.h"
#include "api/cplusplus/private/replobj.h"
#include "api/cplusplus/private/replversion.h"
#include "api/cplusplus/private/server_private.h"
#include "common/errorhandler/errorcollector.h"
#include "common/kestova/objid.h"
#include "common/kestova/recordtext.h"
#include "common/server/kvstub.h"
#include "common/server/recursivemoddel.h"
#include "common/server/versioncontrol.h"
#include "common/utils/socket.h"
#include "common/utils/verbose.h"

namespace {

// Source path that check_bits hands to api_fail together with __LINE__, so an impossible highest
// value is reported with the place where the check stopped.
const char kPath[] = "src/api/cplusplus/private/zr_api_kvcsp";

// The error the connection stored when it failed to open; null for a good
// connection.
const ZR_API_Error* storedError(const ZR_Server* server) {
  // A null server counts the same as a good connection here. Callers copy the returned error into
  // their Out record unchanged and return before touching the stub.
  if (server && server->error().error()) return &server->error();
  return nullptr;
}

// Writes to stderr only while the process-wide verbose_flag is set. The trace helpers append the
// newline themselves, so callers pass bare text.
void trace(const char* line) {
  if (verbose_flag) std::fprintf(stderr, "%s\n", line);
}

// line, text and end are printed back to back with no separator, so callers put quotes and spaces
// into line and end. For example ("x: \"", t, "\"") prints x: "t".
void traceText(const char* line, const RString& text, const char* end = "") {
  if (verbose_flag) std::fprintf(stderr, "%s%s%s\n", line, text.chars(), end);
}

// The code is printed as signed decimal right after line, which ends in "error " at every call in
// this file.
void traceCode(const char* line, int32_t code) {
  if (verbose_flag) std::fprintf(stderr, "%s%d\n", line, code);
}

// The sort settings that children and parents store with their list: the
// server's type table (explicit), the order given (explicit when it is the
// collection's own), no languages.
void storeSortSettings(ZR_Server& server, ZR_API_ObjectArray& objects, const RString& order,
                       bool explicitOrder) {
  // The sort parameters live inside the array's private part, so they travel with the list to
  // whatever later sort a caller runs on it.
  ZR_Private_SortParams& p = objects.private_().params();
  // The type table is always marked explicit, unlike the order, whose flag each caller chooses.
  p.setTypeInfo(server.typeInfo(), true);
  // For example, children passes a collection's own SortOrder with true and falls back to "#T"
  // with false, history passes "-$" with true, and find passes "-ST" with true.
  p.setSortOrder(order, explicitOrder);
  // An empty language list, marked not explicit.
  p.setLanguages(RStringArray(), false);
}

// The object of a record text with the synthetic attributes that the
// selector names, moved into the Out record's object without a copy.
void setObject(ZR_API_Object& object, const RString& record, const ZR_API_StringArray& selector) {
  // The selector's set tells the parse which synthetic attributes to add. The record is parsed
  // once, into a temporary.
  ZR_Private_Object parsed(record, &selector.set_());
  // swap rather than assignment: the parsed content ends up in object, and object's old content
  // goes into the temporary, which is destroyed on return.
  object.private_().swap(parsed);
}

// The major and minor number of a version text; 0 and 0 for an empty one.
void versionNumbers(const ZR_API_String& version, int32_t& major, int32_t& minor) {
  // Both numbers are reset first so that they hold 0 and 0 when parse_version is skipped for an
  // empty text.
  major = 0;
  minor = 0;
  if (version.length() > 0) parse_version(version.rstring_(), major, minor);
}

// The records of ids that pass query into out.objects, sorted by "#T"; on
// failure out holds the error and an empty array.
template <class Out>
void listObjects(ZR_Server& server, ObjIdArray& ids, const RString& query,
                 const ZR_API_StringArray& selector, uint32_t flags, Out& out) {
  // get_objects filters ids by query, applies the selector and flags, and fills the array inside
  // out.objects in place.
  const ErrorPrivate read = get_objects(*server.stub(), ids, query, selector.set_(),
                                        out.objects.private_().objects(), flags);
  if (read.error()) {
    // On failure the partly filled array is replaced by an empty one, so the caller gets an error
    // with no half list beside it.
    out.objects = ZR_API_ObjectArray();
    out.error = toApiError(read);
    return;
  }
  // The sort settings are stored only on success, with "#T" marked not explicit.
  storeSortSettings(server, out.objects, "#T", false);
}

// The objects related to a document (its parents, its anchors): the
// document's record, refused unless "Type" is "Document" (9) or without an
// id (7); the related ids by fetch; their records by get_objects with query
// and flags, sorted by "#T". name prefixes the trace lines; stubName names
// the failing stub call.
template <class Out>
Out relatedObjects(ZR_Server& server, const char* name, const char* stubName,
                   const ZR_API_String& object, const ZR_API_StringArray& selector,
                   const RString& query, uint32_t flags,
                   const std::function<bool(KvStub&, ObjectID, ObjIdArray&)>& fetch) {
  // Out needs error and objects members. parents, srcAnchors and dstAnchors instantiate this with
  // their own Out types.
  Out out;
  KvStub& stub = *server.stub();
  RString record;
  // The record is read with an empty selector and no version, only to check its Type and take its
  // id.
  const ErrorPrivate found = get_object(stub, object.rstring_(), RStringSet(), record, RString());
  // For example, name "ZR_API_KVCSP::parents()" gives the prefix "ZR_API_KVCSP::parents(): " for
  // every trace line below.
  const std::string prefix = std::string(name) + ": ";
  if (found.error()) {
    traceText((prefix + "could not get object: \"").c_str(), object.rstring_(), "\"");
    out.error = toApiError(found);
    return out;
  }
  // Type is checked before the id, so a record that is not a document fails with 9 even when it
  // has an id.
  if (valueOf(record, "Type=") != "Document") {
    trace((prefix + "type != \"Document\"").c_str());
    out.error = toApiError(make_api_error(9));
    return out;
  }
  ObjectID id;
  objectIDOf(record, id);
  // A zero id is refused with reason 7 before fetch can send it to the server.
  if (id.value() == 0) {
    trace((prefix + "got null object id").c_str());
    out.error = toApiError(make_api_error(7));
    return out;
  }
  ObjIdArray ids;
  // fetch is the one server call that differs between the callers. A false return turns the stub's
  // last error code into an interface error.
  if (!fetch(stub, id, ids)) {
    traceCode((prefix + stubName + " failed, error ").c_str(), stub.error());
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  // The count is of the ids fetch returned, before query filters any out.
  if (verbose_flag) std::fprintf(stderr, "%sfound %d ids\n", prefix.c_str(), int(ids.count()));
  // listObjects sets out.objects and, on failure, out.error. On success out.error keeps its
  // default.
  listObjects(server, ids, query, selector, flags, out);
  return out;
}

// The anchor query: kind, then "&&(" objectQuery ")" when one is given.
RString anchorQuery(const char* kind, const ZR_API_String& objectQuery) {
  // For example, kind "TAnchor=Src" with objectQuery "A=1||B=2" gives "TAnchor=Src&&(A=1||B=2)".
  // The parentheses keep the "||" from binding across the kind filter. An empty objectQuery leaves
  // just the kind.
  RString query(kind);
  if (objectQuery.rstring_().length() > 0) query += "&&(" + objectQuery.rstring_() + ")";
  return query;
}

// A content whose implementation reports e (or the content error of a
// failed retrieval when e is no error).
ZR_API_Content errorContent(const ErrorPrivate& e) {
  // The default error implementation covers a retrieval that failed without reasons, for example
  // an implementation pointer that is not ok after a clean read.
  ContentImplPtr impl(e.error() ? new ContentImpl_Error(e) : new ContentImpl_Error());
  // The second ContentPrivate argument is null here, as in every content this file builds.
  return ZR_API_Content(ContentPrivate(impl, nullptr));
}

// How a document's body is read, by its record's "Type", "DocumentType" and
// "MimeType": plainly from the document cache, rendered as HTML, or not at
// all (with the refusal's reasons).
struct ContentReader {
  // kind starts as kRefused, so a return that only fills refusal reads as refused.
  enum Kind { kRefused, kPlain, kHtml };
  Kind kind = kRefused;
  // Filled only on the paths that leave kind at kRefused.
  ErrorPrivate refusal;
};

// options is the caller's content option word; only the value 2 changes the result below.
ContentReader contentReaderFor(const RString& record, int32_t options) {
  ContentReader r;
  const RString type = valueOf(record, "Type=");
  // Reason 9 quotes the actual type, so a caller sees what the object was.
  if (type != "Document") {
    trace("ZR_API_KVCSP::content(): not a document");
    r.refusal = make_api_error_quote(9, type);
    return r;
  }
  const RString docType = valueOf(record, "DocumentType=");
  // Remote is checked before the plain list. Reason 4 quotes the record's Protocol value.
  if (docType == "Remote") {
    const RString protocol = valueOf(record, "Protocol=");
    traceText("ZR_API_KVCSP::content(): remote document. cannot handle ", protocol, ".");
    r.refusal = make_api_error_quote(4, protocol);
    return r;
  }
  // DocumentTypes whose body is read from the document cache as is.
  static const char* const kPlainTypes[] = {"Program", "Image",      "Movie",  "Sound",
                                            "Scene",   "PostScript", "Generic"};
  for (const char* t : kPlainTypes)
    if (docType == t) {
      r.kind = ContentReader::kPlain;
      return r;
    }
  // Any DocumentType other than the plain list, "Remote" and "text" is refused with reason 1,
  // which quotes the type.
  if (docType != "text") {
    traceText("ZR_API_KVCSP::content(): cannot get content of DocumentType=", docType);
    r.refusal = make_api_error_quote(1, "get content of document with DocumentType=" + docType);
    return r;
  }
  RString mime;
  // This valueOf form reports whether the key is present at all. A text document with no MimeType
  // is read plain.
  if (!valueOf(record, "MimeType=", mime)) {
    trace("ZR_API_KVCSP::content(): \"text\" with no mimetype: retrieving DEZ as text/plain");
    r.kind = ContentReader::kPlain;
    return r;
  }
  // Lowered so that mixed-case forms of text/html are treated as HTML too.
  mime.toLower();
  // For example, text/html with options 0, 1 or 3 is rendered as HTML, while options 2 reads it
  // plain. Every other MIME type reads plain.
  r.kind = mime == "text/html" && options != 2 ? ContentReader::kHtml : ContentReader::kPlain;
  return r;
}

// Runs walk with the process's error collector recording errors and
// warnings: switched on and cleared before, cleared and switched off again
// after, whatever walk returns. Records other code left in the collector
// are lost.
ErrorPrivate recordedWalk(const std::function<ErrorPrivate(const ErrorCollector&)>& walk) {
  // The collector is a process-wide instance, so two recorded walks running at once would share
  // it.
  ErrorCollector* collector = ErrorCollector::instance();
  collector->setKeepErrors(true);
  collector->setKeepWarnings(true);
  // Clearing before means the reasons walk turns into its result are only those raised during the
  // walk.
  collector->clear();
  const ErrorPrivate result = walk(*collector);
  // Cleared again after walk has built its result, so the next user of the collector does not
  // inherit these reasons.
  collector->clear();
  collector->setKeepErrors(false);
  collector->setKeepWarnings(false);
  return result;
}

// Sets (on) or releases a lock on object. options bit 0: user locks over
// the tree below object that objectQuery admits, the walker's failures
// gathered by the error collector (recording on and cleared before, cleared
// and off again on every return); else bit 1: the session's lock (29, 30;
// the answer of 30 is not examined); else the user lock (47, 48).
ErrorPrivate setLock(KvStub& stub, bool on, const ZR_API_String& object, int32_t options,
                     const ZR_API_String& objectQuery) {
  // Bits 0 and 1 are allowed. For example, options 4 gives reason 85 with xpos 2, and nothing is
  // locked.
  const ErrorPrivate bad = check_bits(uint32_t(options), 2);
  if (bad.error()) return bad;
  ObjectID id;
  // Bit 0 wins. When it is set, bit 1 is not looked at.
  if (options & 1) {
    return recordedWalk([&](const ErrorCollector& collector) {
      // The id is resolved inside the walk. Its failure is returned as is, and the collector is
      // still reset after.
      const ErrorPrivate found = get_objectid(stub, object.rstring_(), id, RString());
      if (found.error()) return found;
      if (on)
        RecursiveModDel::lock(&stub, id, objectQuery.rstring_(), nullptr, 1.0f, nullptr);
      else
        RecursiveModDel::unlock(&stub, id, objectQuery.rstring_(), nullptr, 1.0f, nullptr);
      return ErrorPrivate(collector.reasons());
    });
  }
  // On the non-recursive paths the object must resolve before either kind of lock is touched.
  const ErrorPrivate found = get_objectid(stub, object.rstring_(), id, RString());
  if (found.error()) return found;
  bool done;
  if (options & 2) {
    RString record;
    // GetAndLock also returns the record, which is discarded here; only its success counts.
    done = on ? stub.GetAndLock(id, record) : (stub.Unlock(id), true);
  } else {
    // Neither bit set: the user lock is set or released, and the stub's answer decides success.
    done = on ? stub.setUserLock(id) : stub.releaseUserLock(id);
  }
  // A failed stub call becomes an interface error carrying the stub's last error code.
  return done ? ErrorPrivate() : make_interface_error(stub.error());
}

// Drops from wanted the names of the document whose version id is, when its
// record holds no name of its own (a version that is not the committed one,
// see drop_document_names).
void dropNamesOfVersion(KvStub& stub, ObjectID id, const RString& record,
                        AttributeList& wanted) {
  // An empty Name counts as no name of its own.
  if (valueOf(record, "Name=").length() == 0) drop_document_names(stub, id, wanted);
}

}  // namespace

// Reports each set bit above highest as reason 85 with xpos set to the bit index. highest must be
// 0 or a single power of two.
ErrorPrivate check_bits(uint32_t word, uint32_t highest) {
  int32_t first = 0;
  // With highest 0 the check starts at bit 0, so every set bit is reported and only a word of 0
  // passes.
  if (highest != 0) {
    // Finds k with highest == 1 << k. For example, highest 8 gives k 3, so bits 4 to 31 are
    // checked.
    int32_t k = 0;
    while (k < 32 && highest != (uint32_t(1) << k)) ++k;
    // A highest such as 6, which is not a power of two, leaves k at 32 and goes to api_fail.
    if (k == 32)
      api_fail(kPath, __LINE__, "check_bits(): could not determine start bit for highest==%u",
               highest);
    first = k + 1;
  }
  ErrorPrivate reasons;
  // One reason per bit. For example, word 0x30 with highest 8 gives two reasons, at xpos 4 and
  // xpos 5.
  for (int32_t i = first; i < 32; ++i) {
    if ((word >> i) & 1u) {
      Reason r = make_api_reason(85);
      r.xpos = i;
      reasons.add(r);
    }
  }
  return reasons;
}

// The object owns the ZR_Server it creates here, and the destructor deletes it.
ZR_API_KVCSP::ZR_API_KVCSP(ZR_API_String host, int port)
    : server_ptr_(new ZR_Server(host.rstring_(), port)) {}

ZR_API_KVCSP::~ZR_API_KVCSP() { delete server_ptr_; }

// The connection is returned as the generic interface. A failure to open is not reported here; it
// shows up through storedError in each later call.
std::unique_ptr<ZR_API> ZR_API::connect(const ZR_API_String& host, int32_t port) {
  return std::unique_ptr<ZR_API>(new ZR_API_KVCSP(host, port));
}

ZR_API_identify_Out ZR_API_KVCSP::identify(const ZR_API_identify_In& in) {
  ZR_API_identify_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  const RString& user = in.user.rstring_();
  // A system login's identity carries "(system)" after the name, so user "u" matches either "u" or
  // "u(system)".
  const RString system = user + "(system)";
  // Already identified as this user, so no request is sent.
  if (stub.identity() == user || stub.identity() == system) {
    trace("ZR_API_KVCSP::identify(): no need to");
    return out;
  }
  // An empty password is sent as KvStub::kNoPassword.
  const RString password =
      in.password.length() > 0 ? in.password.rstring_() : RString(KvStub::kNoPassword);
  // Identify's own result is not examined. Success is judged by the identity the stub reports
  // afterwards.
  stub.Identify(user, password, false);
  if (stub.identity() != user && stub.identity() != system)
    out.error = toApiError(make_api_error(18));
  return out;
}

ZR_API_user_Out ZR_API_KVCSP::user(const ZR_API_user_In& in) {
  trace("ZR_API_KVCSP::user()");
  ZR_API_user_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  ErrorPrivate reasons;
  RString record;
  // A zero user id means there is no user record to read.
  if (stub.userId().value() != 0) {
    // The user's record is read by id with the caller's selector.
    reasons.add_error(get_object_by_id(stub, stub.userId(), in.selector.set_(), record));
    if (reasons.error()) {
      out.error = toApiError(reasons);
      return out;
    }
  } else {
    // A record with only UName is built from the identity, and warning 29 goes with it.
    record = RString("UName=") + stub.identity() + "\n";
    reasons.add(make_api_warning(29));
  }
  // Appended in both branches, after the record is settled.
  if (UserIdentity(stub.identity()).isSystem) record = record + "ZR_IsSystem=true\n";
  setObject(out.object, record, in.selector);
  // Warning 29 travels in out.error even though out.object is filled.
  out.error = toApiError(reasons);
  return out;
}

ZR_API_children_Out ZR_API_KVCSP::children(const ZR_API_children_In& in) {
  trace("ZR_API_KVCSP::children()");
  ZR_API_children_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  ErrorPrivate reasons;
  // children refuses any parameter, with one reason 86 per key. For example, two keys give two
  // reasons and no server request.
  if (in.parameters.count() > 0) {
    // children takes no parameters.
    const AttributeList& params = in.parameters.private_().attributes();
    for (int32_t i = 0; i < params.count(); ++i)
      reasons.add(make_api_reason_quote(86, params[i].key()));
    out.error = toApiError(reasons);
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  RString record;
  // Read with an empty selector and no version, only to check its type and find the collection id.
  reasons.add_error(get_object(stub, in.object.rstring_(), RStringSet(), record, RString()));
  if (reasons.error()) {
    traceText("ZR_API_KVCSP::children(): could not get object: \"", in.object.rstring_(), "\"");
    out.error = toApiError(reasons);
    return out;
  }
  // Reason 9 (not a document) is checked before reason 10 (not a collection).
  if (valueOf(record, "Type=") != "Document") {
    trace("ZR_API_KVCSP::children(): type != \"Document\"");
    out.error = toApiError(reasons.add(make_api_reason(9)));
    return out;
  }
  if (valueOf(record, "DocumentType=") != "collection") {
    trace("ZR_API_KVCSP::children(): documenttype != \"collection\"");
    out.error = toApiError(reasons.add(make_api_reason(10)));
    return out;
  }
  ObjectID collection;
  // A server pool does not list its own children; the children are read from another server's
  // root.
  if (valueOf(record, "CollectionType=") == "ServColl") {
    // A server pool stands for the root collection (object 2) of the
    // server that its "UServer" names by address.
    trace(
        "ZR_API_KVCSP::children(): about to get the children of a server pool server "
        "object");
    RString server;
    // A pool without UServer, or with a value INETAddress cannot parse, is refused with reason 7.
    if (!valueOf(record, "UServer=", server)) {
      trace("ZR_API_KVCSP::children(): no UServer attribute found");
      out.error = toApiError(reasons.add(make_api_reason(7)));
      return out;
    }
    // Only the IPv4 address part is used below; the port given here plays no role.
    const INETAddress address(server.chars(), 666);
    if (!address.ok()) {
      traceText("ZR_API_KVCSP::children(): bad UServer value: ", server);
      out.error = toApiError(reasons.add(make_api_reason(7)));
      return out;
    }
    // The address in host byte order becomes the server word of the id text, followed by the local
    // id " 0x00000002".
    const RString root = ObjectID(ntohl(address.raw().sin_addr.s_addr)).toString() + " 0x00000002";
    reasons.add_error(get_objectid(stub, root, collection, RString()));
    if (reasons.error()) {
      out.error = toApiError(reasons);
      return out;
    }
  } else {
    // Any other collection is read by the id in its own record.
    objectIDOf(record, collection);
  }
  // A global id starting with "0xff" counts as remote here.
  const bool remote = valueOf(record, "GOid=").startsWith("0xff");
  RArray<SortedObject>& result = out.objects.private_().objects();
  // Servers at protocol version 729 or lower, and remote collections, take two steps: the ids
  // first, then the records.
  if (stub.protocolVersion() <= 729 || remote) {
    ObjIdArray ids;
    if (!stub.children(collection, ids)) {
      traceCode("ZR_API_KVCSP::children(): KvStub::children() failed, error ", stub.error());
      out.error = toApiError(reasons.add_error(make_interface_error(stub.error())));
      return out;
    }
    // Flags 0. The caller's objectQuery and selector are applied here.
    reasons.add_error(
        get_objects(stub, ids, in.objectQuery.rstring_(), in.selector.set_(), result, 0));
  } else {
    RStringArray records;
    // Newer servers answer with the child records in one request.
    if (!stub.retrieveChildren(collection, records)) {
      traceCode("ZR_API_KVCSP::children(): KvStub::retrieveChildren() failed, error ",
                stub.error());
      out.error = toApiError(reasons.add_error(make_interface_error(stub.error())));
      return out;
    }
    // Global id of a child linked as a version -> that version.
    RStringMap linked;
    ObjIdArray ids;
    // The ids are collected for get_objects, and the linked versions are kept by the records'
    // "ZR_GOID".
    for (int32_t i = 0; i < records.count(); ++i) {
      ObjectID id;
      objectIDOf(records[i], id);
      ids.append(id);
      // Only children that carry a ZR_LinkedVersion enter the map.
      const RString version = valueOf(records[i], "ZR_LinkedVersion=");
      if (version.length() > 0)
        linked.insert(RStringPair(valueOf(records[i], "ZR_GOID="), version));
    }
    reasons.add_error(
        get_objects(stub, ids, in.objectQuery.rstring_(), in.selector.set_(), result, 0));
    // The result records come from get_objects, not from the retrieved records, so
    // ZR_LinkedVersion is put back by matching the result's "GOid" against the map.
    if (!reasons.error() && linked.count() > 0) {
      for (int32_t i = 0; i < result.count(); ++i) {
        RString goid;
        int32_t pos;
        // The lookup key is a pair with an empty value; pos then indexes the matching entry.
        if (result[i].value("GOid", goid) && linked.find(RStringPair(goid, RString()), pos))
          result[i].insert(AttributeEntry(RString("ZR_LinkedVersion"), linked[pos].value));
      }
    }
  }
  // An error from either path empties the list before it is returned.
  if (reasons.error()) {
    out.objects = ZR_API_ObjectArray();
    out.error = toApiError(reasons);
    return out;
  }
  RString order;
  // A collection's own SortOrder is stored as explicit; without one, "#T" is stored as not
  // explicit.
  const bool own = valueOf(record, "SortOrder=", order);
  storeSortSettings(*server_ptr_, out.objects, own ? order : RString("#T"), own);
  // Any warnings gathered so far are returned with the list.
  out.error = toApiError(reasons);
  return out;
}

ZR_API_parents_Out ZR_API_KVCSP::parents(const ZR_API_parents_In& in) {
  ZR_VERBOSE("DEB_TMP", "ZR_API_KVCSP::parents(): " << in.object.rstring_());
  trace("ZR_API_KVCSP::parents()");
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    ZR_API_parents_Out out;
    out.error = *stored;
    return out;
  }
  // The caller's objectQuery is used unchanged, with flags 0.
  return relatedObjects<ZR_API_parents_Out>(
      *server_ptr_, "ZR_API_KVCSP::parents()", "KvStub::parents()", in.object, in.selector,
      in.objectQuery.rstring_(), 0,
      [](KvStub& stub, ObjectID id, ObjIdArray& ids) { return stub.parents(id, ids); });
}

ZR_API_object_Out ZR_API_KVCSP::object(const ZR_API_object_In& in) {
  ZR_API_object_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  RString record;
  // Unlike most calls here, the caller's selector and version both reach get_object.
  const ErrorPrivate found = get_object(*server_ptr_->stub(), in.object.rstring_(),
                                        in.selector.set_(), record, in.version.rstring_());
  if (found.error()) {
    out.error = toApiError(found);
    return out;
  }
  setObject(out.object, record, in.selector);
  return out;
}

namespace {

// Move (flag 1, from source) and link (flag 0, no source): the object's
// record, then the destination, then (for a move) the source resolved; the
// collection request for a "collection", the document request otherwise.
ErrorPrivate moveOrLink(KvStub& stub, const ZR_API_String& object, const ZR_API_String* source,
                        const ZR_API_String& destination) {
  // The record is read to learn the DocumentType and the object's id.
  RString record;
  const ErrorPrivate found = get_object(stub, object.rstring_(), RStringSet(), record, RString());
  if (found.error()) return found;
  // from stays default-constructed for a link.
  ObjectID to, from;
  // The destination is resolved before the source, so a bad destination is reported first.
  const ErrorPrivate target = get_objectid(stub, destination.rstring_(), to, RString());
  if (target.error()) return target;
  if (source) {
    const ErrorPrivate origin = get_objectid(stub, source->rstring_(), from, RString());
    if (origin.error()) return origin;
  }
  ObjectID id;
  objectIDOf(record, id);
  ObjIdArray ids;
  // The request takes a list; it holds just this object.
  ids.insert(id);
  const bool move = source != nullptr;
  // The request is chosen by DocumentType, and the move flag is true only when a source pointer
  // was given.
  const bool done = valueOf(record, "DocumentType=") == "collection"
                        ? stub.MvCpCollsColl(move, from, to, ids)
                        : stub.MvCpDocsColl(move, from, to, ids);
  return done ? ErrorPrivate() : make_interface_error(stub.error());
}

}  // namespace

ZR_API_move_Out ZR_API_KVCSP::move(const ZR_API_move_In& in) {
  ZR_API_move_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Passing the source's address selects the move form.
  out.error = toApiError(moveOrLink(*server_ptr_->stub(), in.object, &in.source, in.destination));
  return out;
}

ZR_API_link_Out ZR_API_KVCSP::link(const ZR_API_link_In& in) {
  ZR_API_link_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // A null source selects the link form.
  out.error = toApiError(moveOrLink(*server_ptr_->stub(), in.object, nullptr, in.destination));
  return out;
}

ZR_API_copy_Out ZR_API_KVCSP::copy(const ZR_API_copy_In& in) {
  ZR_API_copy_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  ObjectID object, destination, duplicate;
  // The destination is resolved only when the object resolved.
  ErrorPrivate e = get_objectid(stub, in.object.rstring_(), object, RString());
  if (!e.error()) e = get_objectid(stub, in.destination.rstring_(), destination, RString());
  if (e.error()) {
    out.error = toApiError(e);
    return out;
  }
  // On success duplicate holds the new object's id.
  if (!stub.duplicate(object, destination, duplicate)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  // A duplicate that cannot be read back stays on the server.
  RString record;
  // The copy is read back by its new id with the caller's selector.
  const ErrorPrivate read = get_object_by_id(stub, duplicate, in.selector.set_(), record);
  if (read.error()) {
    out.error = toApiError(read);
    return out;
  }
  setObject(out.object, record, in.selector);
  return out;
}

ZR_API_remove_Out ZR_API_KVCSP::remove(const ZR_API_remove_In& in) {
  ZR_API_remove_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Bits 0 and 1 are allowed. For example, options 4 is refused before anything is resolved.
  const ErrorPrivate bad = check_bits(uint32_t(in.options), 2);
  if (bad.error()) {
    out.error = toApiError(bad);
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  out.error = toApiError(recordedWalk([&](const ErrorCollector& collector) {
    // An empty parent is none (0), not the root collection.
    ObjectID parent, object;
    if (in.parent.length() > 0) {
      const ErrorPrivate found = get_objectid(stub, in.parent.rstring_(), parent, RString());
      if (found.error()) return found;
    }
    const ErrorPrivate found = get_objectid(stub, in.object.rstring_(), object, RString());
    if (found.error()) return found;
    // Bit 0 and bit 1 become RecursiveModDel::remove's two boolean arguments, in that order.
    RecursiveModDel::remove(&stub, object, parent, in.objectQuery.rstring_(), (in.options & 1) != 0,
                            (in.options & 2) != 0, nullptr, 1.0f, nullptr);
    // The walk's outcome is whatever the collector recorded during it.
    return ErrorPrivate(collector.reasons());
  }));
  return out;
}
ZR_API_srcAnchors_Out ZR_API_KVCSP::srcAnchors(const ZR_API_srcAnchors_In& in) {
  trace("ZR_API_KVCSP::srcAnchors()");
  ZR_API_srcAnchors_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // highest 1 allows options 0 and 1 only.
  const ErrorPrivate bad = check_bits(uint32_t(in.options), 1);
  if (bad.error()) {
    out.error = toApiError(bad);
    return out;
  }
  return relatedObjects<ZR_API_srcAnchors_Out>(
      *server_ptr_, "ZR_API_KVCSP::srcAnchors()", "KvStub::anchors()", in.object, in.selector,
      anchorQuery("TAnchor=Src", in.objectQuery), in.options == 1 ? 1 : 0,
      [](KvStub& stub, ObjectID id, ObjIdArray& ids) { return stub.anchors(id, ids); });
}

ZR_API_dstAnchors_Out ZR_API_KVCSP::dstAnchors(const ZR_API_dstAnchors_In& in) {
  trace("ZR_API_KVCSP::dstAnchors()");
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    ZR_API_dstAnchors_Out out;
    out.error = *stored;
    return out;
  }
  // dstAnchors does no option check and always uses flags 0.
  return relatedObjects<ZR_API_dstAnchors_Out>(
      *server_ptr_, "ZR_API_KVCSP::dstAnchors()", "KvStub::anchors()", in.object, in.selector,
      anchorQuery("TAnchor=Dest", in.objectQuery), 0,
      [](KvStub& stub, ObjectID id, ObjIdArray& ids) { return stub.anchors(id, ids); });
}

ZR_API_replace_Out ZR_API_KVCSP::replace(const ZR_API_replace_In& in) {
  ZR_VERBOSE("DEB_API", "ZR_API_KVCSP::replace()");
  ZR_API_replace_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  const uint32_t options = uint32_t(in.options);
  // highest 32 allows bits 0 to 5, for example options 63. Options 64 is refused with reason 85 at
  // xpos 6.
  ErrorPrivate e = check_bits(options, 32);
  if (e.error()) {
    out.error = toApiError(e);
    return out;
  }
  // The parameters in their order; the first unknown key ends it.
  bool strict = true;
  RString htmlBase, htmlLanguage;
  const AttributeList& params = in.parameters.private_().attributes();
  for (int32_t i = 0; i < params.count(); ++i) {
    const RString& key = params[i].key();
    // Any first value other than "false" keeps the replace strict.
    if (key == "strictreplace") {
      strict = params[i].firstValue() != "false";
    } else if (key == "HTML_Base") {
      htmlBase = params[i].firstValue();
    } else if (key == "HTML_Language") {
      htmlLanguage = params[i].firstValue();
    } else {
      out.error = toApiError(e.add_error(make_api_error_quote(86, key)));
      return out;
    }
  }
  KvStub& stub = *server_ptr_->stub();
  ObjectID id;
  // repl_checkout fills controlled and experimental, and repl_checkin consumes them, so those two
  // steps must stay in this order.
  bool controlled = false, experimental = false;
  RString current, record;
  // A copy, so that dropping names leaves the caller's attributes untouched.
  AttributeList wanted(in.attributes.private_().attributes());
  // Each step's reasons join; the first step that ends in an error ends
  // the replace, leaving what earlier steps did on the server.
  const std::function<ErrorPrivate()> steps[] = {
      [&] { return get_objectid(stub, in.object.rstring_(), id, RString()); },
      [&] {
        // Bit 1 and bit 0 are passed in that argument order.
        return repl_checkout(stub, id, (options & 2) != 0, (options & 1) != 0, controlled,
                             experimental);
      },
      [&] {
        // The current record is read with an empty selector, because repl_obj needs the whole
        // record.
        const ErrorPrivate read = get_object_by_id(stub, id, RStringSet(), current);
        // The working version holds none of its document's names.
        if (!read.error()) dropNamesOfVersion(stub, id, current, wanted);
        return read;
      },
      [&] {
        // Bit 3 is the last argument of repl_obj.
        return repl_obj(stub, id, current, wanted, strict, htmlBase, htmlLanguage,
                        *in.content.impl_(), (options & 8) != 0);
      },
      [&] {
        // Bits 2 and 4 are passed in that order, after the two values saved at checkout.
        return repl_checkin(stub, id, controlled, experimental, (options & 4) != 0,
                            (options & 16) != 0);
      },
      [&] {
        // Read back with the caller's selector; this record is what the caller receives.
        const ErrorPrivate read = get_object_by_id(stub, id, in.selector.set_(), record);
        if (read.error()) trace("ZR_API_KVCSP::replace(): could not get newly replaced object");
        return read;
      },
      [&] {
        // Bit 5 clear makes this step a no-op with no reasons.
        if ((options & 32) == 0) return ErrorPrivate();
        const ErrorPrivate kept = keep_time_modified(
            stub, "ZR_API_KVCSP::replace()", record,
            in.attributes.private_().attributes().value("TimeModified"), (options & 5) != 0);
        if (kept.error()) trace("ZR_API_KVCSP::replace(): could not set TimeModified");
        return kept;
      }};
  // The steps run in array order. Reasons accumulate in e, so warnings from earlier steps reach
  // the final error.
  for (const auto& step : steps) {
    e.add_error(step());
    if (e.error()) {
      out.error = toApiError(e);
      return out;
    }
  }
  // Success can still carry warnings in out.error.
  out.error = toApiError(e);
  setObject(out.object, record, in.selector);
  return out;
}

ZR_API_insert_Out ZR_API_KVCSP::insert(const ZR_API_insert_In& in) {
  ZR_VERBOSE("DEB_API", "ZR_API_KVCSP::insert()");
  ZR_API_insert_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  const uint32_t options = uint32_t(in.options);
  // highest 8 allows bits 0 to 3.
  ErrorPrivate e = check_bits(options, 8);
  if (e.error()) {
    out.error = toApiError(e);
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  // The caller's object acts as the template for the new object, and its TimeModified is read
  // again in the last step.
  const AttributeList& templ = in.object.private_().attributes();
  ObjectID id;
  RString record;
  const std::function<ErrorPrivate()> steps[] = {
      [&] {
        // Bit 2 is passed to ins_object, which fills id with the new object's id.
        return ins_object(stub, templ, in.parameters.private_().attributes(), *in.content.impl_(),
                          (options & 4) != 0, id);
      },
      [&] { return ins_checkin(stub, id, (options & 1) != 0, (options & 2) != 0); },
      [&] {
        // The new object is read back with the caller's selector.
        const ErrorPrivate read = get_object_by_id(stub, id, in.selector.set_(), record);
        ZR_VERBOSE("DEB_API", "ZR_API_KVCSP::insert(): Object: " << templ.toRecord());
        return read;
      },
      [&] {
        // Bit 3 clear skips the kept time.
        if ((options & 8) == 0) return ErrorPrivate();
        const ErrorPrivate kept =
            keep_time_modified(stub, "ZR_API_KVCSP::insert()", record, templ.value("TimeModified"),
                               (options & 1) != 0);
        if (kept.error()) trace("ZR_API_KVCSP::insert(): could not set TimeModified");
        return kept;
      }};
  for (const auto& step : steps) {
    e.add_error(step());
    if (e.error()) {
      out.error = toApiError(e);
      return out;
    }
  }
  out.error = toApiError(e);
  setObject(out.object, record, in.selector);
  return out;
}

ZR_API_content_Out ZR_API_KVCSP::content(const ZR_API_content_In& in) {
  ZR_API_content_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    // A stored connection error also yields an error content with no reasons of its own.
    out.content = errorContent(ErrorPrivate());
    return out;
  }
  // highest 2 allows options 0 to 3.
  ErrorPrivate gathered = check_bits(uint32_t(in.options), 2);
  if (gathered.error()) {
    out.error = toApiError(gathered);
    return out;
  }
  // Every parameter key is collected before the check, so all unknown keys are reported at once.
  for (int i = 0; i < in.parameters.count(); ++i) {
    ZR_API_Attribute a;
    in.parameters.attribute(i, a);
    gathered.add(make_api_reason_quote(86, a.key().rstring_()));
  }
  if (gathered.error()) {
    out.error = toApiError(gathered);
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  RString record;
  // Read with an empty selector and no version, only to choose how the body is read.
  const ErrorPrivate found =
      get_object(stub, in.object.rstring_(), RStringSet(), record, RString());
  if (found.error()) {
    out.error = toApiError(found);
    // A failed lookup returns both the error and a content that reports it.
    out.content = errorContent(found);
    return out;
  }
  ContentImplPtr impl;
  const ContentReader reader = contentReaderFor(record, in.options);
  switch (reader.kind) {
    case ContentReader::kRefused:
      gathered.add_error(reader.refusal);
      break;
    case ContentReader::kPlain:
      gathered.add_error(get_plain(stub, record, impl));
      break;
    case ContentReader::kHtml:
      // options != 0 means options 1 and 3 ask get_html for its variant; options 2 never gets
      // here, because it reads plain.
      gathered.add_error(get_html(*server_ptr_->stub(), record, in.options != 0, impl));
      break;
  }
  out.error = toApiError(gathered);
  // Even without an error, an implementation that is not ok is replaced by an error content.
  if (gathered.error() || !impl.ok()) {
    out.content = errorContent(gathered);
    return out;
  }
  out.content = ZR_API_Content(ContentPrivate(impl, nullptr));
  return out;
}

ZR_API_lock_Out ZR_API_KVCSP::lock(const ZR_API_lock_In& in) {
  ZR_API_lock_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  out.error =
      toApiError(setLock(*server_ptr_->stub(), true, in.object, in.options, in.objectQuery));
  return out;
}

ZR_API_unlock_Out ZR_API_KVCSP::unlock(const ZR_API_unlock_In& in) {
  ZR_API_unlock_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  out.error =
      toApiError(setLock(*server_ptr_->stub(), false, in.object, in.options, in.objectQuery));
  return out;
}

namespace {

// The content behind an API content (none for a default one).
ContentPrivate contentOf(const ZR_API_Content& content) {
  // A default ContentPrivate stands in when the API content has no implementation.
  return content.impl_() ? *content.impl_() : ContentPrivate();
}

// A version text that names a version: 28 for an empty one; (-1, -1) for
// "ZR_VERSION_EXPERIMENTAL" when experimental is allowed, else the numbers
// parse_version reads.
ErrorPrivate versionPair(const ZR_API_String& version, bool experimental, int32_t& major,
                         int32_t& minor) {
  if (version.length() == 0) return make_api_error(28);
  // For example, "ZR_VERSION_EXPERIMENTAL" is passed on to parse_version when experimental is
  // false.
  if (experimental && version.rstring_() == "ZR_VERSION_EXPERIMENTAL") {
    major = -1;
    minor = -1;
    return ErrorPrivate();
  }
  parse_version(version.rstring_(), major, minor);
  return ErrorPrivate();
}

// The option check of an operation with an Out record: true (and out.error
// set) when a bit above highest is set.
template <class Out>
bool badBits(int32_t options, uint32_t highest, Out& out) {
  // For example, checkIn passes highest 8, so options 16 sets out.error and the caller returns at
  // once.
  const ErrorPrivate bad = check_bits(uint32_t(options), highest);
  if (!bad.error()) return false;
  out.error = toApiError(bad);
  return true;
}

}  // namespace

ZR_API_checkIn_Out ZR_API_KVCSP::checkIn(const ZR_API_checkIn_In& in) {
  ZR_API_checkIn_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Bits 0 to 3 are allowed.
  if (badBits(in.options, 8, out)) return out;
  KvStub& stub = *server_ptr_->stub();
  RString record;
  // The record is read before the check-in so that its TimeModified is the value from before the
  // change.
  const ErrorPrivate found =
      get_object(stub, in.object.rstring_(), RStringSet(), record, RString());
  if (found.error()) {
    out.error = toApiError(found);
    return out;
  }
  int32_t major, minor;
  // An empty version becomes 0 and 0 here rather than reason 28.
  versionNumbers(in.version, major, minor);
  ObjectID id;
  objectIDOf(record, id);
  const bool recursive = (in.options & 1) != 0;
  const ErrorPrivate result = recordedWalk([&](const ErrorCollector& collector) {
    // Bits 1 and 2 become ZRVersionControl's third and fifth constructor arguments; the other
    // flags stay false.
    ZRVersionControl control(&stub, false, (in.options & 2) != 0, false, (in.options & 4) != 0);
    ObjIdArray visited;
    // Bit 0 makes the check-in recursive. visited is filled by the walk and not read afterwards.
    control.checkIn(id, in.objectQuery.rstring_(), visited, uint32_t(major), uint32_t(minor),
                    in.comment.rstring_(), recursive);
    return ErrorPrivate(collector.reasons());
  });
  out.error = toApiError(result);
  // The time is kept only with bit 3 and without bit 0. For example, options 8 keeps it, while
  // options 9 does not.
  if (!(in.options & 8) || recursive) return out;
  // The object's own "TimeModified" from before the check-in.
  RString kept;
  if (!valueOf(record, "TimeModified=", kept)) {
    ZR_VERBOSE("DEB_API", "ZR_API_KVCSP::checkIn(): Keep TimeModified");
    return out;
  }
  RString after;
  // Re-read after the check-in, because keep_time_modified changes the current record.
  const ErrorPrivate read = get_object_by_id(stub, id, RStringSet(), after);
  if (read.error()) {
    out.error = toApiError(read);
    return out;
  }
  // The kept time is set with its flag true, whatever the options.
  const ErrorPrivate keep = keep_time_modified(stub, "ZR_API_KVCSP::checkIn()", after, kept, true);
  if (keep.error()) {
    trace("ZR_API_KVCSP::checkIn(): could not set TimeModified");
    out.error = toApiError(keep);
  }
  return out;
}

ZR_API_checkOut_Out ZR_API_KVCSP::checkOut(const ZR_API_checkOut_In& in) {
  ZR_API_checkOut_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Bit 0 is allowed; it selects the recursive checkout below.
  if (badBits(in.options, 1, out)) return out;
  KvStub& stub = *server_ptr_->stub();
  ObjectID id;
  const ErrorPrivate found = get_objectid(stub, in.object.rstring_(), id, RString());
  if (found.error()) {
    out.error = toApiError(found);
    return out;
  }
  out.error = toApiError(recordedWalk([&](const ErrorCollector& collector) {
    ZRVersionControl control(&stub, false, false, false, false);
    ObjIdArray visited;
    control.checkOut(id, in.objectQuery.rstring_(), visited, (in.options & 1) != 0);
    return ErrorPrivate(collector.reasons());
  }));
  return out;
}

ZR_API_revert_Out ZR_API_KVCSP::revert(const ZR_API_revert_In& in) {
  ZR_API_revert_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  if (badBits(in.options, 1, out)) return out;
  KvStub& stub = *server_ptr_->stub();
  ObjectID id;
  int32_t major = 0, minor = 0;
  ErrorPrivate e = get_objectid(stub, in.object.rstring_(), id, RString());
  // The version is checked only after the object resolved. An empty one gives 28, and experimental
  // is not accepted.
  if (!e.error()) e = versionPair(in.version, false, major, minor);
  if (e.error()) {
    out.error = toApiError(e);
    return out;
  }
  out.error = toApiError(recordedWalk([&](const ErrorCollector& collector) {
    ZRVersionControl control(&stub, false, false, false, false);
    ObjIdArray visited;
    control.revert(id, in.objectQuery.rstring_(), visited, uint32_t(major), uint32_t(minor),
                   (in.options & 1) != 0);
    return ErrorPrivate(collector.reasons());
  }));
  return out;
}

ZR_API_history_Out ZR_API_KVCSP::history(const ZR_API_history_In& in) {
  ZR_API_history_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  trace("ZR_API_KVCSP::history()");
  KvStub& stub = *server_ptr_->stub();
  ObjectID id;
  const ErrorPrivate found = get_objectid(stub, in.object.rstring_(), id, RString());
  if (found.error()) {
    traceText("ZR_API_KVCSP::history(): could not get objectid: \"", in.object.rstring_(), "\"");
    out.error = toApiError(found);
    return out;
  }
  ObjIdArray ids;
  // The history's ids come first; their records are read in the next step.
  if (!stub.getVersionHistory(id, ids)) {
    traceCode("ZR_API_KVCSP::history(): KvStub::history() failed, error ", stub.error());
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  const ErrorPrivate read = get_objects(stub, ids, in.objectQuery.rstring_(), in.selector.set_(),
                                        out.objects.private_().objects(), 0);
  if (read.error()) {
    out.objects = ZR_API_ObjectArray();
    out.error = toApiError(read);
    return out;
  }
  // Stored with "-$" as an explicit order.
  storeSortSettings(*server_ptr_, out.objects, "-$", true);
  return out;
}

ZR_API_linkVersion_Out ZR_API_KVCSP::linkVersion(const ZR_API_linkVersion_In& in) {
  ZR_API_linkVersion_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  ObjectID id, destination;
  int32_t major = 0, minor = 0;
  ErrorPrivate e = get_objectid(stub, in.object.rstring_(), id, RString());
  if (!e.error()) e = get_objectid(stub, in.destination.rstring_(), destination, RString());
  if (!e.error()) e = versionPair(in.version, false, major, minor);
  // Each step runs only when the ones before it succeeded, so e holds the first failure.
  if (!e.error() && !stub.linkDocumentVersion(id, uint32_t(major), uint32_t(minor), destination))
    e = make_interface_error(stub.error());
  out.error = toApiError(e);
  return out;
}

// The kept "TimeModified" of insertVersion and replaceVersion (their
// option bit 1): after the read-back of record, one strict change; its
// reasons join gathered.
static void keepVersionTime(KvStub& stub, const std::string& who, const RString& record,
                            const ZR_API_Object& attributes, ErrorPrivate& gathered) {
  // The TimeModified comes from the caller's attributes, not from the record read back.
  gathered.add_error(keep_time_modified(
      stub, who.c_str(), record, attributes.private_().attributes().value("TimeModified"), true));
  // Reached only when gathered had no error before this call, so an error here came from
  // keep_time_modified.
  if (gathered.error()) trace((who + ": could not set TimeModified").c_str());
}

ZR_API_insertVersion_Out ZR_API_KVCSP::insertVersion(const ZR_API_insertVersion_In& in) {
  trace("ZR_API_KVCSP::insertVersion()");
  ZR_API_insertVersion_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Bits 0 and 1 are allowed.
  if (badBits(in.options, 2, out)) return out;
  KvStub& stub = *server_ptr_->stub();
  ObjectID id;
  ErrorPrivate gathered;
  gathered.add_error(get_objectid(stub, in.object.rstring_(), id, RString()));
  int32_t major = 0, minor = 0;
  // Experimental is allowed here. Its -1 and -1 become 4294967295 each when cast to uint32_t for
  // ins_version.
  if (!gathered.error()) gathered.add_error(versionPair(in.version, true, major, minor));
  ObjectID version;
  if (!gathered.error()) {
    // A new version never holds its document's names.
    AttributeList attributes(in.attributes.private_().attributes());
    drop_document_names(stub, id, attributes);
    // Bit 0 is the last flag of ins_version, and version receives the new version's id.
    gathered.add_error(ins_version(stub, attributes, in.parameters.private_().attributes(), id,
                                   major, minor, in.comment.rstring_(), contentOf(in.content),
                                   (in.options & 1) != 0, version));
  }
  RString record;
  // The record read back is the new version's, not the document's.
  if (!gathered.error())
    gathered.add_error(get_object_by_id(stub, version, in.selector.set_(), record));
  // Bit 1 keeps the caller's TimeModified.
  if (!gathered.error() && (in.options & 2))
    keepVersionTime(stub, "ZR_API_KVCSP::insertVersion()", record, in.attributes, gathered);
  out.error = toApiError(gathered);
  // The object is filled only without an error; warnings still reach out.error.
  if (!gathered.error()) setObject(out.object, record, in.selector);
  return out;
}

ZR_API_replaceVersion_Out ZR_API_KVCSP::replaceVersion(const ZR_API_replaceVersion_In& in) {
  ZR_API_replaceVersion_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Bits 0 and 1 are allowed.
  if (badBits(in.options, 2, out)) return out;
  // Only "strictreplace" and "HTML_Base" are looked at; nothing is refused.
  const AttributeList& parameters = in.parameters.private_().attributes();
  RString strictText;
  // The replace is strict unless a first value of strictreplace is exactly "false".
  const bool strict =
      !(parameters.firstValue("strictreplace", strictText) && strictText == "false");
  const RString base = parameters.value("HTML_Base");
  KvStub& stub = *server_ptr_->stub();
  ObjectID id;
  ErrorPrivate gathered;
  // Here the version text is passed to get_objectid, so id names that version.
  gathered.add_error(get_objectid(stub, in.object.rstring_(), id, in.version.rstring_()));
  RString record;
  if (!gathered.error()) gathered.add_error(get_object_by_id(stub, id, RStringSet(), record));
  if (!gathered.error()) {
    ObjectID versionId;
    // The id replaced is the one in the record just read.
    objectIDOf(record, versionId);
    AttributeList wanted(in.attributes.private_().attributes());
    dropNamesOfVersion(stub, versionId, record, wanted);
    // Bit 0 is the last flag of repl_version_obj.
    gathered.add_error(repl_version_obj(stub, versionId, record, wanted, strict, base,
                                        contentOf(in.content), (in.options & 1) != 0));
  }
  RString after;
  if (!gathered.error()) {
    // Read back by the resolved id with the caller's selector.
    gathered.add_error(get_object_by_id(stub, id, in.selector.set_(), after));
    if (gathered.error())
      trace("ZR_API_KVCSP::replaceVersion(): could not get newly replaced object");
  }
  // Bit 1 keeps the caller's TimeModified, as in insertVersion.
  if (!gathered.error() && (in.options & 2))
    keepVersionTime(stub, "ZR_API_KVCSP::replaceVersion()", after, in.attributes, gathered);
  out.error = toApiError(gathered);
  if (!gathered.error()) setObject(out.object, after, in.selector);
  return out;
}

ZR_API_removeVersion_Out ZR_API_KVCSP::removeVersion(const ZR_API_removeVersion_In& in) {
  ZR_API_removeVersion_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Options 0 or 1.
  if (badBits(in.options, 1, out)) return out;
  KvStub& stub = *server_ptr_->stub();
  ObjectID id;
  int32_t major = 0, minor = 0;
  ErrorPrivate e = get_objectid(stub, in.object.rstring_(), id, RString());
  // Experimental is allowed, giving 4294967295 for both numbers in the casts below.
  if (!e.error()) e = versionPair(in.version, true, major, minor);
  if (!e.error()) {
    ObjectID deleted;
    // Options 1 purges, other options delete a single version. The id deleteVersion returns is
    // discarded.
    const bool done = in.options == 1
                          ? stub.purgeVersions(id, uint32_t(major), uint32_t(minor))
                          : stub.deleteVersion(id, uint32_t(major), uint32_t(minor), deleted);
    if (!done) e = make_interface_error(stub.error());
  }
  out.error = toApiError(e);
  return out;
}

ZR_API_freeVersion_Out ZR_API_KVCSP::freeVersion(const ZR_API_freeVersion_In& in) {
  ZR_API_freeVersion_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  RString record;
  ErrorPrivate e =
      get_object(stub, in.object.rstring_(), RStringSet(), record, in.version.rstring_());
  if (e.error()) {
    out.error = toApiError(e);
    return out;
  }
  // The numbers stay -1, and so become 4294967295 in the casts, when ZR_Version is "experimental".
  int32_t major = -1, minor = -1;
  const RString version = valueOf(record, "ZR_Version=");
  if (version != "experimental") parse_version(version, major, minor);
  ObjectID id, result;
  objectIDOf(record, id);
  // On success result names the freed object, which is read back with the selector.
  if (!stub.freeVersion(id, uint32_t(major), uint32_t(minor), result)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  RString after;
  e = get_object_by_id(stub, result, in.selector.set_(), after);
  if (e.error()) {
    out.error = toApiError(e);
    return out;
  }
  setObject(out.object, after, in.selector);
  return out;
}

namespace {

// The arguments of a restore or a load request.
struct ConfigurationJob {
  // The resolved object whose configuration is restored or loaded.
  ObjectID root;
  int32_t major = 0;
  int32_t minor = 0;
  // Blocking unless the caller passes options 1.
  bool blocking = true;
};

// The object resolved before the version is looked at: its reasons, or 28
// for an empty version.
ErrorPrivate resolveWithVersion(KvStub& stub, const ZR_API_String& object,
                                const ZR_API_String& version, ObjectID& id, int32_t& major,
                                int32_t& minor) {
  // The object is resolved first, so a bad object is reported before an empty version gives 28.
  const ErrorPrivate found = get_objectid(stub, object.rstring_(), id, RString());
  if (found.error()) return found;
  if (version.length() == 0) return make_api_error(28);
  parse_version(version.rstring_(), major, minor);
  return ErrorPrivate();
}

// Restore and load: the options, the object and the version checked, then
// the request that send makes; in the background the answered id is the
// progress entry's.
template <class Out, class Send>
Out configurationJob(ZR_Server* server, const ZR_API_String& object, const ZR_API_String& version,
                     int32_t options, Send send) {
  Out out;
  if (const ZR_API_Error* stored = storedError(server)) {
    out.error = *stored;
    return out;
  }
  // Options 0 or 1.
  const ErrorPrivate bad = check_bits(uint32_t(options), 1);
  if (bad.error()) {
    out.error = toApiError(bad);
    return out;
  }
  KvStub& stub = *server->stub();
  ConfigurationJob job;
  const ErrorPrivate checked =
      resolveWithVersion(stub, object, version, job.root, job.major, job.minor);
  if (checked.error()) {
    out.error = toApiError(checked);
    return out;
  }
  // Options 1 runs the request in the background.
  job.blocking = options != 1;
  ObjectID answered;
  // send wraps the single stub request that differs between restore and load.
  if (!send(stub, job, answered)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  // Only a background request returns a progress id; a blocking one leaves progress empty.
  if (!job.blocking) out.progress = ZR_API_String(answered.toString());
  return out;
}

}  // namespace

ZR_API_configurationHistory_Out ZR_API_KVCSP::configurationHistory(
    const ZR_API_configurationHistory_In& in) {
  ZR_API_configurationHistory_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  ObjectID root;
  const ErrorPrivate found = get_objectid(stub, in.object.rstring_(), root, RString());
  if (found.error()) {
    out.error = toApiError(found);
    return out;
  }
  RStringArray records;
  if (!stub.getConfigurationHistory(root, records)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  RArray<SortedObject>& objects = out.configurations.private_().objects();
  // Each configuration record is parsed without a selector.
  for (int32_t i = 0; i < records.count(); ++i) objects.append(ZR_Private_Object(records[i]));
  // The server's order stays: an empty order that a caller's sort replaces.
  storeSortSettings(*server_ptr_, out.configurations, "", false);
  return out;
}

ZR_API_saveConfiguration_Out ZR_API_KVCSP::saveConfiguration(
    const ZR_API_saveConfiguration_In& in) {
  ZR_API_saveConfiguration_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  const ErrorPrivate bad = check_bits(uint32_t(in.options), 1);
  if (bad.error()) {
    out.error = toApiError(bad);
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  RString record;
  // The object is resolved before the version check, so a bad object is reported ahead of 28.
  const ErrorPrivate found =
      get_object(stub, in.object.rstring_(), RStringSet(), record, RString());
  if (found.error()) {
    out.error = toApiError(found);
    return out;
  }
  if (in.version.length() == 0) {
    out.error = toApiError(make_api_error(28));
    return out;
  }
  int32_t major = 0, minor = 0;
  parse_version(in.version.rstring_(), major, minor);
  // For example, comment "c" is sent as "ZR_ConfigurationComment=c"; an empty comment sends an
  // empty text.
  const RString comment = in.comment.length() > 0
                              ? RString("ZR_ConfigurationComment=") + in.comment.rstring_()
                              : RString();
  ObjectID root;
  objectIDOf(record, root);
  // Options 1 saves in the background.
  const bool blocking = in.options != 1;
  ObjectID configuration, progress;
  if (!stub.saveConfiguration(root, blocking, uint32_t(major), uint32_t(minor), comment,
                              configuration, progress)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  // A background save returns only the progress id; there is no configuration to read yet.
  if (!blocking) {
    out.progress = ZR_API_String(progress.toString());
    return out;
  }
  // The root as stored in the new configuration: the configuration's id as
  // the server word of the root's global id.
  uint32_t server = 0, local = 0;
  // parse_goid splits the root's GOid into its server and local words; only the local word is
  // used.
  parse_goid(valueOf(record, "GOid=").chars(), server, local);
  const RString saved = configuration.toString() + " " + ObjectID(local).toString();
  RString copy;
  // Read with the caller's selector and no version.
  const ErrorPrivate read = get_object(stub, saved, in.selector.set_(), copy, RString());
  if (read.error()) {
    out.error = toApiError(read);
    return out;
  }
  setObject(out.object, copy, in.selector);
  return out;
}

ZR_API_restoreConfiguration_Out ZR_API_KVCSP::restoreConfiguration(
    const ZR_API_restoreConfiguration_In& in) {
  return configurationJob<ZR_API_restoreConfiguration_Out>(
      server_ptr_, in.object, in.version, in.options,
      [](KvStub& stub, const ConfigurationJob& job, ObjectID& answered) {
        // answered becomes the progress id when the restore runs in the background.
        return stub.restoreConfiguration(job.root, job.blocking, uint32_t(job.major),
                                         uint32_t(job.minor), answered);
      });
}

ZR_API_loadConfiguration_Out ZR_API_KVCSP::loadConfiguration(
    const ZR_API_loadConfiguration_In& in) {
  return configurationJob<ZR_API_loadConfiguration_Out>(
      server_ptr_, in.object, in.version, in.options,
      [](KvStub& stub, const ConfigurationJob& job, ObjectID& answered) {
        // Same shape as restore, with loadConfiguration as the request.
        return stub.loadConfiguration(job.root, job.blocking, uint32_t(job.major),
                                      uint32_t(job.minor), answered);
      });
}

ZR_API_removeConfiguration_Out ZR_API_KVCSP::removeConfiguration(
    const ZR_API_removeConfiguration_In& in) {
  ZR_API_removeConfiguration_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  ObjectID root, entry;
  int32_t major = 0, minor = 0;
  // No option check here, and the entry id that deleteConfiguration returns is discarded.
  const ErrorPrivate checked = resolveWithVersion(stub, in.object, in.version, root, major, minor);
  if (checked.error()) {
    out.error = toApiError(checked);
    return out;
  }
  if (!stub.deleteConfiguration(root, uint32_t(major), uint32_t(minor), entry))
    out.error = toApiError(make_interface_error(stub.error()));
  return out;
}

ZR_API_find_Out ZR_API_KVCSP::find(const ZR_API_find_In& in) {
  trace("ZR_API_KVCSP::find()");
  ZR_API_find_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Copies a string array's set into an RStringArray for find.
  const auto list = [](const ZR_API_StringArray& a) {
    RStringArray l;
    for (int32_t i = 0; i < a.set_().count(); ++i) l.append(a.set_()[i]);
    return l;
  };
  // page goes into find and comes back updated with the start, the more flag and the total.
  FindPage page;
  page.startIndex = in.startIndex;
  page.pageSize = in.pageSize;
  page.countLimit = in.countLimit;
  // The leading :: calls the free function find, not this member.
  const ErrorPrivate e =
      ::find(*server_ptr_, list(in.scope), list(in.languages), in.keyQuery.rstring_(),
             in.fullTextQuery.rstring_(), in.objectQuery.rstring_(), in.selector.set_(),
             out.objects.private_().objects(), page);
  if (e.error()) {
    out.objects = ZR_API_ObjectArray();
    out.error = toApiError(e);
    return out;
  }
  // Results are stored with "-ST" as an explicit order.
  storeSortSettings(*server_ptr_, out.objects, "-ST", true);
  out.startIndex = page.startIndex;
  out.more = page.more;
  out.total = page.total;
  return out;
}

ZR_API_info_Out ZR_API_KVCSP::info() {
  trace("ZR_API_KVCSP::info()");
  ZR_API_info_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  // Copies of the server's cached lists; no request is sent.
  out.languages = ZR_API_StringArray(server_ptr_->languages());
  out.customIdx = ZR_API_StringArray(server_ptr_->customIdx());
  out.systemIdx = ZR_API_StringArray(server_ptr_->systemIdx());
  // The type table is parsed into a temporary and swapped into the Out record.
  ZR_Private_Object types(server_ptr_->typeInfo());
  out.typeInfo.private_().swap(types);
  return out;
}

namespace {

// A status answer is a record: at least one line, every line that holds
// text a name, "=" and a value.
bool isRecord(const RString& text) {
  // For example, "a=1\n\nb=2" is a record, while "=x", "" and a text without "=" are not.
  const char* p = text.chars();
  const char* end = p + text.length();
  bool any = false;
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (eol == nullptr) eol = end;
    if (eol > p) {
      const char* eq = static_cast<const char*>(std::memchr(p, '=', size_t(eol - p)));
      // A line with text but no "=", or with "=" at its start, fails the whole answer.
      if (eq == nullptr || eq == p) return false;
      any = true;
    }
    // After the last line p passes end, which ends the loop.
    p = eol + 1;
  }
  return any;
}

// One status command: the object of its answer text, or the operation's
// reason (quoting the answer) for an answer that is no record.
template <class Out>
Out statusObject(ZR_Server* server, const char* command, int32_t emptyReason,
                 const ZR_API_StringArray& selector) {
  Out out;
  if (const ZR_API_Error* stored = storedError(server)) {
    out.error = *stored;
    return out;
  }
  RString answer;
  // Command's result is not examined; the answer text alone decides.
  server->stub()->Command(command, answer);
  if (!isRecord(answer)) {
    // An empty answer, or a text such as the session's "Error: ? FtStub"
    // or the stub's "ERROR:Request pending", quoted.
    out.error = toApiError(make_api_error_quote(emptyReason, answer));
    return out;
  }
  // The answer is parsed with the caller's selector.
  setObject(out.object, answer, selector);
  return out;
}

// A connection line of "who l": "*" marks the asking connection; tokens
// are separated by blanks.
ZR_Private_Object whoLine(const std::string& line) {
  AttributeList attributes;
  size_t at = 0;
  // The "*" is removed before the tokens are split.
  if (!line.empty() && line[0] == '*') {
    attributes.setValue("Self", "true");
    at = 1;
  }
  std::vector<std::string> tokens;
  while (at < line.size()) {
    // Runs of blanks collapse, so empty tokens never appear.
    const size_t from = line.find_first_not_of(' ', at);
    if (from == std::string::npos) break;
    const size_t to = std::min(line.find(' ', from), line.size());
    tokens.push_back(line.substr(from, to - from));
    at = to;
  }
  // A missing token reads as empty text. For example, a line with six tokens gives empty Client
  // and ClientVersion.
  const auto token = [&tokens](size_t i) {
    return i < tokens.size() ? RString(tokens[i].data(), int(tokens[i].size())) : RString();
  };
  attributes.setValue("Id", token(0));
  attributes.setValue("Username", token(1));
  attributes.setValue("Hostname", token(2));
  // Login time is tokens 3 and 4 joined by one blank. For example, the line "*7 u h d t 3 c v"
  // gives Self true, Id "7", Logintime "d t" and Idletime "3".
  attributes.setValue("Logintime", token(3) + RString(" ") + token(4));
  attributes.setValue("Idletime", token(5));
  attributes.setValue("Client", token(6));
  attributes.setValue("ClientVersion", token(7));
  return ZR_Private_Object(attributes);
}

}  // namespace

ZR_API_serverStat_Out ZR_API_KVCSP::serverStat(const ZR_API_serverStat_In& in) {
  trace("ZR_API_KVCSP::serverStat()");
  // Each status command has its own reason for an answer that is not a record: 22 here, then 23,
  // 25 and 24.
  return statusObject<ZR_API_serverStat_Out>(server_ptr_, "kvstat", 22, in.selector);
}

ZR_API_cacheStat_Out ZR_API_KVCSP::cacheStat(const ZR_API_cacheStat_In& in) {
  trace("ZR_API_KVCSP::cacheStat()");
  return statusObject<ZR_API_cacheStat_Out>(server_ptr_, "dcstat", 23, in.selector);
}

ZR_API_databaseStat_Out ZR_API_KVCSP::databaseStat(const ZR_API_databaseStat_In& in) {
  trace("ZR_API_KVCSP::databaseStat()");
  return statusObject<ZR_API_databaseStat_Out>(server_ptr_, "stat", 25, in.selector);
}

ZR_API_fulltextStat_Out ZR_API_KVCSP::fulltextStat(const ZR_API_fulltextStat_In& in) {
  trace("ZR_API_KVCSP::fulltextStat()");
  return statusObject<ZR_API_fulltextStat_Out>(server_ptr_, "ftstat", 24, in.selector);
}

ZR_API_who_Out ZR_API_KVCSP::who() {
  trace("ZR_API_KVCSP::who()");
  ZR_API_who_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  RString answer;
  // Command's result is not examined; the answer's layout decides below.
  server_ptr_->stub()->Command("who l", answer);
  const std::string text(answer.chars(), size_t(answer.length()));
  // The connection lines follow the heading and its empty line; an answer
  // without that line is taken as empty.
  const size_t empty = text.find("\n\n");
  if (empty == std::string::npos) {
    out.error = toApiError(make_api_error(26));
    return out;
  }
  RArray<SortedObject>& objects = out.objects.private_().objects();
  // Parsing starts just past the "\n\n".
  size_t at = empty + 2;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    // Empty lines are skipped. A last line without a newline is still read.
    if (end > at) objects.append(whoLine(text.substr(at, end - at)));
    at = end + 1;
  }
  // An empty order marked explicit, unlike configurationHistory's empty order, which is marked not
  // explicit.
  storeSortSettings(*server_ptr_, out.objects, "", true);
  return out;
}

ZR_API_dstOfSrc_Out ZR_API_KVCSP::dstOfSrc(const ZR_API_dstOfSrc_In& in) {
  ZR_API_dstOfSrc_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  RString anchor;
  const ErrorPrivate found =
      get_object(stub, in.object.rstring_(), RStringSet(), anchor, RString());
  if (found.error()) {
    out.error = toApiError(found);
    return out;
  }
  // The anchor's GDest is used directly as the identifier of the destination. An empty one gives
  // 27.
  const RString destination = valueOf(anchor, "GDest=");
  if (destination.length() == 0) {
    out.error = toApiError(make_api_error(27));
    return out;
  }
  RString record;
  // The destination is read with the caller's selector.
  const ErrorPrivate read = get_object(stub, destination, in.selector.set_(), record, RString());
  if (read.error()) {
    out.error = toApiError(read);
    return out;
  }
  setObject(out.object, record, in.selector);
  return out;
}

ZR_API_srcsOfDst_Out ZR_API_KVCSP::srcsOfDst(const ZR_API_srcsOfDst_In& in) {
  trace("ZR_API_KVCSP::srcsOfDst()");
  ZR_API_srcsOfDst_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  ObjectID id;
  const ErrorPrivate found = get_objectid(stub, in.object.rstring_(), id, RString());
  if (found.error()) {
    traceText("ZR_API_KVCSP::srcsOfDst(): could not get objectid: \"", in.object.rstring_(), "\"");
    out.error = toApiError(found);
    return out;
  }
  ObjIdArray ids;
  if (!stub.srcsOfDst(id, ids)) {
    traceCode("ZR_API_KVCSP::srcsOfDst(): KvStub::srcsOfDst() failed, error ", stub.error());
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  // flags 0, sorted by "#T".
  listObjects(*server_ptr_, ids, in.objectQuery.rstring_(), in.selector, 0, out);
  return out;
}

ZR_API_docOfAnchor_Out ZR_API_KVCSP::docOfAnchor(const ZR_API_docOfAnchor_In& in) {
  ZR_API_docOfAnchor_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  ObjectID anchor;
  const ErrorPrivate found = get_objectid(stub, in.object.rstring_(), anchor, RString());
  if (found.error()) {
    out.error = toApiError(found);
    return out;
  }
  ObjectID document;
  // The anchor's document id comes from the server and is then read with the selector.
  if (!stub.docByAnchor(anchor, document)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  RString record;
  const ErrorPrivate read = get_object_by_id(stub, document, in.selector.set_(), record);
  if (read.error()) {
    out.error = toApiError(read);
    return out;
  }
  setObject(out.object, record, in.selector);
  return out;
}

ZR_API_startProgress_Out ZR_API_KVCSP::startProgress() {
  ZR_API_startProgress_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  ObjectID progress;
  if (!stub.startProgress(progress)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  // The new progress entry's id is returned as its text form.
  out.progress = ZR_API_String(progress.toString());
  return out;
}

ZR_API_endProgress_Out ZR_API_KVCSP::endProgress(const ZR_API_endProgress_In& in) {
  ZR_API_endProgress_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  // The progress id is rebuilt from the caller's text.
  if (!stub.endProgress(ObjectID(in.progress.rstring_())))
    out.error = toApiError(make_interface_error(stub.error()));
  return out;
}

ZR_API_setProgress_Out ZR_API_KVCSP::setProgress(const ZR_API_setProgress_In& in) {
  ZR_API_setProgress_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  // The object's attributes, messages and errors are joined into one status text for the server.
  const RString text =
      progress_text(in.object.private_().attributes(), *in.messages.impl_(), *in.errors.impl_());
  if (!stub.updateProgressStatus(ObjectID(in.progress.rstring_()), text))
    out.error = toApiError(make_interface_error(stub.error()));
  return out;
}

ZR_API_getProgress_Out ZR_API_KVCSP::getProgress(const ZR_API_getProgress_In& in) {
  ZR_API_getProgress_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server_ptr_->stub();
  RString text;
  if (!stub.getProgressStatus(ObjectID(in.progress.rstring_()), text)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  AttributeList attributes;
  ErrorPrivate messages, errors;
  // read_progress splits the stored text back into attributes, messages and errors.
  read_progress(text, attributes, messages, errors);
  // Any error reason returns only the error, and out.object stays empty.
  if (errors.reasons().count() > 0) {
    out.error = toApiError(errors);
    return out;
  }
  ZR_Private_Object object(attributes);
  out.object.private_().swap(object);
  // Messages are set only when there are any.
  if (messages.reasons().count() > 0) out.messages = toApiError(messages);
  return out;
}

ZR_API_zrdap_Out ZR_API_KVCSP::zrdap(const ZR_API_zrdap_In& in) {
  ZR_API_zrdap_Out out;
  if (const ZR_API_Error* stored = storedError(server_ptr_)) {
    out.error = *stored;
    return out;
  }
  ContentImplPtr response;
  const ErrorPrivate result =
      execute_zrdap(*server_ptr_->stub(), in.request.impl_()->impl(), response);
  out.error = toApiError(result);
  // A failure, or a response that is not ok, yields an error content in place of the response.
  if (result.error() || !response.ok())
    out.response = errorContent(result);
  else
    out.response = ZR_API_Content(ContentPrivate(response, nullptr));
  return out;
}

ZR_API_clone_Out ZR_API_KVCSP::clone(const ZR_API_clone_In& in) {
  ZR_API_clone_Out out;
  // The copy connects to the same host and port that this connection's stub reports.
  const KvStub& own = *server_ptr_->stub();
  // Always the plain class, whatever this object is.
  ZR_API_KVCSP* copy = new ZR_API_KVCSP(ZR_API_String(own.host()), own.port());
  const RString user = in.user.rstring_();
  // An empty user returns the copy without identifying it.
  if (user.length() == 0) {
    out.api = copy;
    return out;
  }
  KvStub& stub = *copy->server_()->stub();
  // setuidIdentify's result is not examined; the identity afterwards decides, matching the plain
  // or "(system)" form.
  stub.setuidIdentify(user);
  const RString identity = stub.identity();
  if (identity == user || identity == user + "(system)") {
    out.api = copy;
    return out;
  }
  // The caller never sees the refused connection.
  delete copy;
  // Reason 80, with no api set.
  out.error = toApiError(make_api_error(80));
  return out;
}

// host is cast to an rvalue, so it can be moved into the base constructor.
ZR_API_KVServer::ZR_API_KVServer(ZR_API_String host, int port)
    : ZR_API_KVCSP(static_cast<ZR_API_String&&>(host), port) {}

ZR_API_KVServer::~ZR_API_KVServer() {}

namespace {

// A configuration entry of the collection that object names, at version:
// the stored connection error, the lookup's reasons, or the interface error
// of the request that change makes; else the entry's id as its text.
template <class Out, class Change>
Out configurationEntry(ZR_Server* server, const ZR_API_String& object, const ZR_API_String& version,
                       Change change) {
  Out out;
  if (const ZR_API_Error* stored = storedError(server)) {
    out.error = *stored;
    return out;
  }
  KvStub& stub = *server->stub();
  ObjectID root;
  const ErrorPrivate found = get_objectid(stub, object.rstring_(), root, RString());
  if (found.error()) {
    out.error = toApiError(found);
    return out;
  }
  int32_t major, minor;
  // Unlike removeConfiguration, an empty version is accepted here and becomes 0 and 0.
  versionNumbers(version, major, minor);
  ObjectID entry;
  // change wraps the single stub request; on success entry names the configuration entry.
  if (!change(stub, root, uint32_t(major), uint32_t(minor), entry)) {
    out.error = toApiError(make_interface_error(stub.error()));
    return out;
  }
  // Returned as the entry id's text.
  out.configuration = ZR_API_String(entry.toString());
  return out;
}

}  // namespace

ZR_API_insertConfiguration_Out ZR_API_KVServer::insertConfiguration(
    const ZR_API_insertConfiguration_In& in) {
  return configurationEntry<ZR_API_insertConfiguration_Out>(
      server_(), in.object, in.version,
      [&](KvStub& stub, ObjectID root, uint32_t major, uint32_t minor, ObjectID& entry) {
        // The caller's comment is captured by reference and sent with the request.
        return stub.insertConfiguration(root, major, minor, in.comment.rstring_(), entry);
      });
}

ZR_API_deleteConfiguration_Out ZR_API_KVServer::deleteConfiguration(
    const ZR_API_deleteConfiguration_In& in) {
  return configurationEntry<ZR_API_deleteConfiguration_Out>(
      server_(), in.object, in.version,
      [](KvStub& stub, ObjectID root, uint32_t major, uint32_t minor, ObjectID& entry) {
        // The same stub request as removeConfiguration, but here the returned entry id reaches the
        // caller.
        return stub.deleteConfiguration(root, major, minor, entry);
      });
}
