/*
 * Builds the soup definition that the whole process shares and installs the three records every
 * new database starts with. soupDefinition lists the system indexes in their fixed order, then the
 * configured custom indexes, and maps each field kind to a key type through keyTypeOfKind. Each
 * installer formats a record text stamped with the current time, turns it into a typed record with
 * Base::create and inserts it into soup_ directly.
 */
#include "server/lumastore/dbobjectmanager.h"

#include <pwd.h>
#include <unistd.h>

#include <memory>

#include "common/utils/environ.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

RString now() {
  RString t;
  Environ::timeString_now(t);
  return t;
}

// The login name of the account that runs the server, lower-case ASCII.
RString accountName() {
  const struct passwd* pw = getpwuid(geteuid());
  // When the account has no passwd entry the name is empty.
  RString name(pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "");
  return name.foldToAscii();
}

}  // namespace

DBObjectManager::DBObjectManager(const ZRSoupInterfacePtr& soup) : soup_(soup) {}

DBObjectManager::~DBObjectManager() {}

int32_t DBObjectManager::keyTypeOfKind(int32_t kind) {
  switch (kind) {
    case DBIndexField::kTime:
      return 4;
    case DBIndexField::kObjectRef:
      return 1;
    case DBIndexField::kGOID:
      return 3;
    default:
      // Read at each call, but soupDefinition keeps only the value seen on its first call.
      return DbConst::hashedKeys() ? 6 : 2;
  }
}

ZRSoupDefinitionPtr DBObjectManager::soupDefinition() {
  // Built on the first call and kept in a heap pointer that is never deleted; configuration
  // changes after that first call do not alter it.
  static ZRSoupDefinitionPtr* definition = [] {
    ZRSoupDefinitionPtr d(new ZRSoupDefinition);
    const RStringSet& names = DbConst::systemIndexNames();
    // The outer loop over order numbers emits the names sorted by systemIndexOrder, whatever order
    // the set holds them in.
    for (int32_t order = 0; order < names.count(); ++order) {
      for (int32_t i = 0; i < names.count(); ++i) {
        if (DbConst::systemIndexOrder(names[i]) != order) continue;
        const int32_t kind = DbConst::systemField(names[i])->getType();
        d->addIndex(names[i], order, keyTypeOfKind(kind), DBIndexField::kindName(kind), true,
                    false);
      }
    }
    // Custom indexes are numbered from 0x10000 in configuration order, above the system indexes'
    // numbers.
    int32_t order = 0x10000;
    for (const DbConfiguration::CustomIndex& index : DbConfiguration::instance().customIndexes())
      d->addIndex(index.first, order++, keyTypeOfKind(index.second),
                  DBIndexField::kindName(index.second), false, false);
    return new ZRSoupDefinitionPtr(d);
  }();
  return *definition;
}

bool DBObjectManager::install_(const RString& storedText) {
  // The record starts with an empty ObjectID; its number comes from the soup's insertion.
  const BaseObject record(ObjectID(), storedText, false);
  Base* typed = Base::create(&record);
  const bool ok = soup_->insert(typed);
  // The typed record is deleted whether or not the insertion succeeded.
  delete typed;
  return ok;
}

bool DBObjectManager::installSystemUser() {
  return install_(RString("TType=User\nUName=") + accountName() +
                  "\nGroup=system\nAuthor=system\nTimeCreated=" + now() + "\n");
}

bool DBObjectManager::installRootCollection() {
  return install_(
      RString("TType=LinkDest\nTLinkDest=Collection\nName=rootcollection\nAuthor=system\n"
              "Title=en:Root Collection\nTimeCreated=") +
      now() + "\n");
}

bool DBObjectManager::installSystemGroup() {
  return install_(RString("TType=Group\nUGroup=system\nAuthor=system\nTimeCreated=") + now() +
                  "\n");
}
