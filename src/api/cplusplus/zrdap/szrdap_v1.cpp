/*
 * Decodes version 1 requests. parse_header answers the table's value count for the current action.
 * Each prepare_ decoder checks the types of the parsed values, copies them into the operation's
 * argument record, calls the operation and hands its result to finish_. finish_ gathers the reply
 * body in a Reply, builds the head from the body length and the reason count, and stores head plus
 * body as the result. It traces the result with password lines dropped. Three macros generate the
 * decoders that share an argument shape.
 */
#include "api/cplusplus/zrdap/szrdap_v1.h"

#include "api/cplusplus/zrdap/zrdapaction.h"
#include "common/utils/verbose.h"

namespace {

const char kTopics[] = "SZRDAP|SZRDAP1";

// One entry per action code, with index 0 for no action; valueCount reads only indices 1 to
// kCount-1.
const int32_t kValueCounts[ZRDAPAction::kCount] = {-1, 2, 3, 3, 2, 2, 2, 3, 3, 3, 3,
                                                   4,  4, 2, 2, 2, 2, 3, 3, 3, 3};

}  // namespace

// The reply text as a trace shows it: without "Passwd=" lines.
RString zrdap_without_passwords(const RString& text) {
  // A text without "Passwd=" anywhere is returned as it is. Otherwise it is rebuilt line by line,
  // each line ending after its line feed or at the end of the text. A line is dropped only when it
  // begins with "Passwd="; the key appearing later in a line keeps that line.
  static const char kKey[] = "Passwd=";
  if (text.index(kKey) < 0) return text;
  RString out;
  int32_t at = 0;
  while (at < text.length()) {
    int32_t end = text.index('\n', at);
    end = end < 0 ? text.length() : end + 1;
    const RString line = text.substr(at, end - 1);
    if (!line.startsWith(kKey)) out += line;
    at = end;
  }
  return out;
}

// The body of a reply: the Error value of the result's reasons (when there
// are any), then each reply value in order. The values are kept until the
// head, which needs the body's length, is known, and then written once.
class SZRDAPv1::Reply {
 public:
  // reasons_ holds the reason count for the head. An empty list adds no Error value, so a reply
  // without reasons starts its body with the first result value.
  explicit Reply(const ZR_API_Error& error) : reasons_(error.count()), length_(0) {
    if (reasons_ != 0) add(ZRDAPObjectField(error));
  }
  Reply& operator<<(const ZR_API_String& v) { return add(ZRDAPObject(v)); }
  Reply& operator<<(const ZR_API_StringArray& v) { return add(ZRDAPObject(v)); }
  Reply& operator<<(const ZR_API_Object& v) { return add(ZRDAPObject(v)); }
  // An object array is expanded like the Error field: its header value, then one value per object.
  Reply& operator<<(const ZR_API_ObjectArray& a) { return add(ZRDAPObjectField(a)); }

  int32_t reasons() const { return reasons_; }
  int32_t length() const { return length_; }
  // head followed by the body.
  RString text(const RString& head) const {
    RString out;
    // The buffer is reserved for the head plus the body length already summed by add.
    out.reserve(head.length() + length_);
    out += head;
    for (int32_t i = 0; i < values_.count(); ++i) values_[i].serializeTo(out);
    return out;
  }

 private:
  Reply& add(const ZRDAPObject& v) {
    values_.append(v);
    // length_ is the running sum of serialized lengths, so it equals the body length that text()
    // writes and make_header announces.
    length_ += v.serializedLength();
    return *this;
  }
  Reply& add(const ZRDAPObjectField& f) {
    ZR_VERBOSE("ZRDAP_OBJECT", "ZRDAPObjectField::all(): count=" << f.count());
    // A field goes into the body as its header value followed by each element as a separate value,
    // each counted in length_ by the single-value add.
    add(f.header());
    for (int32_t i = 0; i < f.count(); ++i) add(f[i]);
    return *this;
  }

  int32_t reasons_;
  int32_t length_;
  // values_ keeps every value in body order until text() serializes them.
  RArray<ZRDAPObject> values_;
};

int32_t SZRDAPv1::valueCount(int32_t action) {
  // Codes below 1 or from kCount on answer -1 without reading the table, so valueCount(0) and
  // valueCount(kCount) are both -1.
  return action >= 1 && action < ZRDAPAction::kCount ? kValueCounts[action] : -1;
}

int32_t SZRDAPv1::parse_header() {
  ZR_VERBOSE(kTopics, "SZRDAPv1::parse_header()");
  return valueCount(action_);
}

