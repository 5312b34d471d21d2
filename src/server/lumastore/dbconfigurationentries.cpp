/*
 * Carries out the insert, delete and history requests on configuration entries. Each request
 * clears db_error_code, fails on a missing configuration manager, checks that the root is a
 * collection the requester may write (insert, delete) or read (history), and only then touches the
 * configuration table. Insert and delete run inside one transaction keyed by the root, so the
 * table row and the meta-information object change together or the transaction is aborted; every
 * exit goes through answer, so the returned code and db_error_code always agree.
 */
#include "server/lumastore/dbconfigurationentries.h"

#include <cstdio>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/metainfobase.h"
#include "server/lumastore/storage/baseobject.h"

namespace {

const int32_t kInsertConfigurationTransaction = 19;
const int32_t kDeleteConfigurationTransaction = 20;

const int32_t kNotFound = 8;
const int32_t kRefused = 9;
const int32_t kNotACollection = 11;

// Sets the request's code and answers it.
int32_t answer(int32_t code) {
  DBRequestState::current().db_error_code = code;
  return code;
}

// The root collection: 0 with it in root, else 8 or 11.
int32_t rootCollection(ObjectID id, DBObjectPtr& root) {
  // A missing object answers 8 before the collection test; an object that is not a collection
  // answers 11.
  if (!DBObjectPtr::Get(root, id)) return kNotFound;
  if (!root->isCollection()) return kNotACollection;
  return 0;
}

// The request's code after a failed step, 10 when the step set none.
int32_t failure() {
  const int32_t code = DBRequestState::current().db_error_code;
  return code != 0 ? code : 10;
}

}  // namespace

RString configurationCommentText(const RString& comment) {
  if (comment.length() == 0) return RString();
  static const char kPrefix[] = "ZR_ConfigurationComment=";
  RString value(comment);
  // Line breaks become blanks, for example "a\nb" gives "ZR_ConfigurationComment=a b\n".
  value.replaceChar('\n', ' ');
  value.replaceChar('\r', ' ');
  // The API sends the comment as the attribute line already: no second
  // prefix.
  RString text(value.startsWith(kPrefix) ? "" : kPrefix);
  text += value;
  text += '\n';
  return text;
}

ObjectID insertMetaInfo(const DBRequester& who, const RString& attributeText) {
  RString text("TType=MetaInfo\nAuthor=");
  text += DBRequestState::current().identified_user;
  text += '\n';
  text += attributeText;
  DBObjectPtr object;
  // The new object gets an empty id and is created with the requester's access values; a failed
  // creation answers id 0 and leaves the reason in db_error_code.
  if (!DBObjectPtr::CreateNew(object, BaseObject(ObjectID(), text, false), RString(), who.cache,
                              who.readerId, who.user, who.groupsA, who.groupsB))
    return ObjectID();
  // An object that exists but is not active also counts as not inserted.
  return object->GetActive() ? object->objectId() : ObjectID();
}

bool deleteMetaInfo(ObjectID id) {
  DBMetaInfoPtr object;
  if (!DBMetaInfoPtr::Get(object, id)) return false;
  return object->Erase();
}

int32_t insertConfigurationEntry(DBDatabaseManager& database, const DBRequester& who, ObjectID root,
                                 uint32_t major, uint32_t minor, const RString& comment,
                                 uint32_t& cid) {
  DBRequestState& request = DBRequestState::current();
  // Cleared first, so failure() sees only codes set by this request's own steps.
  request.db_error_code = 0;
  DBConfigurationManager* configurations = request.current_managers.configurations;
  ZR_ASSERT(configurations != nullptr, "insertConfigurationEntry: no configuration manager",
            "src/server/lumastore/dbconfigurationentries");
  DBObjectPtr collection;
  if (const int32_t code = rootCollection(root, collection)) return answer(code);
  if (!collection->checkWrite(who.cache, who.readerId, who.user, who.groupsA, who.groupsB))
    return answer(failure());
  DBConfigurationEntry existing;
  // An existing version is refused with 9 before any transaction is opened.
  if (configurations->getConfiguration(root, major, minor, existing)) return answer(kRefused);

  database.beginTransaction_oid(kInsertConfigurationTransaction, root);
  const ObjectID metaInfo = insertMetaInfo(who, configurationCommentText(comment));
  if (metaInfo == ObjectID()) {
    // The step's code is taken before the abort and set again by answer.
    const int32_t code = failure();
    database.abortTransaction();
    return answer(code);
  }
  uint32_t newCid = 0;
  if (!configurations->insertConfiguration(root, major, minor, metaInfo, newCid)) {
    database.abortTransaction();
    return answer(kRefused);
  }
  database.commitTransaction();
  // cid is written only after the commit, so on any failure the caller's value is left as it was.
  cid = newCid;
  return answer(0);
}

