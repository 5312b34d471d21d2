// Fixtures of the directory protocol engine's tests (header-only: the kit
// library does not link the API).
//
// PieceContent: a content over bytes that hands them out in pieces: a read
// gives at most the asked count and never crosses the next cut, so a test
// chooses where the stream is split. It records every read's request and
// result, the putbacks and the catchupLength calls; failAt makes the read
// that would pass that offset fail (-1, with one reason in its error list).
//
// RecordingV1: a version-1 upper protocol that records each operation's
// name and argument record (as texts: a string as is, a string array as its
// strings joined by ",", an object as its record text, an integer in
// decimal) and answers a scripted result: every field empty, or filled with
// sample values (String "s", StringArray {"a","b"}, Object "Name=x", an
// ObjectArray of one object "Name=y"), and the reasons given.
//
// VersionUser: a protocol user that makes a RecordingV1 for the versions
// chosen and records every version it is asked for.
#ifndef ZR_TESTS_KIT_ZRDAP_H
#define ZR_TESTS_KIT_ZRDAP_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "api/cplusplus/zrdap/zrdap.h"

namespace zrtest {

class PieceContent : public ContentImpl {
 public:
  explicit PieceContent(const std::string& bytes, std::vector<size_t> cuts = {},
                        size_t failAt = std::string::npos)
      : bytes_(bytes), cuts_(std::move(cuts)), failAt_(failAt) {}

  int32_t length() override { return static_cast<int32_t>(bytes_.size() - base_); }
  int32_t consumed() override { return static_cast<int32_t>(at_ - base_); }
  bool eof() override { return at_ >= bytes_.size(); }
  int32_t read(char* buffer, int32_t n) override {
    asked.push_back(n);
    size_t end = at_ + static_cast<size_t>(n);
    if (end > bytes_.size()) end = bytes_.size();
    for (size_t cut : cuts_)
      if (cut > at_ && cut < end) end = cut;
    if (failAt_ != std::string::npos && end > failAt_) {
      error_.add(make_content_reason(3));
      got.push_back(-1);
      return -1;
    }
    const int32_t count = static_cast<int32_t>(end - at_);
    bytes_.copy(buffer, static_cast<size_t>(count), at_);
    at_ = end;
    got.push_back(count);
    return count;
  }
  void putback(const char*, int32_t n) override {
    putbacks.push_back(n);
    at_ -= static_cast<size_t>(n);
  }
  void cleanup() override {}
  void registerCallback(ContentImplUser*) override {}
  void catchupLength() override {
    ++catchups;
    base_ = at_;
  }

  // The bytes not read yet.
  std::string rest() const { return bytes_.substr(at_); }

  std::vector<int32_t> asked, got, putbacks;
  int catchups = 0;

 private:
  std::string bytes_;
  std::vector<size_t> cuts_;
  size_t failAt_;
  size_t at_ = 0;
  size_t base_ = 0;
};

inline std::string textOf(const ZR_API_String& s) { return s.string(); }
inline std::string textOf(const ZR_API_StringArray& a) {
  std::string t;
  ZR_API_String s;
  for (int i = 0; a.string(i, s); ++i) t += (i ? "," : "") + textOf(s);
  return t;
}
inline std::string textOf(const ZR_API_Object& o) {
  const RString record = o.private_().attributes().toRecord();
  return std::string(record.chars(), static_cast<size_t>(record.length()));
}
inline std::string textOf(int32_t n) { return std::to_string(n); }

class RecordingV1 : public SZRDAPv1 {
 public:
  struct Script {
    bool filled = false;
    ReasonVector reasons;
  };
  explicit RecordingV1(const Script& script) : script_(script) {}

  std::vector<std::string> calls;
  std::vector<std::string> args;

