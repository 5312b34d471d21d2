// DbConfiguration: the database server's configuration, read from the
// LUMASTORE section of the suite configuration file (.db.contr.rc in the
// home directory), with the table and soup definitions it implies.
//
// Custom indexes come from "LUMASTORE::CUSTOMINDEX": blank-separated words
// "Attribute:Kind", Kind one of Keyword, LangKeyword, NameKey, Time, Hint,
// ObjectRef, DB_GOID (any case; a word without ":" is a Keyword index), for
// example "CUSTOMINDEX = Department:NameKey TimeOpen:Time Price:Keyword".
// A word whose attribute is a system index, a reserved or an invalid name,
// or whose kind is unknown, is skipped with a "WARNING:" line. The rest are
// registered in DbConst's user index fields, in file order, when the
// configuration is loaded.
//
// getTableDefinition answers the managers' definitions of the six tables
// ("ZRContainerTable", "ZRDocumentTable", "ZRAnchorTable", "ZRLinkTable",
// "ZRVersionTable", "ZRConfigurationTable"), getSoupDefinition the object
// manager's soup definition for "ZRObjectSoup"; null for other names. One
// process-wide instance; one thread.
#ifndef ZR_SERVER_LUMASTORE_DBCONFIGURATION_H
#define ZR_SERVER_LUMASTORE_DBCONFIGURATION_H

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/db.contr.rc/configregistry.h"
#include "common/utils/str.h"
#include "server/lumastore/storage/zrsoupdef.h"
#include "server/lumastore/storage/zrtable.h"

class DbConfiguration {
 public:
  // A custom index: attribute name and index field kind (1..7).
  typedef std::pair<RString, int32_t> CustomIndex;

  static DbConfiguration& instance();

  // Reads the configuration file (empty path: $HOME/.db.contr.rc) and
  // registers its custom indexes. A missing file leaves every setting at
  // its default; false then.
  bool load(const RString& path = RString());

  // The value of LUMASTORE::key from the file, else the default.
  RString value(const RString& key) const;
  const ZRConfigurationRegistry& registry() const { return registry_; }

  // The custom indexes registered, in file order.
  const std::vector<CustomIndex>& customIndexes() const { return custom_; }
  // Parses a CUSTOMINDEX value; the words that pass go to out, the others
  // give a warning line.
  static void parseCustomIndexes(const RString& value, std::vector<CustomIndex>& out);

  ZRTableDefinitionPtr getTableDefinition(const RString& table);
  ZRSoupDefinitionPtr getSoupDefinition(const RString& soup);

 private:
  DbConfiguration();

  ZRConfigurationRegistry registry_;
  std::vector<CustomIndex> custom_;
  std::map<RString, ZRTableDefinitionPtr> tables_;
};

#endif
