// DBRequestState: what the database server's front end sets before it
// handles a request, and what the object classes read and report into
// while they serve it. The server handles one request at a time in one
// thread, so one process-wide instance (DBRequestState::current) holds the
// values of the request being handled.
//
//   db_error_code      the database error code of the last operation that
//                      set one; the handlers send it in their replies
//   write_stop_flag    writing stopped by the administrative "stopwrite";
//                      every write check, insertion and update fails with 18
//   current_reader_id  the connection reader being served (log lines, and
//                      compared with an object's lock holder)
//   identified_user    the reader's user name ("system" for system sessions)
//   effective_user     the name the user-lock tests compare with a lock's
//                      owner
//   current_managers   the reader's managers; the object manager's soup is
//                      the soup of every read, query, insertion and change
//   insert_request_flag, keep_version_attributes_flag, delete_version_flag,
//   time_modified_set_flag  the flags of the insert, insert-version,
//                      delete-version and change requests
//
// The managers are not owned: the front end (or a test) keeps them alive
// while they are current.
#ifndef ZR_SERVER_LUMASTORE_DBREQUESTSTATE_H
#define ZR_SERVER_LUMASTORE_DBREQUESTSTATE_H

#include <cstdint>

#include "common/utils/str.h"

class DBObjectManager;
class DBHierarchyManager;
class DBHyperlinkManager;
class DBVersionManager;
class DBConfigurationManager;
class ZRSoupInterface;

struct DBManagers {
  DBObjectManager* objects = nullptr;
  DBHierarchyManager* hierarchy = nullptr;
  DBHyperlinkManager* hyperlinks = nullptr;
  DBVersionManager* versions = nullptr;
  DBConfigurationManager* configurations = nullptr;
};

struct DBRequestState {
  // The process-wide state of the request being handled.
  static DBRequestState& current();

  // The current object manager's soup; null when no manager is current.
  ZRSoupInterface* soup() const;
  // Sets the code only while none is set (a callee's code stands).
  void setErrorIfNone(int32_t code) {
    if (db_error_code == 0) db_error_code = code;
  }
  // Back to the state of a fresh process.
  void reset();

  int32_t db_error_code = 0;
  bool write_stop_flag = false;
  uint32_t current_reader_id = 0;
  RString identified_user;
  RString effective_user;
  DBManagers current_managers;
  bool insert_request_flag = false;
  bool keep_version_attributes_flag = false;
  bool delete_version_flag = false;
  bool time_modified_set_flag = false;
};

#endif
