// What the tests know of the database protocol's reply forms, written out
// apart from the protocol table so that the tests check the table: which
// forms carry an error field (their failure reply is that field).
#ifndef ZR_TESTS_KIT_DBFORMS_H
#define ZR_TESTS_KIT_DBFORMS_H

#include "common/server/dbprotocol.h"

namespace zrtest {

inline bool hasErrorField(DbForm f) {
  switch (f) {
    case DbForm::kLinks:
    case DbForm::kId:
    case DbForm::kRecords:
    case DbForm::kIds:
    case DbForm::kIdArray:
    case DbForm::kQuery:
    case DbForm::kIdentify:
    case DbForm::kCommand:
    case DbForm::kMessage:
      return false;
    default:
      return true;
  }
}

}  // namespace zrtest

#endif
