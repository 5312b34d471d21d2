// The server side of one directory protocol request: SZRDAPBase, the base of
// the protocol objects; SZRDAProtocolUser, which makes the protocol object
// for a version; and the action records that the layers pass.
//
// Three layers, each deriving from the one before:
//   SZRDAPBase   reads the body's values, dispatches on the action, checks
//                value types, writes reply heads and error replies, raises
//                its own reasons (source 10005) and offers a default for
//                every action (reason 1: not offered by this version);
//   SZRDAPv1     (szrdap_v1.h) version 1: how many values each action
//                carries and the argument decoders;
//   an upper protocol, deriving from SZRDAPv1, supplies the twenty action
//                operations (identify ... removeGroupFromGroup). The base's
//                own operations are fatal assertions, so an upper protocol
//                supplies all twenty.
//
// A protocol object answers exactly one request: process(request, content)
// is called once, with the parsed head and the content positioned at the
// body's first byte. It returns a content over the complete reply text
// (head and body), which outlives the protocol object. The body is read in
// chunks of 4096 bytes; each value takes what it needs and the bytes after
// the last value are put back into the content.
//
// Reasons of source 10005 (empty source name, type 0):
//   1  the action is not offered by this version (quote: the operation's
//      name, "changeUser");
//   2  the request's action text names no action (quote: that text);
//   3  no protocol object serves the request's version (x: the version
//      read, -1 for a missing or empty field; raised by the driver, szrdap.h);
//   4  the body ended or failed while values were still expected (x: the
//      read's result, y: the system error number); a content that failed
//      gives its own reasons instead;
//   5  a value is not of the type the decoder needs, or is not ok (quote: the
//      needed type name, file: the value's type name).
// Every reply, an error reply too, has the status line "HTTP/1.0 200 Ok";
// "ZRDAP_ReasonCount" is there only when reasons are reported. An error reply
// (nothing but reasons) is the Error value alone.
//
// Fatal assertions, programming errors that no request can reach: a nil
// protocol user; process ending with neither a reply nor an error; checkType
// past the last value read or with a type number other than 1 to 4; any of
// the base's upper-protocol operations.
//
// Traces go to the verbose log under the topic "SZRDAP". Single-threaded.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_SZRDAPBASE_H
#define ZR_API_CPLUSPLUS_ZRDAP_SZRDAPBASE_H

#include <cstdint>
#include <optional>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/public/zr_api_error.h"
#include "api/cplusplus/public/zr_api_object.h"
#include "api/cplusplus/public/zr_api_string.h"
#include "api/cplusplus/zrdap/zrdaperror.h"
#include "api/cplusplus/zrdap/zrdapobject.h"
#include "api/cplusplus/zrdap/zrdaprequest.h"
#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

// ---- the action records: the argument record holds the request's values
// in body order; the result record begins with error (no reasons on
// success) and its other fields are the reply's values, in order.