void SZRDAPv1::finish_(const char* decoder, const Reply& reply) {
  // The head is made after the body is gathered because it carries the body length and the reason
  // count. The stored result holds the full text; only the trace has its password lines removed.
  const RString text = reply.text(make_header(reply.length(), reply.reasons()));
  setResult_(text);
  ZR_VERBOSE(kTopics,
             "SZRDAPv1::" << decoder << "(): response=@" << zrdap_without_passwords(text) << "@");
}

// Each decoder: its trace, the checks in body order (stopping at the first
// mismatch), the argument record from the values, the operation, the reply.
#define ZR_V1_BEGIN(name) ZR_VERBOSE(kTopics, "SZRDAPv1::prepare_" #name "()")
// Each accessor converts the value at position i of objects_ to the type that the checks had just
// confirmed for that position.
#define ZR_V1_STR(i) objects_[i].makeString()
#define ZR_V1_ARR(i) objects_[i].makeStringArray()
#define ZR_V1_OBJ(i) objects_[i].makeObject()
#define ZR_V1_INT(i) objects_[i].makeInteger()

void SZRDAPv1::prepare_identify() {
  ZR_V1_BEGIN(identify);
  // The || chain calls checkType once per expected value, in body order. The first false returns
  // with no operation run and no result set by this decoder.
  if (!checkType(kString) || !checkType(kString)) return;
  ZRDAP_identify_In in;
  in.user = ZR_V1_STR(0);
  in.password = ZR_V1_STR(1);
  const ZRDAP_identify_Out out = identify(in);
  // After the reasons, the values go into the body in the order they are streamed: user, then
  // groups.
  finish_("prepare_identify", Reply(out.error) << out.user << out.groups);
}

void SZRDAPv1::prepare_bind() {
  ZR_V1_BEGIN(bind);
  if (!checkType(kString) || !checkType(kString) || !checkType(kObject)) return;
  ZRDAP_bind_In in;
  in.name = ZR_V1_STR(0);
  in.password = ZR_V1_STR(1);
  in.object = ZR_V1_OBJ(2);
  const ZRDAP_bind_Out out = bind(in);
  finish_("prepare_bind", Reply(out.error) << out.object);
}

void SZRDAPv1::prepare_search() {
  ZR_V1_BEGIN(search);
  if (!checkType(kString) || !checkType(kStringArray) || !checkType(kObject)) return;
  ZRDAP_search_In in;
  in.filter = ZR_V1_STR(0);
  in.attributes = ZR_V1_ARR(1);
  in.object = ZR_V1_OBJ(2);
  const ZRDAP_search_Out out = search(in);
  // Three result values follow the reasons, in this order: users, groups, object.
  finish_("prepare_search", Reply(out.error) << out.users << out.groups << out.object);
}

void SZRDAPv1::prepare_getUsers() {
  ZR_V1_BEGIN(getUsers);
  if (!checkType(kStringArray) || !checkType(kObject)) return;
  ZRDAP_getUsers_In in;
  in.attributes = ZR_V1_ARR(0);
  in.object = ZR_V1_OBJ(1);
  const ZRDAP_getUsers_Out out = getUsers(in);
  finish_("prepare_getUsers", Reply(out.error) << out.users << out.object);
}

void SZRDAPv1::prepare_getGroups() {
  ZR_V1_BEGIN(getGroups);
  if (!checkType(kStringArray) || !checkType(kObject)) return;
  ZRDAP_getGroups_In in;
  in.attributes = ZR_V1_ARR(0);
  in.object = ZR_V1_OBJ(1);
  const ZRDAP_getGroups_Out out = getGroups(in);
  finish_("prepare_getGroups", Reply(out.error) << out.groups << out.object);
}

void SZRDAPv1::prepare_navigate() {
  ZR_V1_BEGIN(navigate);
  if (!checkType(kString) || !checkType(kObject)) return;
  ZRDAP_navigate_In in;
  in.name = ZR_V1_STR(0);
  in.object = ZR_V1_OBJ(1);
  const ZRDAP_navigate_Out out = navigate(in);
  finish_("prepare_navigate", Reply(out.error)
                                  << out.name << out.users << out.groups << out.object);
}

void SZRDAPv1::prepare_getUser() {
  ZR_V1_BEGIN(getUser);
  if (!checkType(kString) || !checkType(kStringArray) || !checkType(kObject)) return;
  ZRDAP_getUser_In in;
  in.name = ZR_V1_STR(0);
  in.attributes = ZR_V1_ARR(1);
  in.object = ZR_V1_OBJ(2);
  const ZRDAP_getUser_Out out = getUser(in);
  finish_("prepare_getUser", Reply(out.error) << out.user << out.object);
}

