/*
 * Inserts and replaces collections, remote objects, CGI objects, groups and users, each after its
 * own template checks. Every insert goes through insert, which checks the template's line breaks,
 * sends request 32 and writes the new id only on success. Every allowed replace goes through
 * change, a thin call to change_object. Parents travel as the parent_parameter text, while groups
 * and users are sent with empty parameters. Each routine's own checks run before its request.
 */
#include "api/cplusplus/private/inscoll.h"

#include <cstring>

#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/insanchor.h"
#include "api/cplusplus/private/insplain.h"
#include "api/cplusplus/private/maketitle.h"
#include "api/cplusplus/private/templatelines.h"
#include "common/utils/zrassert.h"

namespace {

// Request 32 with the record of attributes, whose line breaks are checked
// first; who names the routine in the
// failure's trace.
ErrorPrivate insert(KvStub& stub, const AttributeList& attributes, const RString& parameters,
                    ObjectID& newId, const char* who) {
  ErrorPrivate e = check_template_lines(attributes, who);
  if (e.error()) return e;
  ObjectID id;
  // The record is built from the checked list itself, so what was checked is exactly what is sent.
  if (!stub.InsertObject(attributes.toRecord(), parameters, id)) {
    if (verbose_flag)
      zr_tracef("%s: KvStub::InsertObject() failed, error was: %d", who,
                static_cast<int>(stub.error()));
    return make_interface_error(stub.error());
  }
  // newId keeps its old value on every failure.
  newId = id;
  return ErrorPrivate();
}

// change_object without "Path" (unless pathChangeable) and "TimeModified".
ErrorPrivate change(KvStub& stub, const RString& record, const AttributeList& current,
                    const AttributeList& wanted, bool strict, bool pathChangeable) {
  return change_object(stub, record, current, wanted, strict, pathChangeable, false, false);
}

struct Protocol {
  const char* name;
  const char* port;  // null: no default
};

// Maps each name to its default port; sql alone has none, and so it takes the SQL checks instead.
const Protocol kProtocols[] = {{"wais", "210"},  {"http", "80"}, {"https", "443"}, {"gopher", "70"},
                               {"telnet", "23"}, {"ftp", "21"},  {"sql", nullptr}};

}  // namespace

ErrorPrivate ins_coll(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                      ObjectID& newId) {
  zr_trace("ins_coll()");
  // Copied because author_bug may add an Author entry, which leaves the caller's list unchanged.
  AttributeList copy(attributes);
  ErrorPrivate e = author_bug(stub, copy);
  if (e.error()) return e;
  e.add_error(make_title(copy));
  if (e.error()) return e;
  return e.add_error(insert(stub, copy, parent_parameter(parent), newId, "ins_coll()"));
}

ErrorPrivate repl_coll(KvStub& stub, ObjectID, const RString& record, const AttributeList& current,
                       const AttributeList& wanted, bool strict) {
  zr_trace("repl_coll()");
  // A Path in the wanted list is refused before any request, in line with the false pathChangeable
  // passed below.
  if (wanted.has("Path")) return make_api_error(57);
  return change(stub, record, current, wanted, strict, false);
}

ErrorPrivate ins_remote(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                        ObjectID& newId) {
  zr_trace("ins_remote()");
  AttributeList copy(attributes);
  // Host is checked before Protocol, so a template lacking both gets 31.
  if (!copy.has("Host")) {
    zr_trace("ins_remote(): no \"Host\" field in template");
    return make_api_error(31);
  }
  if (!copy.has("Protocol")) {
    zr_trace("ins_remote(): no \"Protocol\" field in template");
    return make_api_error(30);
  }
  const RString protocol = copy.value("Protocol");
  const Protocol* known = nullptr;
  // Names are compared exactly; for example, "HTTP" matches no entry and gets 36.
  for (const Protocol& p : kProtocols)
    if (protocol == p.name) known = &p;
  if (known == nullptr) {
    if (verbose_flag) zr_tracef("ins_remote(): unknown protocol %s", protocol.chars());
    return make_api_error_quote(36, protocol);
  }
  if (known->port != nullptr) {
    // For example, http without a Port is sent with Port=80, while a Port already given is kept.
    if (!copy.has("Port")) copy.addValue("Port", known->port);
    // Gopher also needs GopherType, which is checked after its port default.
    if (protocol == "gopher" && !copy.has("GopherType")) {
      zr_trace("ins_remote(): no \"GopherType\" given in gopher remote object");
      return make_api_error(35);
    }
  } else {
    // sql needs a Port, no Path and an SQLStmt, checked in that order.
    if (!copy.has("Port")) {
      zr_trace("ins_remote() (sql): no \"Port\" field given");
      return make_api_error(32);
    }
    if (copy.has("Path")) {
      zr_trace("ins_remote() (sql): must have no path");
      return make_api_error(33);
    }
    if (!copy.has("SQLStmt")) {
      zr_trace("ins_remote() (sql): no \"SQLStmt\"");
      return make_api_error(34);
    }
  }
  return insert(stub, copy, parent_parameter(parent), newId, "ins_remote()");
}

ErrorPrivate ins_cgi(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                     ObjectID& newId) {
  zr_trace("ins_cgi()");
  // Only Path is required; the caller's list is sent as it is, without a copy.
  if (!attributes.has("Path")) {
    zr_trace("ins_cgi(): no \"Path\" attribute");
    return make_api_error(37);
  }
  return insert(stub, attributes, parent_parameter(parent), newId, "ins_cgi()");
}

ErrorPrivate repl_remote(KvStub& stub, ObjectID, const RString& record,
                         const AttributeList& current, const AttributeList& wanted, bool strict) {
  zr_trace("repl_remote()");
  // Unlike the collection and group replaces, Path may change here.
  return change(stub, record, current, wanted, strict, true);
}

ErrorPrivate repl_cgi(KvStub&, ObjectID, const RString&, const AttributeList&, const AttributeList&,
                      bool) {
  // Every CGI replace is refused with reason 1 and sends nothing.
  return make_api_error_quote(1, "replace DocumentType=CGI");
}

ErrorPrivate ins_group(KvStub& stub, const AttributeList& attributes, ObjectID& newId) {
  zr_trace("ins_group()");
  if (!attributes.has("UGroup")) return make_api_error(70);
  if (verbose_flag) zr_tracef("ins_group(): UGroup=%s", attributes.value("UGroup").chars());
  // Groups and users have no parent, so their parameter text is empty.
  return insert(stub, attributes, RString(), newId, "ins_group()");
}

ErrorPrivate ins_user(KvStub& stub, const AttributeList& attributes, ObjectID& newId) {
  zr_trace("ins_user()");
  if (!attributes.has("UName")) return make_api_error(69);
  if (verbose_flag) zr_tracef("ins_user(): UName=%s", attributes.value("UName").chars());
  return insert(stub, attributes, RString(), newId, "ins_user()");
}

ErrorPrivate repl_group(KvStub& stub, ObjectID, const RString& record, const AttributeList& current,
                        const AttributeList& wanted, bool strict) {
  zr_trace("repl_group()");
  // Path is refused here just as in repl_coll.
  if (wanted.has("Path")) return make_api_error(57);
  return change(stub, record, current, wanted, strict, false);
}