int32_t deleteConfigurationEntry(DBDatabaseManager& database, const DBRequester& who, ObjectID root,
                                 uint32_t major, uint32_t minor, uint32_t& cid) {
  DBRequestState& request = DBRequestState::current();
  request.db_error_code = 0;
  DBConfigurationManager* configurations = request.current_managers.configurations;
  ZR_ASSERT(configurations != nullptr, "deleteConfigurationEntry: no configuration manager",
            "src/server/lumastore/dbconfigurationentries");
  DBObjectPtr collection;
  if (const int32_t code = rootCollection(root, collection)) return answer(code);
  if (!collection->checkWrite(who.cache, who.readerId, who.user, who.groupsA, who.groupsB))
    return answer(failure());
  DBConfigurationEntry entry;
  // The entry is read before the row is removed, so its id and meta-information object are still
  // known afterwards.
  if (!configurations->getConfiguration(root, major, minor, entry)) return answer(kNotFound);

  database.beginTransaction_oid(kDeleteConfigurationTransaction, root);
  if (!configurations->removeConfiguration(root, major, minor)) {
    database.abortTransaction();
    return answer(kNotFound);
  }
  // An entry whose meta-information object is already gone (or was never
  // one) can still be deleted; an object that stays would be left behind.
  DBMetaInfoPtr meta;
  const bool present = entry.metaInfo != ObjectID() && DBMetaInfoPtr::Get(meta, entry.metaInfo);
  // The handle from the presence test is dropped before deleteMetaInfo fetches the object again to
  // erase it.
  meta.reset();
  if (present && !deleteMetaInfo(entry.metaInfo)) {
    const int32_t code = failure();
    database.abortTransaction();
    return answer(code);
  }
  // Clears any code left by the lookup or the erase, so that a commit answers 0.
  request.db_error_code = 0;
  database.commitTransaction();
  cid = entry.cid;
  return answer(0);
}

int32_t configurationHistory(const DBRequester& who, ObjectID root, std::vector<uint32_t>& lengths,
                             RString& text) {
  lengths.clear();
  text = RString();
  DBRequestState& request = DBRequestState::current();
  request.db_error_code = 0;
  DBConfigurationManager* configurations = request.current_managers.configurations;
  ZR_ASSERT(configurations != nullptr, "configurationHistory: no configuration manager",
            "src/server/lumastore/dbconfigurationentries");
  DBObjectPtr collection;
  if (const int32_t code = rootCollection(root, collection)) return answer(code);
  if (!collection->checkRead(who.cache, who.user, who.groupsA, who.groupsB, false))
    return answer(failure());

  std::vector<DBConfigurationEntry> entries;
  configurations->getConfigurations(root, entries);
  for (const DBConfigurationEntry& e : entries) {
    char head[128];
    // Root and id are printed as eight hex digits, for example root 0x2a, id 3, version 1.2 gives
    // "ZR_RootID=0x0000002a\nZR_ConfigurationID=0x00000003\nZR_Version=1.2\n", which is at most 84
    // bytes, well within the buffer.
    std::snprintf(head, sizeof head,
                  "ZR_RootID=0x%08x\nZR_ConfigurationID=0x%08x\nZR_Version=%u.%u\n", root.value(),
                  e.cid, e.major, e.minor);
    RString record(head);
    DBMetaInfoPtr meta;
    if (e.metaInfo != ObjectID() && DBMetaInfoPtr::Get(meta, e.metaInfo)) {
      // A record that is not MetaInfoBase gives no owner or time line, but its comment is still
      // read.
      const MetaInfoBase* info = dynamic_cast<const MetaInfoBase*>(meta->record());
      if (info != nullptr) {
        if (info->author().length() > 0) {
          record += "ZR_ConfigurationOwner=";
          record += info->author();
          record += '\n';
        }
        if (info->timeCreated().length() > 0) {
          record += "ZR_ConfigurationTime=";
          record += info->timeCreated();
          record += '\n';
        }
      }
      const RString comment = valueOf(meta->record()->pers(), RString("ZR_ConfigurationComment="));
      if (comment.length() > 0) {
        record += "ZR_ConfigurationComment=";
        record += comment;
        record += '\n';
      }
    }
    record += '\n';
    // Each length counts the closing empty line, so the lengths add up to the length of text.
    lengths.push_back(static_cast<uint32_t>(record.length()));
    text += record;
  }
  // A missing meta-information object leaves its entry's record short; the
  // history itself is answered.
  return answer(0);
}
