// What the move and copy executors (codes 22 and 23, kvsexec_move.cpp and
// kvsexec_movecoll.cpp) share beyond kvsexec.h: the saved-configuration
// clean-up of a dismantled collection and its two text helpers, and the
// pool update of objects that go. The deletion executor (code 37) uses
// the clean-up and the pool update too.
//
// Saved configurations: the database keeps one configuration history per
// root collection; each entry is an object record whose "ZR_Version" value
// is "major.minor". The content of a saved configuration lives in the file
// "<configuration directory>/ZRConfiguration_<8 lower-case hex digits of
// its id>.zrx"; deleting a configuration in the database removes that file
// too. Nothing here owns anything; the file name is built from a number
// only, so no database text ever reaches a path.
#ifndef ZR_SERVER_KVSERVER_KVSEXEC_MOVE_H
#define ZR_SERVER_KVSERVER_KVSEXEC_MOVE_H

#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"
#include "common/server/dbprotocol.h"
#include "common/utils/str.h"

class DBStub;
class KVSReader;
class KvsRequest;

namespace kvsexec {

// "major.minor" with the "." at position 1 or later; each part read as an
// unsigned number whose base comes from its prefix ("0x" hexadecimal, a
// leading "0" octal, else decimal). False (nothing set) without such a ".".
bool parseConfigurationVersion(const RString& text, uint32_t& major, uint32_t& minor);

struct ConfigurationVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t id;  // the entry's "ZR_ConfigurationID" (0 without one)
};

// The versions named by the entries of a configuration history: entry k is
// the next lengths[k] bytes of text; its first "ZR_Version" attribute is
// read with parseConfigurationVersion. Entries without a usable version are
// left out; a length that runs past the text ends the walk.
void configurationVersions(const RString& text, const DbLengths& lengths,
                           std::vector<ConfigurationVersion>& out);

// The ids of an answer holding one "0x" id text a line; empty lines and
// ids that read as 0 are left out.
void idLines(const RString& text, ObjIdArray& out);

// directory + "/ZRConfiguration_" + eight lower-case hex digits + ".zrx".
RString configurationFileName(const RString& directory, uint32_t configurationId);

// Removes the saved-configuration file of the configuration from directory
// (traced); a file that is missing or cannot be removed changes nothing.
void removeConfigurationFile(const RString& directory, uint32_t configurationId);

// Deletes every saved configuration rooted at the collection whose entry
// names a usable version, removing each deleted configuration's file from
// directory. Entries without a version, and deletions that fail, are
// passed over; the number of configurations deleted is returned.
int32_t deleteCollectionConfigurations(DBStub& db, const ObjectID& collection,
                                       const RString& directory);

// Where the lines of a pool update go: each is prefix followed by its text,
// under the Verbose topic when one is given, else as a trace line (standard
// error while the verbose flag is on).
struct PoolTrace {
  const char* topic;  // null: trace line
  const char* prefix;
  void line(const char* text) const;
};

// SimpleServerUpdate::processDummyObjects of the dummies, then the outcome
// line " - entries in ToDo list successful - no update necessary" or
// " - entries in ToDo list not successful"; its result.
bool poolUpdateDummies(DBStub& db, const ObjIdArray& dummies, bool checkChildren,
                       const PoolTrace& trace);

// The pool update before an own real object goes (lines " - its a real
// object", " - is it on surface", " - command : " and " - answer : " around
// each database command): "onSurface <id>"; only when that answers exactly
// "true", "getRemoteSurface <id>", whose answer's ids (one a line) go to
// poolUpdateDummies without the children check.
void poolUpdateRealObject(DBStub& db, uint32_t object, const PoolTrace& trace);

// The procedure of both executors: documents (code 22) or collections
// (code 23) moved, copied or unlinked server group by server group; exactly
// one reply under the request's code.
void moveOrCopy(KVSReader& reader, KvsRequest* request, bool collections);

}  // namespace kvsexec

#endif