struct ZRDAP_identify_In {
  ZR_API_String user;
  ZR_API_String password;
};
struct ZRDAP_identify_Out {
  ZR_API_Error error;
  ZR_API_String user;
  ZR_API_StringArray groups;
};
// bind and search: the directory names of the fields are this system's
// choice; no operation gives them a role.
struct ZRDAP_bind_In {
  ZR_API_String name;
  ZR_API_String password;
  ZR_API_Object object;
};
struct ZRDAP_bind_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
struct ZRDAP_search_In {
  ZR_API_String filter;
  ZR_API_StringArray attributes;
  ZR_API_Object object;
};
struct ZRDAP_search_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray users;
  ZR_API_ObjectArray groups;
  ZR_API_Object object;
};
struct ZRDAP_getUsers_In {
  ZR_API_StringArray attributes;
  ZR_API_Object object;
};
struct ZRDAP_getUsers_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray users;
  ZR_API_Object object;
};
struct ZRDAP_getGroups_In {
  ZR_API_StringArray attributes;
  ZR_API_Object object;
};
struct ZRDAP_getGroups_Out {
  ZR_API_Error error;
  ZR_API_ObjectArray groups;
  ZR_API_Object object;
};
struct ZRDAP_navigate_In {
  ZR_API_String name;
  ZR_API_Object object;
};
struct ZRDAP_navigate_Out {
  ZR_API_Error error;
  ZR_API_String name;
  ZR_API_StringArray users;
  ZR_API_StringArray groups;
  ZR_API_Object object;
};
struct ZRDAP_getUser_In {
  ZR_API_String name;
  ZR_API_StringArray attributes;
  ZR_API_Object object;
};
struct ZRDAP_getUser_Out {
  ZR_API_Error error;
  ZR_API_Object user;
  ZR_API_Object object;
};
struct ZRDAP_getGroup_In {
  ZR_API_String name;
  ZR_API_StringArray attributes;
  ZR_API_Object object;
};
struct ZRDAP_getGroup_Out {
  ZR_API_Error error;
  ZR_API_Object group;
  ZR_API_Object object;
};
struct ZRDAP_userInGroups_In {
  ZR_API_String name;
  ZR_API_StringArray groups;
  ZR_API_Object object;
};
struct ZRDAP_getGroupsOfUser_In {
  ZR_API_String name;
  int32_t mode = 0;
  ZR_API_Object object;
};
struct ZRDAP_getGroupsOfUser_Out {
  ZR_API_Error error;
  ZR_API_StringArray groups;
  ZR_API_Object object;
};
// addUser and addGroup.
struct ZRDAP_addUser_In {
  ZR_API_String name;
  ZR_API_String group;
  ZR_API_Object record;
  ZR_API_Object object;
};
typedef ZRDAP_addUser_In ZRDAP_addGroup_In;
// changeUser and changeGroup: version 1 builds neither record.
struct ZRDAP_changeUser_In {
  ZR_API_String name;
  ZR_API_Object object;
};
typedef ZRDAP_changeUser_In ZRDAP_changeGroup_In;
// deleteUser and deleteGroup.
struct ZRDAP_deleteUser_In {
  ZR_API_String name;
  ZR_API_Object object;
};
typedef ZRDAP_deleteUser_In ZRDAP_deleteGroup_In;
// addUserToGroup, addGroupToGroup, removeUserFromGroup, removeGroupFromGroup.
struct ZRDAP_addUserToGroup_In {
  ZR_API_String name;
  ZR_API_String group;
  ZR_API_Object object;
};
typedef ZRDAP_addUserToGroup_In ZRDAP_addGroupToGroup_In;
typedef ZRDAP_addUserToGroup_In ZRDAP_removeUserFromGroup_In;
typedef ZRDAP_addUserToGroup_In ZRDAP_removeGroupFromGroup_In;
// The result of every action that answers its object alone.
struct ZRDAP_object_Out {
  ZR_API_Error error;
  ZR_API_Object object;
};
typedef ZRDAP_object_Out ZRDAP_userInGroups_Out;
typedef ZRDAP_object_Out ZRDAP_addUser_Out;
typedef ZRDAP_object_Out ZRDAP_addGroup_Out;
typedef ZRDAP_object_Out ZRDAP_changeUser_Out;
typedef ZRDAP_object_Out ZRDAP_changeGroup_Out;
typedef ZRDAP_object_Out ZRDAP_deleteUser_Out;
typedef ZRDAP_object_Out ZRDAP_deleteGroup_Out;
typedef ZRDAP_object_Out ZRDAP_addUserToGroup_Out;
typedef ZRDAP_object_Out ZRDAP_addGroupToGroup_Out;
typedef ZRDAP_object_Out ZRDAP_removeUserFromGroup_Out;
typedef ZRDAP_object_Out ZRDAP_removeGroupFromGroup_Out;

class SZRDAPBase;
typedef SmartPtr<SZRDAPBase> SZRDAPBasePtr;

// Makes the protocol object for a version; counted, held by the driver for
// one request.
class SZRDAProtocolUser : public virtual RefCounted {
 public:
  // A new protocol object for version, or nil when none is served.
  virtual SZRDAPBasePtr protocol(int32_t version) = 0;
};
typedef SmartPtr<SZRDAProtocolUser> SZRDAProtocolUserPtr;

class SZRDAPBase : public virtual RefCounted {
 public:
  static constexpr int32_t highest_version_ = 1;
  // The body's read chunk.
  static constexpr int32_t kBodyChunk = 4096;
  // The type numbers of checkType.
  enum ValueType { kString = 1, kStringArray = 2, kObject = 3, kInteger = 4 };

  SZRDAPBase();
  ~SZRDAPBase() override;
  SZRDAPBase(const SZRDAPBase&) = delete;
  SZRDAPBase& operator=(const SZRDAPBase&) = delete;

  // The protocol object that user makes for version (may be nil).
  // REQUIRES: user is not nil.
  static SZRDAPBasePtr protocol(const SZRDAProtocolUserPtr& user, int32_t version);

  // The protocol version spoken.
  virtual int32_t version() = 0;
  // Answers the request; the content over the complete reply. Called once.
  virtual ContentPrivate process(const ZRDAPRequestPtr& request, const ContentPrivate& content);

  virtual int32_t reasonSource() { return kZrdapBaseSource; }
  virtual RString className() { return "SZRDAPBase"; }

