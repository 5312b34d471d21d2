// The database server's configuration entries: what the three
// configuration requests of a session do (insert, delete, history), and
// the meta-information objects that describe each entry.
//
// An entry is a row of the configuration table (DBConfigurationManager:
// root collection, version major.minor, configuration id, meta-information
// object) plus a meta-information object whose record holds "Author=" (the
// identified user of the inserting request), "TimeCreated=" (filled in by
// the meta-information class at insertion) and, for a non-empty comment,
// "ZR_ConfigurationComment=". A collection with entries shows
// "ZR_ArchiveType=Configuration" in its record.
//
// Each operation works on the current request state (dbrequeststate.h:
// the current managers and their soup, the identified user), checks the
// root with the requester's access cache, user and group sets, and answers
// the database error code it also leaves in db_error_code (0 on success):
//   insert   8 no such object, 11 not a collection, the root's checkWrite
//            code, 9 an entry of that version exists or no id is left;
//            transaction type 19 with the root: the meta-information object
//            and the row, both or neither.
//   delete   8 no such object or no entry of that version, 11, the root's
//            checkWrite code; transaction type 20 with the root: the row and
//            the meta-information object, both or neither. Answers the
//            deleted entry's id (the session removes its file).
//   history  8 no such object, 11, the root's checkRead code; no
//            transaction. One record per entry in ascending id:
//              ZR_RootID=0x%08x
//              ZR_ConfigurationID=0x%08x
//              ZR_Version=<major>.<minor>        (decimal)
//              ZR_ConfigurationOwner=<Author>    when not empty
//              ZR_ConfigurationTime=<TimeCreated> when not empty
//              ZR_ConfigurationComment=<comment> when not empty
//              (an empty line)
//            with the byte length of each record; no entries: 0 records.
//
// A comment is one attribute value: its line ends and carriage returns are
// stored as blanks, so that a comment cannot add lines to the record.
#ifndef ZR_SERVER_LUMASTORE_DBCONFIGURATIONENTRIES_H
#define ZR_SERVER_LUMASTORE_DBCONFIGURATIONENTRIES_H

#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "server/lumastore/dbaccesscache.h"
#include "server/lumastore/dbdatabasemanager.h"

// The requesting connection as the access checks see it (references to the
// reader's own values, which outlive the call).
struct DBRequester {
  DBAccessCache& cache;
  uint32_t readerId;
  const RString& user;
  const RStringSet& groupsA;
  const RStringSet& groupsB;
};

// Creates the meta-information object "TType=MetaInfo", "Author=" the
// identified user, then attributeText; its id, 0 when it was not inserted
// (db_error_code says why). Inside the caller's transaction.
ObjectID insertMetaInfo(const DBRequester& who, const RString& attributeText);
// Erases the meta-information object id; false (with the code) when it is
// not one or cannot be erased. Inside the caller's transaction.
bool deleteMetaInfo(ObjectID id);

// "ZR_ConfigurationComment=" + comment + "\n" (line ends as blanks); empty
// for an empty comment. A comment that begins with "ZR_ConfigurationComment="
// (as the API sends it) is taken as that line, without a second prefix.
RString configurationCommentText(const RString& comment);

int32_t insertConfigurationEntry(DBDatabaseManager& database, const DBRequester& who, ObjectID root,
                                 uint32_t major, uint32_t minor, const RString& comment,
                                 uint32_t& cid);
int32_t deleteConfigurationEntry(DBDatabaseManager& database, const DBRequester& who, ObjectID root,
                                 uint32_t major, uint32_t minor, uint32_t& cid);
// lengths: one per record; text: the records back to back.
int32_t configurationHistory(const DBRequester& who, ObjectID root, std::vector<uint32_t>& lengths,
                             RString& text);

#endif