void SZRDAPv1::prepare_getGroup() {
  ZR_V1_BEGIN(getGroup);
  if (!checkType(kString) || !checkType(kStringArray) || !checkType(kObject)) return;
  ZRDAP_getGroup_In in;
  in.name = ZR_V1_STR(0);
  in.attributes = ZR_V1_ARR(1);
  in.object = ZR_V1_OBJ(2);
  const ZRDAP_getGroup_Out out = getGroup(in);
  finish_("prepare_getGroup", Reply(out.error) << out.group << out.object);
}

void SZRDAPv1::prepare_userInGroups() {
  ZR_V1_BEGIN(userInGroups);
  if (!checkType(kString) || !checkType(kStringArray) || !checkType(kObject)) return;
  ZRDAP_userInGroups_In in;
  in.name = ZR_V1_STR(0);
  in.groups = ZR_V1_ARR(1);
  in.object = ZR_V1_OBJ(2);
  const ZRDAP_userInGroups_Out out = userInGroups(in);
  // userInGroups answers through its reasons and object only; no list follows.
  finish_("prepare_userInGroups", Reply(out.error) << out.object);
}

void SZRDAPv1::prepare_getGroupsOfUser() {
  ZR_V1_BEGIN(getGroupsOfUser);
  // Among these decoders only getGroupsOfUser takes an integer, its mode at position 1.
  if (!checkType(kString) || !checkType(kInteger) || !checkType(kObject)) return;
  ZRDAP_getGroupsOfUser_In in;
  in.name = ZR_V1_STR(0);
  in.mode = ZR_V1_INT(1);
  in.object = ZR_V1_OBJ(2);
  const ZRDAP_getGroupsOfUser_Out out = getGroupsOfUser(in);
  finish_("prepare_getGroupsOfUser", Reply(out.error) << out.groups << out.object);
}

// addUser and addGroup: name, group, record, object.
#define ZR_V1_FOUR(op)                                                                            \
  void SZRDAPv1::prepare_##op() {                                                                 \
    ZR_V1_BEGIN(op);                                                                              \
    if (!checkType(kString) || !checkType(kString) || !checkType(kObject) || !checkType(kObject)) \
      return;                                                                                     \
    ZRDAP_##op##_In in;                                                                           \
    in.name = ZR_V1_STR(0);                                                                       \
    in.group = ZR_V1_STR(1);                                                                      \
    in.record = ZR_V1_OBJ(2);                                                                     \
    in.object = ZR_V1_OBJ(3);                                                                     \
    const ZRDAP_##op##_Out out = op(in);                                                          \
    finish_("prepare_" #op, Reply(out.error) << out.object);                                      \
  }
// Expands to prepare_addUser and prepare_addGroup. Both check two strings and then two objects,
// and return only the object after the reasons.
ZR_V1_FOUR(addUser)
ZR_V1_FOUR(addGroup)
#undef ZR_V1_FOUR

// deleteUser and deleteGroup: name, object.
#define ZR_V1_TWO(op)                                        \
  void SZRDAPv1::prepare_##op() {                            \
    ZR_V1_BEGIN(op);                                         \
    if (!checkType(kString) || !checkType(kObject)) return;  \
    ZRDAP_##op##_In in;                                      \
    in.name = ZR_V1_STR(0);                                  \
    in.object = ZR_V1_OBJ(1);                                \
    const ZRDAP_##op##_Out out = op(in);                     \
    finish_("prepare_" #op, Reply(out.error) << out.object); \
  }
ZR_V1_TWO(deleteUser)
ZR_V1_TWO(deleteGroup)
#undef ZR_V1_TWO

// The membership changes: name, group, object.
#define ZR_V1_THREE(op)                                                            \
  void SZRDAPv1::prepare_##op() {                                                  \
    ZR_V1_BEGIN(op);                                                               \
    if (!checkType(kString) || !checkType(kString) || !checkType(kObject)) return; \
    ZRDAP_##op##_In in;                                                            \
    in.name = ZR_V1_STR(0);                                                        \
    in.group = ZR_V1_STR(1);                                                       \
    in.object = ZR_V1_OBJ(2);                                                      \
    const ZRDAP_##op##_Out out = op(in);                                           \
    finish_("prepare_" #op, Reply(out.error) << out.object);                       \
  }
ZR_V1_THREE(addUserToGroup)
ZR_V1_THREE(addGroupToGroup)
ZR_V1_THREE(removeUserFromGroup)
ZR_V1_THREE(removeGroupFromGroup)
#undef ZR_V1_THREE
