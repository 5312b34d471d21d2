/*
 * Adapts version-1 directory requests to the session reader's native user and group operations. A
 * protocol user wraps the reader and hands out, per version request, a protocol object holding a
 * counted reference back to it. Each action goes through enter_, which checks that reference and
 * yields the reader, then calls the matching KVSReader operation. A non-zero code becomes a
 * one-reason error, and a zero code becomes the answer's objects or name lists. Two process-wide
 * counters follow how many users and protocol objects are alive.
 */
#include "server/kvserver/szrdap_v1_dap2native.h"

#include <cstdio>

#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvsreader.h"

namespace {

// Every trace here goes under this topic, and traceFound tests it before building its list.
const char kTopic[] = "SZRDAP_DAP2NATIVE";

// Constructors raise these counters and destructors lower them. The two alive() methods read them.
int32_t g_alive = 0;
int32_t g_aliveProtocols = 0;

// Gives "nil" for a null pointer, else the %p text, for the entry trace.
RString pointerText(const void* p) {
  if (p == nullptr) return "nil";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

}  // namespace

SZRDAProtocolUser_DAP2Native::SZRDAProtocolUser_DAP2Native(KVSReader* reader) : reader_(reader) {
  ++g_alive;
}

SZRDAProtocolUser_DAP2Native::~SZRDAProtocolUser_DAP2Native() { --g_alive; }

int32_t SZRDAProtocolUser_DAP2Native::alive() { return g_alive; }

SZRDAPBasePtr SZRDAProtocolUser_DAP2Native::protocol(int32_t version) {
  ZR_VERBOSE(kTopic, "SZRDAProtocolUser_DAP2Native::protocol(" << version << ")");
  // Only versions 0 and 1 get a protocol object, and both get the same version-1 object. A nil
  // pointer tells the caller the version is unknown.
  if (version < 0 || version > 1) {
    ZR_VERBOSE(kTopic, "SZRDAProtocolUser_DAP2Native::protocol(): unknown protocol version!");
    return SZRDAPBasePtr();
  }
  // The protocol object keeps its user alive through this counted reference until it is destroyed.
  return SZRDAPBasePtr(new SZRDAPv1_DAP2Native(SZRDAProtocolUser_DAP2NativePtr(this)));
}

SZRDAPv1_DAP2Native::SZRDAPv1_DAP2Native(const SZRDAProtocolUser_DAP2NativePtr& protuser)
    : protuser_(protuser) {
  ++g_aliveProtocols;
}

SZRDAPv1_DAP2Native::~SZRDAPv1_DAP2Native() {
  // Releasing the reference here lets the protocol user go as soon as this object does.
  protuser_ = nullptr;
  --g_aliveProtocols;
}

int32_t SZRDAPv1_DAP2Native::alive() { return g_aliveProtocols; }

ZR_API_Error SZRDAPv1_DAP2Native::make_native_error_(int32_t code) {
  ErrorPrivate error;
  // Every call adds exactly one reason, whatever the code, including 0.
  error.add(make_zrdap_reason(kZrdapNativeSource, code));
  return toApiError(error);
}

ZR_API_ObjectArray SZRDAPv1_DAP2Native::make_object_array_(const RStringSet& records) {
  ZR_API_ObjectArray array;
  for (int32_t k = 0; k < records.count(); ++k)
    array.private_().objects().append(ZR_Private_Object(records[k], 1));
  return array;
}

KVSReader& SZRDAPv1_DAP2Native::enter_(const char* operation) {
  // A nil protocol user leaves no reader to reach, so an assertion failure is reported before it
  // is dereferenced.
  if (protuser_.ptr() == nullptr) {
    RString message = RString("SZRDAPv1_DAP2Native::") + operation + "(): protuser_ not ok!";
    zr_assert_fail(message.chars(), __FILE__, __LINE__);
  }
  ZR_VERBOSE(kTopic, "SZRDAPv1_DAP2Native::" << operation
                                             << "(): protuser_=" << pointerText(protuser_.ptr()));
  // Callers chain the operation straight onto this reference, so the reader must outlive the
  // protocol object.
  return *protuser_->reader();
}

void SZRDAPv1_DAP2Native::failed_(const char* operation, int32_t code) {
  // This only traces; the client learns the code from make_native_error_. bind, search and
  // userInGroups call it even for code 0.
  ZR_VERBOSE(kTopic, "SZRDAPv1_DAP2Native::" << operation << "(): KVSReader returned: " << code);
}

// The found-users (found-groups) trace of getUsers and getGroups, without
// "Passwd=" lines.
static void traceFound(const char* operation, const char* what, int32_t code,
                       const RStringSet& texts) {
  Verbose* v = Verbose::instance();
  // Returning early skips building the password-free list when the topic is off.
  if (v->off() || !v->isOn(kTopic, verbose_flag)) return;
  RString list;
  // Each text passes through zrdap_without_passwords before it enters the trace.
  for (int32_t k = 0; k < texts.count(); ++k) list += zrdap_without_passwords(texts[k]) + " ";
  ZR_VERBOSE(kTopic, "SZRDAPv1_DAP2Native::" << operation << "(): KVSReader returned: " << code
                                             << ", found " << what << ":\n"
                                             << list << "\n");
}

ZRDAP_identify_Out SZRDAPv1_DAP2Native::identify(const ZRDAP_identify_In&) {
  // Not offered over the session: it would tell a client whether any
  // user's password is right.
  ZRDAP_identify_Out out;
  // The reader is not entered, so no database is read.
  out.error = make_native_error_(KVSReader::kZrdapNotOffered);
  return out;
}

ZRDAP_bind_Out SZRDAPv1_DAP2Native::bind(const ZRDAP_bind_In& in) {
  // The reader's bind ignores both arguments and answers not offered, so the error is always set.
  const int32_t code = enter_("bind").ZRDAP_bind(in.name.rstring_(), in.password.rstring_());
  failed_("bind", code);
  ZRDAP_bind_Out out;
  out.error = make_native_error_(code);
  return out;
}

ZRDAP_search_Out SZRDAPv1_DAP2Native::search(const ZRDAP_search_In& in) {
  // The reader's search likewise ignores its arguments and answers not offered.
  const int32_t code = enter_("search").ZRDAP_search(in.filter.rstring_(), in.attributes.set_());
  failed_("search", code);
  ZRDAP_search_Out out;
  out.error = make_native_error_(code);
  return out;
}

ZRDAP_getUsers_Out SZRDAPv1_DAP2Native::getUsers(const ZRDAP_getUsers_In& in) {
  RStringSet found;
  const int32_t code = enter_("getUsers").ZRDAP_getUsers(in.attributes.set_(), found);
  // The trace runs before the code check, so a failed query is traced with whatever partial set
  // the reader left. That set is then dropped rather than returned.
  traceFound("getUsers", "users", code, found);
  ZRDAP_getUsers_Out out;
  // Zero is success. Any other code answers only the error and leaves users empty.
  if (code != 0) {
    failed_("getUsers", code);
    out.error = make_native_error_(code);
  } else {
    out.users = make_object_array_(found);
  }
  return out;
}

ZRDAP_getGroups_Out SZRDAPv1_DAP2Native::getGroups(const ZRDAP_getGroups_In& in) {
  RStringSet found;
  const int32_t code = enter_("getGroups").ZRDAP_getGroups(in.attributes.set_(), found);
  traceFound("getGroups", "groups", code, found);
  ZRDAP_getGroups_Out out;
  if (code != 0) {
    failed_("getGroups", code);
    out.error = make_native_error_(code);
  } else {
    out.groups = make_object_array_(found);
  }
  return out;
}

ZRDAP_navigate_Out SZRDAPv1_DAP2Native::navigate(const ZRDAP_navigate_In& in) {
  RStringSet groups, users;
  const int32_t code = enter_("navigate").ZRDAP_navigate(in.name.rstring_(), groups, users);
  ZRDAP_navigate_Out out;
  if (code != 0) {
    failed_("navigate", code);
    out.error = make_native_error_(code);
  } else {
    // The request's name is echoed back, but the reader ignores it and lists every record of its
    // "Group=*" query.
    out.name = in.name;
    out.users = ZR_API_StringArray(users);
    out.groups = ZR_API_StringArray(groups);
  }
  return out;
}

ZRDAP_getUser_Out SZRDAPv1_DAP2Native::getUser(const ZRDAP_getUser_In& in) {
  RString record;
  const int32_t code =
      enter_("getUser").ZRDAP_getUser(in.name.rstring_(), in.attributes.set_(), record);
  ZRDAP_getUser_Out out;
  if (code != 0) {
    failed_("getUser", code);
    out.error = make_native_error_(code);
  } else {
    // The filtered record becomes a single object. With an empty selector it is the whole record.
    out.user = ZR_API_Object(ZR_Private_Object(record, 1));
  }
  return out;
}

ZRDAP_getGroup_Out SZRDAPv1_DAP2Native::getGroup(const ZRDAP_getGroup_In& in) {
  RString record;
  const int32_t code =
      enter_("getGroup").ZRDAP_getGroup(in.name.rstring_(), in.attributes.set_(), record);
  ZRDAP_getGroup_Out out;
  if (code != 0) {
    failed_("getGroup", code);
    out.error = make_native_error_(code);
  } else {
    out.group = ZR_API_Object(ZR_Private_Object(record, 1));
  }
  return out;
}

ZRDAP_userInGroups_Out SZRDAPv1_DAP2Native::userInGroups(const ZRDAP_userInGroups_In& in) {
  const int32_t code =
      enter_("userInGroups").ZRDAP_userInGroups(in.name.rstring_(), in.groups.set_());
  // The reader answers in-groups or not-in-groups here, so an error is always built, and it
  // carries the membership answer even when the user is in a group.
  failed_("userInGroups", code);
  ZRDAP_userInGroups_Out out;
  out.error = make_native_error_(code);
  return out;
}

ZRDAP_getGroupsOfUser_Out SZRDAPv1_DAP2Native::getGroupsOfUser(const ZRDAP_getGroupsOfUser_In& in) {
  RStringSet groups;
  const int32_t code =
      enter_("getGroupsOfUser").ZRDAP_getGroupsOfUser(in.name.rstring_(), in.mode, groups);
  ZRDAP_getGroupsOfUser_Out out;
  if (code != 0) {
    failed_("getGroupsOfUser", code);
    out.error = make_native_error_(code);
  } else {
    out.groups = ZR_API_StringArray(groups);
  }
  return out;
}

// The result of an operation that answers its code alone.
static ZRDAP_object_Out codeOut(int32_t code) {
  ZRDAP_object_Out out;
  // Code 0 leaves the error unset, which is the success answer.
  if (code != 0) out.error = SZRDAPv1_DAP2Native::make_native_error_(code);
  return out;
}

ZRDAP_addUser_Out SZRDAPv1_DAP2Native::addUser(const ZRDAP_addUser_In& in) {
  const int32_t code = enter_("addUser").ZRDAP_addUser(
      in.name.rstring_(), in.group.rstring_(), in.record.private_().attributes().toRecord());
  if (code != 0) failed_("addUser", code);
  return codeOut(code);
}

ZRDAP_addGroup_Out SZRDAPv1_DAP2Native::addGroup(const ZRDAP_addGroup_In& in) {
  const int32_t code = enter_("addGroup")
                           .ZRDAP_addGroup(in.name.rstring_(), in.group.rstring_(),
                                           in.record.private_().attributes().toRecord());
  if (code != 0) failed_("addGroup", code);
  return codeOut(code);
}

ZRDAP_changeUser_Out SZRDAPv1_DAP2Native::changeUser(const ZRDAP_changeUser_In&) {
  // The reader is entered only for its check and trace. Nothing is changed and success is
  // answered.
  enter_("changeUser");
  return codeOut(0);
}

ZRDAP_changeGroup_Out SZRDAPv1_DAP2Native::changeGroup(const ZRDAP_changeGroup_In&) {
  enter_("changeGroup");
  return codeOut(0);
}

ZRDAP_deleteUser_Out SZRDAPv1_DAP2Native::deleteUser(const ZRDAP_deleteUser_In& in) {
  // The reader checks the name and runs the key query, so an unknown name fails rather than
  // succeeding quietly.
  const int32_t code = enter_("deleteUser").ZRDAP_deleteUser(in.name.rstring_());
  if (code != 0) failed_("deleteUser", code);
  return codeOut(code);
}

ZRDAP_deleteGroup_Out SZRDAPv1_DAP2Native::deleteGroup(const ZRDAP_deleteGroup_In& in) {
  const int32_t code = enter_("deleteGroup").ZRDAP_deleteGroup(in.name.rstring_());
  if (code != 0) failed_("deleteGroup", code);
  return codeOut(code);
}

ZRDAP_addUserToGroup_Out SZRDAPv1_DAP2Native::addUserToGroup(const ZRDAP_addUserToGroup_In& in) {
  const int32_t code =
      enter_("addUserToGroup").ZRDAP_addUserToGroup(in.name.rstring_(), in.group.rstring_());
  if (code != 0) failed_("addUserToGroup", code);
  return codeOut(code);
}

ZRDAP_addGroupToGroup_Out SZRDAPv1_DAP2Native::addGroupToGroup(const ZRDAP_addGroupToGroup_In& in) {
  // in.group names the parent group that the group joins.
  const int32_t code =
      enter_("addGroupToGroup").ZRDAP_addGroupToGroup(in.name.rstring_(), in.group.rstring_());
  if (code != 0) failed_("addGroupToGroup", code);
  return codeOut(code);
}

ZRDAP_removeUserFromGroup_Out SZRDAPv1_DAP2Native::removeUserFromGroup(
    const ZRDAP_removeUserFromGroup_In& in) {
  // The reader sends a "rem Group=" change to the member found by its name.
  const int32_t code = enter_("removeUserFromGroup")
                           .ZRDAP_removeUserFromGroup(in.name.rstring_(), in.group.rstring_());
  if (code != 0) failed_("removeUserFromGroup", code);
  return codeOut(code);
}

ZRDAP_removeGroupFromGroup_Out SZRDAPv1_DAP2Native::removeGroupFromGroup(
    const ZRDAP_removeGroupFromGroup_In& in) {
  const int32_t code = enter_("removeGroupFromGroup")
                           .ZRDAP_removeGroupFromGroup(in.name.rstring_(), in.group.rstring_());
  if (code != 0) failed_("removeGroupFromGroup", code);
  return codeOut(code);
}
