// SZRDAPv1: version 1 of the directory protocol's server side. It decides
// how many values each action's request body carries (parse_header) and
// decodes them: each decoder checks the values' types in body order,
// converts them into the action's argument record, calls the upper
// protocol's operation and writes the complete reply from the result record.
//
// Values per action and their types (S String, SA StringArray, O Object,
// I Integer), then the reply values that follow the Error value:
//   identify             S S       -> S SA
//   bind                 S S O     -> O
//   search               S SA O    -> OA OA O
//   getUsers, getGroups  SA O      -> OA O
//   navigate             S O       -> S SA SA O
//   getUser, getGroup    S SA O    -> O O
//   userInGroups         S SA O    -> O
//   getGroupsOfUser      S I O     -> SA O
//   addUser, addGroup    S S O O   -> O
//   changeUser, changeGroup  two values, read and not examined: reason 1
//   deleteUser, deleteGroup  S O   -> O
//   add/removeUser/GroupTo/FromGroup  S S O -> O
// Any other action code carries no values (-1) and gets reason 2.
//
// A reply: head (replyHead with the body's exact length; "ZRDAP_ReasonCount"
// n when the result's error has n reasons), then, when n is not 0, the Error
// value, then every reply value, empty ones too. A failed type check ends
// the request with the base's error reply; the operation is not called.
//
// This class supplies no operation: an upper protocol derives from it and
// supplies all twenty (szrdapbase.h). Traces under "SZRDAP|SZRDAP1"; the
// reply trace leaves out "Passwd=" lines.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_SZRDAP_V1_H
#define ZR_API_CPLUSPLUS_ZRDAP_SZRDAP_V1_H

#include <cstdint>

#include "api/cplusplus/zrdap/szrdapbase.h"
#include "api/cplusplus/zrdap/zrdaperror.h"

// A text as a trace shows it: its lines that begin "Passwd=" left out.
RString zrdap_without_passwords(const RString& text);

class SZRDAPv1 : public SZRDAPBase {
 public:
  SZRDAPv1() {}
  ~SZRDAPv1() override {}

  int32_t version() override { return 1; }

  // The number of values of an action code's request body; -1 outside 1-20.
  static int32_t valueCount(int32_t action);

 protected:
  int32_t parse_header() override;

  void prepare_identify() override;
  void prepare_bind() override;
  void prepare_search() override;
  void prepare_getUsers() override;
  void prepare_getGroups() override;
  void prepare_navigate() override;
  void prepare_getUser() override;
  void prepare_getGroup() override;
  void prepare_userInGroups() override;
  void prepare_getGroupsOfUser() override;
  void prepare_addUser() override;
  void prepare_addGroup() override;
  void prepare_deleteUser() override;
  void prepare_deleteGroup() override;
  void prepare_addUserToGroup() override;
  void prepare_addGroupToGroup() override;
  void prepare_removeUserFromGroup() override;
  void prepare_removeGroupFromGroup() override;

 private:
  class Reply;
  // result_ becomes the head and body of reply; traced as decoder's.
  void finish_(const char* decoder, const Reply& reply);
};

#endif
