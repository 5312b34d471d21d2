// The handler table of the database server's requests.
//
// Every request a session sends is decoded by the protocol's own table
// (common/server/dbprotocol.h) before its handler runs, so a handler sees
// well-formed arguments only; a request whose arguments are malformed gets
// the failure reply of its form with error 23 and never reaches a handler.
// A handler fills the reply of its code's form and answers:
//   kOk       the reply is sent as filled;
//   kFailed   the failure reply of the form is sent instead, carrying the
//             reply's error, else the request's database error code, else
//             511 (so a failure never goes out as error 0);
//   kNoReply  nothing is sent (one-way requests).
// Each group of handlers lives in its own unit and registers itself through
// its register function below; DbHandlers::instance() calls them all once.
// A code without a handler answers the failure reply with error 23.
#ifndef ZR_SERVER_LUMASTORE_FRONT_DBHANDLERS_H
#define ZR_SERVER_LUMASTORE_FRONT_DBHANDLERS_H

#include <cstdint>

#include "common/server/dbprotocol.h"

class ServReader;

enum class DbOutcome { kOk, kFailed, kNoReply };

typedef DbOutcome (*DbHandler)(ServReader& reader, const DbRequest& request, DbReply& reply);

class DbHandlers {
 public:
  static const DbHandlers& instance();

  void set(int32_t code, DbHandler handler);
  // Null when the code has no handler (or lies outside 0..88).
  DbHandler get(int32_t code) const;

 private:
  DbHandlers();
  DbHandler table_[DbCode::kCount];
};

// The groups of handlers.
void registerSessionHandlers(DbHandlers& table);        // 22, 23 (servreader.cpp)
void registerCommandHandlers(DbHandlers& table);        // 24, 11 (servcommands.cpp)
void registerReadingHandlers(DbHandlers& table);        // servread.cpp
void registerChangingHandlers(DbHandlers& table);       // servchange.cpp
void registerVersionHandlers(DbHandlers& table);        // servversion.cpp
void registerConfigurationHandlers(DbHandlers& table);  // servconfig.cpp

#endif
