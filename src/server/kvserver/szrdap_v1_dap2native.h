// The session's directory protocol objects: version 1 of the directory
// protocol answered from the session's own user and group records.
//
// SZRDAProtocolUser_DAP2Native makes, for a request of version 0 or 1, a new
// SZRDAPv1_DAP2Native that holds a counted reference to it; any other
// version gets nil (the driver then answers its error reply). The session's
// directory executor makes one protocol user per request; the user, the
// driver and the protocol object all go when the request's execution ends.
// The session reader (not owned) outlives them.
//
// SZRDAPv1_DAP2Native maps seventeen actions onto the reader's native
// operations (kvsreader.h). A failed operation answers one reason of source
// 10006 with the operation's code (empty source name, positions, quote and
// file; type 0), every other field empty, partial lists dropped.
// userInGroups always answers one reason (1 in a group, 2 in none); bind and
// search answer 3. identify answers 3 as well: a password is checked only at
// identification, and a directory request over the session does not tell
// whether one is right (a session identified through a gateway forwards its
// identify to the gateway instead). changeUser and changeGroup, which the
// version-1 decoder answers itself, change nothing and answer success when
// called directly. getUsers and getGroups answer objects that keep synthetic
// attributes, in ascending byte order of their texts.
//
// Traces under "SZRDAP_DAP2NATIVE" leave out "Passwd=" lines.
#ifndef ZR_SERVER_KVSERVER_SZRDAP_V1_DAP2NATIVE_H
#define ZR_SERVER_KVSERVER_SZRDAP_V1_DAP2NATIVE_H

#include <cstdint>

#include "api/cplusplus/zrdap/szrdap_v1.h"
#include "common/utils/strcontainers.h"

class KVSReader;

// The reason source of the actions over the session.
const int32_t kZrdapNativeSource = 10006;

class SZRDAProtocolUser_DAP2Native : public SZRDAProtocolUser {
 public:
  explicit SZRDAProtocolUser_DAP2Native(KVSReader* reader);
  ~SZRDAProtocolUser_DAP2Native() override;

  SZRDAPBasePtr protocol(int32_t version) override;
  KVSReader* reader() const { return reader_; }

  // Protocol users alive in the process (for the tests' release check).
  static int32_t alive();

 private:
  KVSReader* reader_;
};
typedef SmartPtr<SZRDAProtocolUser_DAP2Native> SZRDAProtocolUser_DAP2NativePtr;

class SZRDAPv1_DAP2Native : public SZRDAPv1 {
 public:
  // REQUIRES: protuser is not nil.
  explicit SZRDAPv1_DAP2Native(const SZRDAProtocolUser_DAP2NativePtr& protuser);
  ~SZRDAPv1_DAP2Native() override;

  ZRDAP_identify_Out identify(const ZRDAP_identify_In& in) override;
  ZRDAP_bind_Out bind(const ZRDAP_bind_In& in) override;
  ZRDAP_search_Out search(const ZRDAP_search_In& in) override;
  ZRDAP_getUsers_Out getUsers(const ZRDAP_getUsers_In& in) override;
  ZRDAP_getGroups_Out getGroups(const ZRDAP_getGroups_In& in) override;
  ZRDAP_navigate_Out navigate(const ZRDAP_navigate_In& in) override;
  ZRDAP_getUser_Out getUser(const ZRDAP_getUser_In& in) override;
  ZRDAP_getGroup_Out getGroup(const ZRDAP_getGroup_In& in) override;
  ZRDAP_userInGroups_Out userInGroups(const ZRDAP_userInGroups_In& in) override;
  ZRDAP_getGroupsOfUser_Out getGroupsOfUser(const ZRDAP_getGroupsOfUser_In& in) override;
  ZRDAP_addUser_Out addUser(const ZRDAP_addUser_In& in) override;
  ZRDAP_addGroup_Out addGroup(const ZRDAP_addGroup_In& in) override;
  ZRDAP_changeUser_Out changeUser(const ZRDAP_changeUser_In& in) override;
  ZRDAP_changeGroup_Out changeGroup(const ZRDAP_changeGroup_In& in) override;
  ZRDAP_deleteUser_Out deleteUser(const ZRDAP_deleteUser_In& in) override;
  ZRDAP_deleteGroup_Out deleteGroup(const ZRDAP_deleteGroup_In& in) override;
  ZRDAP_addUserToGroup_Out addUserToGroup(const ZRDAP_addUserToGroup_In& in) override;
  ZRDAP_addGroupToGroup_Out addGroupToGroup(const ZRDAP_addGroupToGroup_In& in) override;
  ZRDAP_removeUserFromGroup_Out removeUserFromGroup(
      const ZRDAP_removeUserFromGroup_In& in) override;
  ZRDAP_removeGroupFromGroup_Out removeGroupFromGroup(
      const ZRDAP_removeGroupFromGroup_In& in) override;

  // The error of a failed operation: one reason of source 10006 with code.
  static ZR_API_Error make_native_error_(int32_t code);
  // One object per text, in the set's order, synthetic attributes kept.
  static ZR_API_ObjectArray make_object_array_(const RStringSet& records);

  RString className() override { return "SZRDAPv1_DAP2Native"; }
  // Protocol objects alive in the process (for the tests' release check).
  static int32_t alive();

 private:
  // The assertion and entry line of an operation; the session reader.
  KVSReader& enter_(const char* operation);
  // The failure line of an operation with code.
  void failed_(const char* operation, int32_t code);

  SZRDAProtocolUser_DAP2NativePtr protuser_;
};

#endif
