/*
 * Reads the LUMASTORE settings through a configuration registry and turns its CUSTOMINDEX value
 * into user index fields. load parses the value, skips names DbConst already holds, and records
 * the rest in custom_. The six table definitions are fetched from their managers on first request
 * and kept in tables_, so each is built at most once per process.
 */
#include "server/lumastore/dbconfiguration.h"

#include <cstdlib>
#include <iostream>

#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

const char kSection[] = "LUMASTORE";

}  // namespace

DbConfiguration::DbConfiguration() {}

DbConfiguration& DbConfiguration::instance() {
  // Created on the first call and never deleted.
  static DbConfiguration* configuration = new DbConfiguration;
  return *configuration;
}

bool DbConfiguration::load(const RString& path) {
  RString file = path;
  if (file.length() == 0) {
    const char* home = std::getenv("HOME");
    // With HOME unset, the path becomes "/.db.contr.rc".
    file = RString(home != nullptr ? home : "") + "/.db.contr.rc";
  }
  const bool ok = registry_.load(file, false, true);
  std::vector<CustomIndex> parsed;
  parseCustomIndexes(value("CUSTOMINDEX"), parsed);
  for (const CustomIndex& index : parsed) {
    // An index already among DbConst's user fields is not added again, so loading twice registers
    // nothing new.
    if (DbConst::userIndexFields().hasField(index.first)) continue;
    DbConst::userIndexFields().add(index.first, DBIndexField::create(index.second, index.first));
    DbConst::customIndexNames().insert(index.first);
    custom_.push_back(index);
  }
  return ok;
}

RString DbConfiguration::value(const RString& key) const {
  // Settings outside the LUMASTORE section are not seen; an absent key gives an empty string.
  return registry_.getValue(kSection, key, RString());
}

void DbConfiguration::parseCustomIndexes(const RString& value, std::vector<CustomIndex>& out) {
  DelimiterSet blanks;
  int pos = 0;
  RString word;
  while (value.nextToken(pos, " \t", blanks, word)) {
    RString name = word;
    RString kindName("Keyword");
    const int colon = word.index(':');
    if (colon >= 0) {
      name = colon > 0 ? word.substr(0, colon - 1) : RString();
      kindName = word.substrFrom(colon + 1);
    }
    const int32_t kind = DBIndexField::kindOfName(kindName);
    // A kind name that kindOfName does not know gives 0, and that word is dropped.
    if (kind == 0) {
      std::cerr << "WARNING: Unknown kind of custom index ignored: " << word.chars() << std::endl;
      continue;
    }
    if (!DBIndexInterface::isValidName(name) || DbConst::systemIndexOrder(name) >= 0 ||
        DbConst::reservedNames().contains(name)) {
      std::cerr << "WARNING: Invalid name of custom index ignored: " << word.chars() << std::endl;
      continue;
    }
    bool known = false;
    // A repeated name keeps its first kind: "Price Price:Time" gives one Keyword index named
    // Price.
    for (const CustomIndex& index : out) known = known || index.first == name;
    if (!known) out.push_back(CustomIndex(name, kind));
  }
}

ZRTableDefinitionPtr DbConfiguration::getTableDefinition(const RString& table) {
  std::map<RString, ZRTableDefinitionPtr>::iterator it = tables_.find(table);
  if (it != tables_.end()) return it->second;
  ZRTableDefinitionPtr d;
  if (table == "ZRContainerTable") {
    d = DBHierarchyManager::containerTableDefinition();
  } else if (table == "ZRDocumentTable") {
    d = DBHierarchyManager::documentTableDefinition();
  } else if (table == "ZRAnchorTable") {
    d = DBHyperlinkManager::anchorTableDefinition();
  } else if (table == "ZRLinkTable") {
    d = DBHyperlinkManager::linkTableDefinition();
  } else if (table == "ZRVersionTable") {
    d = DBVersionManager::versionTableDefinition();
  } else if (table == "ZRConfigurationTable") {
    d = DBConfigurationManager::configurationTableDefinition();
  } else {
    // An unknown table name is not cached and answers a null pointer each time.
    return ZRTableDefinitionPtr();
  }
  tables_[table] = d;
  return d;
}

ZRSoupDefinitionPtr DbConfiguration::getSoupDefinition(const RString& soup) {
  return soup == "ZRObjectSoup" ? DBObjectManager::soupDefinition() : ZRSoupDefinitionPtr();
}
