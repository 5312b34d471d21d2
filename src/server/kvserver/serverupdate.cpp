// The remote server pool update: one to-do entry per remote server whose
// dummy objects changed.
#include "serverupdate.h"

#include <cstdio>

#include "common/kestova/recordtext.h"
#include "common/utils/environ.h"
#include "common/utils/strcontainers.h"
#include "common/utils/zrassert.h"
#include "oidmap.h"
#include "remoteserverstub.h"

namespace {

// The server id of a "RemoteID" value: "0x" and 8 hex digits, a blank or
// '_', "0x" and 8 hex digits. False for anything else.
bool remoteServerOf(const RString& value, uint32_t& server) {
  // Twenty-one characters cover two ten-character "0x" fields and the separator between them.
  // Characters past the 21st are not inspected here.
  if (value.length() < 21) return false;
  const char* p = value.chars();
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // Position 10 is the separator after the first field. Positions 11 and 12 open the second field.
  if (p[0] != '0' || p[1] != 'x' || (p[10] != ' ' && p[10] != '_') || p[11] != '0' || p[12] != 'x')
    return false;
  for (int k = 0; k < 8; ++k)
    if (!hex(p[2 + k]) || !hex(p[13 + k])) return false;
  // The id comes from the GlobalOid parse of the whole text. The checks above only vouch for its
  // shape.
  server = GlobalOid(value).server;
  return true;
}

// Joins the set's members with single blanks, in the set's order, for the trace. An empty set
// gives an empty text.
RString setText(const RStringSet& set) {
  RString out;
  for (int32_t k = 0; k < set.count(); ++k) {
    if (k > 0) out += ' ';
    out += set[k];
  }
  return out;
}

}  // namespace

bool SimpleServerUpdate::processDummyObjects(DBStub& db, const ObjIdArray& objects,
                                             bool checkChildren) {
  ObjIdArray found;
  ObjIdArray heldBack;
  for (int32_t k = 0; k < objects.count(); ++k) {
    const ObjectID id = objects[k];
    RString record;
    if (!db.GetObject(id, record)) {
      zr_tracef("SimpleServerUpdate::processDummyObjects - no record for %s",
                id.toString().chars());
      continue;
    }
    RString remoteId;
    uint32_t server = 0;
    // A missing attribute and a malformed value both skip the object, so it adds no server to
    // either list.
    if (!valueOf(record, RString("RemoteID="), remoteId) || !remoteServerOf(remoteId, server)) {
      zr_tracef("SimpleServerUpdate::processDummyObjects - %s has no usable RemoteID",
                id.toString().chars());
      continue;
    }
    // A collection with children puts its server into heldBack, yet the same server is still added
    // to found below. The hold-back takes effect only when the addresses are built.
    if (checkChildren && valueOf(record, RString("DocumentType=")) == "collection") {
      zr_trace("SimpleServerUpdate::processDummyObjects - is collection");
      ObjIdArray children;
      if (db.GetChildren(id, children) && children.count() > 0) {
        zr_tracef("SimpleServerUpdate::processDummyObjects - %s has children",
                  id.toString().chars());
        heldBack.insert(ObjectID(server));
      }
    }
    zr_tracef("SimpleServerUpdate::processDummyObjects - found RemoteID : %s", remoteId.chars());
    found.insert(ObjectID(server));
  }
  if (verbose_flag) {
    RString sids;
    for (int32_t k = 0; k < found.count(); ++k) sids += (k ? " " : "") + found[k].toString();
    zr_tracef("SimpleServerUpdate::processDummyObjects - found sids: %s", sids.chars());
  }
  RStringSet addresses;
  for (int32_t k = 0; k < found.count(); ++k)
    if (!heldBack.contains(found[k])) addresses.insert(dottedAddress(found[k].value()));
  zr_tracef("SimpleServerUpdate::processDummyObjects - mapped sids: %s",
            setText(addresses).chars());
  // The time is read anew for each address, so entries sent later in the loop may carry a later
  // stamp.
  for (int32_t k = 0; k < addresses.count(); ++k) {
    RString now;
    Environ::timeString_now(now);
    const uint32_t encoded = Environ::encodeTimeGMT(now.chars());
    char hex[16];
    // "0x", eight hex digits of a 32-bit value and the terminator take 11 of the 16 bytes.
    std::snprintf(hex, sizeof hex, "0x%08x", encoded);
    zr_tracef("SimpleServerUpdate::processDummyObject - current time: %s", hex);
    const RString command = "server_pool_todo_list_entry send " + addresses[k] + " " + hex;
    zr_tracef("SimpleServerUpdate::processDummyObject - comm: %s", command.chars());
    RString answer;
    // A failed call and an answer other than "successful" are both only traced. The loop goes on
    // with the next address.
    const bool ok = db.Command(command, answer) && answer == "successful";
    zr_tracef("SimpleServerUpdate::processDummyObject - %s: %s", ok ? "successful" : "failed",
              addresses[k].chars());
  }
  // The result does not depend on any command's outcome.
  return true;
}
