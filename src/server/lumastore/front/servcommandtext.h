// The text of a COMMAND request (code 24), split into the command and its
// operands before anything acts on it. Nothing of the text reaches a query
// or a record unless it has the form given here.
//
//   "stopwrite" "contwrite" "sync" "beginBackup" "stat" "who l"   no operands
//   "message ALL " text            text: the rest, as sent
//   "message " id " " text         id: a reader id, decimal (1..2^32-1)
//   "onSurface " oid, "getRemoteSurface " oid
//                                  oid: "0x" and exactly 8 hexadecimal digits
//   "server_pool_todo_list_entry send " address " " time
//                                  address: a dotted IPv4 address (as
//                                  inet_pton reads it); time: as oid
// A text that starts like one of the forms with operands but does not fit
// is kSyntax; any other text is kUnknown.
#ifndef ZR_SERVER_LUMASTORE_FRONT_SERVCOMMANDTEXT_H
#define ZR_SERVER_LUMASTORE_FRONT_SERVCOMMANDTEXT_H

#include <cstdint>

#include "common/utils/str.h"

struct ServCommand {
  enum Kind {
    kUnknown,
    kSyntax,
    kStopWrite,
    kContWrite,
    kSync,
    kBeginBackup,
    kStat,
    kWho,
    kMessageAll,
    kMessage,
    kOnSurface,
    kRemoteSurface,
    kPoolEntry
  };
  ServCommand() : kind(kUnknown), number(0) {}
  Kind kind;
  uint32_t number;  // reader id (kMessage), object id, or the time (kPoolEntry)
  RString address;  // kPoolEntry
  RString text;     // the message text
};

void parseServCommand(const RString& text, ServCommand& out);

#endif
