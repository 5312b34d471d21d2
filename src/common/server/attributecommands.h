// ChangeAttr: the change command with which a client changes one object,
// and its sending through a KvStub.
//
// A command is a text of lines, each preceded by a line feed and none at
// its end (the empty text when nothing changes):
//   "add " attribute "=" value   add this value
//   "rem " attribute "=" value   remove exactly this value
// written in this order: the remove list's lines, its "Name" additions, the
// add list's other lines, the remove list's "Name" removals. "Path" lines
// only for objects whose "DocumentType" is "CGI" or "Remote".
//
// Sending: up to protocol 720 the change-object request 27, above it 59, or
// with the version flag 74 (refused by the stub below 728). Requests 27 and
// 74 end a command line at a backslash too, so a command holding one is not
// sent with them (false): its value would be cut and the rest read as a
// further command. A command in which a key or value holds a carriage
// return or a line feed is sent with none (false, error 38, nothing sent):
// the rest of the value would be read as a command of its own. Values
// parsed from record text never hold either; values given as a set may.
//
// Stateless; the stub is the caller's.
#ifndef ZR_COMMON_SERVER_ATTRIBUTECOMMANDS_H
#define ZR_COMMON_SERVER_ATTRIBUTECOMMANDS_H

#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

class ChangeAttr {
 public:
  ChangeAttr() = delete;

  static RString makeCommand(const AttributeList& add, const AttributeList& remove,
                             const RString& current);
  // True on success or when there is nothing to send.
  static bool changeAttributes(KvStub& stub, const AttributeList& add, const AttributeList& remove,
                               const RString& current, bool versionFlag);
  // From the current record text to the new one, without the version flag.
  static bool changeRecord(KvStub& stub, const RString& record, const RString& current);
};

#endif