  template <class... Fields>
  void record(const char* name, const Fields&... fields) {
    calls.push_back(name);
    args = {textOf(fields)...};
  }
  ZR_API_Error error() const {
    ErrorPrivate e;
    e.add_reasons(script_.reasons);
    return toApiError(e);
  }
  void fill(ZR_API_String& s) const {
    if (script_.filled) s = "s";
  }
  void fill(ZR_API_StringArray& a) const {
    if (script_.filled) {
      a.insert("b");
      a.insert("a");
    }
  }
  void fill(ZR_API_Object& o) const {
    if (script_.filled) o = ZR_API_Object(ZR_Private_Object(RString("Name=x\n")));
  }
  void fill(ZR_API_ObjectArray& a) const {
    if (script_.filled) a.insert(ZR_API_Object(ZR_Private_Object(RString("Name=y\n"))));
  }
  ZRDAP_identify_Out identify(const ZRDAP_identify_In& in) override {
    record("identify", in.user, in.password);
    ZRDAP_identify_Out o{error(), {}, {}};
    (fill(o.user), fill(o.groups));
    return o;
  }
  ZRDAP_bind_Out bind(const ZRDAP_bind_In& in) override {
    record("bind", in.name, in.password, in.object);
    return objectOut<ZRDAP_bind_Out>();
  }
  ZRDAP_search_Out search(const ZRDAP_search_In& in) override {
    record("search", in.filter, in.attributes, in.object);
    ZRDAP_search_Out o{error(), {}, {}, {}};
    (fill(o.users), fill(o.groups), fill(o.object));
    return o;
  }
  ZRDAP_getUsers_Out getUsers(const ZRDAP_getUsers_In& in) override {
    record("getUsers", in.attributes, in.object);
    ZRDAP_getUsers_Out o{error(), {}, {}};
    (fill(o.users), fill(o.object));
    return o;
  }
  ZRDAP_getGroups_Out getGroups(const ZRDAP_getGroups_In& in) override {
    record("getGroups", in.attributes, in.object);
    ZRDAP_getGroups_Out o{error(), {}, {}};
    (fill(o.groups), fill(o.object));
    return o;
  }
  ZRDAP_navigate_Out navigate(const ZRDAP_navigate_In& in) override {
    record("navigate", in.name, in.object);
    ZRDAP_navigate_Out o{error(), {}, {}, {}, {}};
    (fill(o.name), fill(o.users), fill(o.groups), fill(o.object));
    return o;
  }
  ZRDAP_getUser_Out getUser(const ZRDAP_getUser_In& in) override {
    record("getUser", in.name, in.attributes, in.object);
    ZRDAP_getUser_Out o{error(), {}, {}};
    (fill(o.user), fill(o.object));
    return o;
  }
  ZRDAP_getGroup_Out getGroup(const ZRDAP_getGroup_In& in) override {
    record("getGroup", in.name, in.attributes, in.object);
    ZRDAP_getGroup_Out o{error(), {}, {}};
    (fill(o.group), fill(o.object));
    return o;
  }
  ZRDAP_userInGroups_Out userInGroups(const ZRDAP_userInGroups_In& in) override {
    record("userInGroups", in.name, in.groups, in.object);
    return objectOut<ZRDAP_userInGroups_Out>();
  }
  ZRDAP_getGroupsOfUser_Out getGroupsOfUser(const ZRDAP_getGroupsOfUser_In& in) override {
    record("getGroupsOfUser", in.name, in.mode, in.object);
    ZRDAP_getGroupsOfUser_Out o{error(), {}, {}};
    (fill(o.groups), fill(o.object));
    return o;
  }
  ZRDAP_addUser_Out addUser(const ZRDAP_addUser_In& in) override {
    record("addUser", in.name, in.group, in.record, in.object);
    return objectOut<ZRDAP_addUser_Out>();
  }
  ZRDAP_addGroup_Out addGroup(const ZRDAP_addGroup_In& in) override {
    record("addGroup", in.name, in.group, in.record, in.object);
    return objectOut<ZRDAP_addGroup_Out>();
  }
  ZRDAP_changeUser_Out changeUser(const ZRDAP_changeUser_In& in) override {
    record("changeUser", in.name, in.object);
    return objectOut<ZRDAP_changeUser_Out>();
  }
  ZRDAP_changeGroup_Out changeGroup(const ZRDAP_changeGroup_In& in) override {
    record("changeGroup", in.name, in.object);
    return objectOut<ZRDAP_changeGroup_Out>();
  }
  ZRDAP_deleteUser_Out deleteUser(const ZRDAP_deleteUser_In& in) override {
    record("deleteUser", in.name, in.object);
    return objectOut<ZRDAP_deleteUser_Out>();
  }
  ZRDAP_deleteGroup_Out deleteGroup(const ZRDAP_deleteGroup_In& in) override {
    record("deleteGroup", in.name, in.object);
    return objectOut<ZRDAP_deleteGroup_Out>();
  }
  ZRDAP_addUserToGroup_Out addUserToGroup(const ZRDAP_addUserToGroup_In& in) override {
    record("addUserToGroup", in.name, in.group, in.object);
    return objectOut<ZRDAP_addUserToGroup_Out>();
  }
  ZRDAP_addGroupToGroup_Out addGroupToGroup(const ZRDAP_addGroupToGroup_In& in) override {
    record("addGroupToGroup", in.name, in.group, in.object);
    return objectOut<ZRDAP_addGroupToGroup_Out>();
  }
  ZRDAP_removeUserFromGroup_Out removeUserFromGroup(
      const ZRDAP_removeUserFromGroup_In& in) override {
    record("removeUserFromGroup", in.name, in.group, in.object);
    return objectOut<ZRDAP_removeUserFromGroup_Out>();
  }
  ZRDAP_removeGroupFromGroup_Out removeGroupFromGroup(
      const ZRDAP_removeGroupFromGroup_In& in) override {
    record("removeGroupFromGroup", in.name, in.group, in.object);
    return objectOut<ZRDAP_removeGroupFromGroup_Out>();
  }

 private:
  template <class Out>
  Out objectOut() const {
    Out o{error(), {}};
    fill(o.object);
    return o;
  }
  Script script_;
};

class VersionUser : public SZRDAProtocolUser {
 public:
  VersionUser(std::set<int32_t> served, const RecordingV1::Script& script = {})
      : served_(std::move(served)), script_(script) {}
  SZRDAPBasePtr protocol(int32_t version) override {
    asked.push_back(version);
    if (served_.count(version) == 0) return SZRDAPBasePtr();
    made = new RecordingV1(script_);
    return made.ptr();
  }
  std::vector<int32_t> asked;
  SmartPtr<RecordingV1> made;

 private:
  std::set<int32_t> served_;
  RecordingV1::Script script_;
};

// The reply text of one request through the driver.
inline std::string runRequest(const SZRDAProtocolUserPtr& user, const ContentImplPtr& request) {
  SZRDAP driver(user, ContentPrivate(request, nullptr));
  const ContentPrivate reply = driver.doit();
  RString text;
  eat_content(reply, text);
  return std::string(text.chars(), static_cast<size_t>(text.length()));
}

}  // namespace zrtest

#endif
