// A database directory for the engine's tests: the six tables (native page
// files with their indexes), the object soup, the hierarchy cache with its
// interface, the five managers and a database manager over all of them, as
// the database core puts them together. Everything lives in a temporary
// directory removed at the end.
#ifndef ZR_TESTS_SERVER_LUMASTORE_ENGINEFIXTURE_H
#define ZR_TESTS_SERVER_LUMASTORE_ENGINEFIXTURE_H

#include <sys/stat.h>

#include <memory>
#include <string>

#include "kit/capture.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/dbdatabasemanager.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/zrsoup.h"

namespace enginetest {

// The order matters: index i of native_ and tables_ follows this list, so entries 0 and 1 go to
// the hierarchy manager, 2 and 3 to the hyperlink manager, 4 to versions and 5 to configurations.
const char* const kTableNames[] = {"ZRContainerTable", "ZRDocumentTable", "ZRAnchorTable",
                                   "ZRLinkTable",      "ZRVersionTable",  "ZRConfigurationTable"};

// Builds the whole store in its constructor and tears it down in its destructor; tests use the
// public manager pointers, or reach the tables, the soup and the cache through the accessors.
class Engine {
 public:
  Engine() {
    registerRecordClasses();
    // Every file goes below the temporary path; the tables and the soup are given their data and
    // index subdirectories, each with a trailing slash.
    dir_ = temp_.path();
    mkdir((dir_ + "/tables").c_str(), 0755);
    mkdir((dir_ + "/indexes").c_str(), 0755);
    mkdir((dir_ + "/soups").c_str(), 0755);
    for (int i = 0; i < 6; ++i) {
      native_[i] = new ZRNativeTable(kTableNames[i],
                                     DbConfiguration::instance().getTableDefinition(kTableNames[i]),
                                     (dir_ + "/tables/").c_str(), (dir_ + "/indexes/").c_str());
      // Each table is created empty and then opened with false before an interface wraps it.
      native_[i]->create();
      native_[i]->open(false);
      tables_[i] = new ZRNativeTableInterface(native_[i]);
    }
    soupObject_ = new ZRNativeSoup("ZRObjectSoup", DBObjectManager::soupDefinition(),
                                   (dir_ + "/soups/").c_str(), (dir_ + "/indexes/").c_str());
    soupObject_->create();
    soupObject_->open(false);
    // soup_ is what the object and database managers work through; soupObject_ is kept so the
    // destructor can close the soup.
    soup_ = ZRNativeSoupInterface::forName("ZRObjectSoup", soupObject_);
    // cache_ is held by value in the fixture; the one interface over it is shared by the hierarchy
    // manager and the database manager.
    cacheInterface_ = new DBHierarchyCacheInterface(&cache_);
    objects.reset(new DBObjectManager(soup_));
    hierarchy.reset(new DBHierarchyManager(tables_[0], tables_[1], cacheInterface_));
    hyperlinks.reset(new DBHyperlinkManager(tables_[2], tables_[3]));
    versions.reset(new DBVersionManager(tables_[4]));
    configurations.reset(new DBConfigurationManager(tables_[5]));
    database.reset(new DBDatabaseManager(tables_[0], tables_[1], tables_[2], tables_[3], tables_[4],
                                         tables_[5], soup_, cacheInterface_));
  }
  ~Engine() {
    // The managers are released first, the database manager before the rest, and only then are the
    // six tables and the soup closed, so no manager outlives the storage it was built on.
    database.reset();
    objects.reset();
    hierarchy.reset();
    hyperlinks.reset();
    versions.reset();
    configurations.reset();
    for (ZRNativeTablePtr& t : native_) t->close(false);
    soupObject_->close();
  }

  const std::string& dir() const { return dir_; }
  // i indexes the kTableNames order, 0 to 5.
  ZRNativeTablePtr& native(int i) { return native_[i]; }
  const ZRTableInterfacePtr& table(int i) const { return tables_[i]; }
  const ZRSoupInterfacePtr& soup() const { return soup_; }
  DBHierarchyCache& cache() { return cache_; }

  std::unique_ptr<DBObjectManager> objects;
  std::unique_ptr<DBHierarchyManager> hierarchy;
  std::unique_ptr<DBHyperlinkManager> hyperlinks;
  std::unique_ptr<DBVersionManager> versions;
  std::unique_ptr<DBConfigurationManager> configurations;
  std::unique_ptr<DBDatabaseManager> database;

 private:
  zrtest::TempDir temp_;
  std::string dir_;
  ZRNativeTablePtr native_[6];
  ZRTableInterfacePtr tables_[6];
  ZRNativeSoupPtr soupObject_;
  ZRSoupInterfacePtr soup_;
  DBHierarchyCache cache_;
  DBHierarchyCacheInterfacePtr cacheInterface_;
};

}  // namespace enginetest

#endif