  // The text of a reply head: "HTTP/1.0 200 Ok", "Content-length" length,
  // "ZRDAP-Version" version and, when reasons is not 0, "ZRDAP_ReasonCount".
  static RString replyHead(int32_t version, int32_t length, int32_t reasons);
  // A complete error reply of version: the head and the Error value of
  // error's reasons. REQUIRES: error is an error.
  static ContentImplPtr errorReply(int32_t version, const ErrorPrivate& error);
  // A reason of source 10005 with code.
  static Reason baseReason(int32_t code);

 protected:
  // Calls the decoder of action_, or raises reason 2.
  virtual void dispatch();
  // The number of values the body carries for action_; -1 for none.
  virtual int32_t parse_header() = 0;
  // Reads parse_header() values into objects_; false (with a reason) when
  // the body ended or failed first.
  virtual bool process();
  // Checks objects_[current_] against the type and advances current_; false
  // with reason 5 when the value is of another kind or not ok.
  virtual bool checkType(int32_t type);
  // replyHead of version().
  virtual RString make_header(int32_t length, int32_t reasons);
  virtual void add_reason_(int32_t code, const RString& quote);
  virtual void add_reason_(int32_t code, const RString& quote, const RString& file);
  virtual void add_reason_(int32_t code, int32_t x, int32_t y);
  // result_ becomes the error reply of error_.
  void make_error_header_();
  // result_ becomes a content over the text.
  void setResult_(const RString& reply);

  // The decoders: each base decoder raises reason 1 with its operation's
  // name.
  virtual void prepare_identify();
  virtual void prepare_bind();
  virtual void prepare_search();
  virtual void prepare_getUsers();
  virtual void prepare_getGroups();
  virtual void prepare_navigate();
  virtual void prepare_getUser();
  virtual void prepare_getGroup();
  virtual void prepare_userInGroups();
  virtual void prepare_getGroupsOfUser();
  virtual void prepare_addUser();
  virtual void prepare_addGroup();
  virtual void prepare_changeUser();
  virtual void prepare_changeGroup();
  virtual void prepare_deleteUser();
  virtual void prepare_deleteGroup();
  virtual void prepare_addUserToGroup();
  virtual void prepare_addGroupToGroup();
  virtual void prepare_removeUserFromGroup();
  virtual void prepare_removeGroupFromGroup();

 public:
  // The upper protocol's operations; the base's are fatal assertions.
  virtual ZRDAP_identify_Out identify(const ZRDAP_identify_In& in);
  virtual ZRDAP_bind_Out bind(const ZRDAP_bind_In& in);
  virtual ZRDAP_search_Out search(const ZRDAP_search_In& in);
  virtual ZRDAP_getUsers_Out getUsers(const ZRDAP_getUsers_In& in);
  virtual ZRDAP_getGroups_Out getGroups(const ZRDAP_getGroups_In& in);
  virtual ZRDAP_navigate_Out navigate(const ZRDAP_navigate_In& in);
  virtual ZRDAP_getUser_Out getUser(const ZRDAP_getUser_In& in);
  virtual ZRDAP_getGroup_Out getGroup(const ZRDAP_getGroup_In& in);
  virtual ZRDAP_userInGroups_Out userInGroups(const ZRDAP_userInGroups_In& in);
  virtual ZRDAP_getGroupsOfUser_Out getGroupsOfUser(const ZRDAP_getGroupsOfUser_In& in);
  virtual ZRDAP_addUser_Out addUser(const ZRDAP_addUser_In& in);
  virtual ZRDAP_addGroup_Out addGroup(const ZRDAP_addGroup_In& in);
  virtual ZRDAP_changeUser_Out changeUser(const ZRDAP_changeUser_In& in);
  virtual ZRDAP_changeGroup_Out changeGroup(const ZRDAP_changeGroup_In& in);
  virtual ZRDAP_deleteUser_Out deleteUser(const ZRDAP_deleteUser_In& in);
  virtual ZRDAP_deleteGroup_Out deleteGroup(const ZRDAP_deleteGroup_In& in);
  virtual ZRDAP_addUserToGroup_Out addUserToGroup(const ZRDAP_addUserToGroup_In& in);
  virtual ZRDAP_addGroupToGroup_Out addGroupToGroup(const ZRDAP_addGroupToGroup_In& in);
  virtual ZRDAP_removeUserFromGroup_Out removeUserFromGroup(const ZRDAP_removeUserFromGroup_In& in);
  virtual ZRDAP_removeGroupFromGroup_Out removeGroupFromGroup(
      const ZRDAP_removeGroupFromGroup_In& in);

 protected:
  ZRDAPRequestPtr request_;
  std::optional<ContentPrivate> content_;
  RArray<ZRDAPObject> objects_;
  ErrorPrivate error_;
  int32_t action_;
  int32_t current_;
  ContentImplPtr result_;
  char* buffer_;

 private:
  // The type name of a type number (fatal assertion for another number).
  static const char* typeName_(int32_t type);
};

#endif
