/*
 * Wraps one server connection. The constructor opens the stub and records any connect error, and
 * the accessors fill per-object caches of type info, index names, languages and full-text status
 * on first use, then reuse them. connected_() reads only that stored error, so after a failed
 * connection stat and ftstat are never sent. The built-in types, the system indexes and "en" are
 * still filled in.
 */
#include "api/cplusplus/private/server_private.h"

#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/recordtext.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char kTopic[] = "DEB_FIELDINFO";

}  // namespace

ZR_Server::ZR_Server(const RString& host, int32_t port)
    : stub_(new EditStub(host, port, true, true, false)) {
  // Set before the error check, so the mapping cache is configured even on a failed stub.
  stub_->keepMappedIds(kMappedIds);
  // A nonzero code makes error_ nonempty, which is exactly what connected_() tests.
  int32_t code = stub_->error();
  if (code != 0) {
    zr_trace_num("ZR_Server::connect() failed: ", code);
    error_ = toApiError(make_interface_error(code));
  }
}

const RStringSet& ZR_Server::languages() {
  ZR_VERBOSE(kTopic, "ZR_Server::languages() called");
  getinfos();
  return languages_;
}

const AttributeList& ZR_Server::typeInfo() {
  ZR_VERBOSE(kTopic, "ZR_Server::typeInfo() called");
  getinfos();
  return typeInfo_;
}

const RStringSet& ZR_Server::customIdx() {
  ZR_VERBOSE(kTopic, "ZR_Server::customIdx() called");
  getinfos();
  return customIdx_;
}

const RStringSet& ZR_Server::systemIdx() {
  ZR_VERBOSE(kTopic, "ZR_Server::systemIdx() called");
  getinfos();
  return systemIdx_;
}

void ZR_Server::getinfos() {
  // infosLoaded_ is set only at the end, so every later call returns the cached lists; they are
  // not refreshed for the life of the object.
  if (infosLoaded_) return;
  ZR_VERBOSE(kTopic, "ZR_Server::getinfos() retrieves values");
  typeInfo_.clear();
  languages_.clear();
  customIdx_.clear();
  systemIdx_.clear();

  if (connected_()) {
    RString answer;
    stub_->Command("stat", answer);
    RStringArray indexes;
    // Each entry is the text after "CustomIndex=": "Price:Integer" gives name Price and type
    // Integer, while "Price" alone gives an empty type.
    allValuesOf(answer, "CustomIndex=", indexes);
    for (int32_t i = 0; i < indexes.count(); ++i) {
      int pos = 0;
      RString name, type;
      if (!indexes[i].nextToken(pos, ':', name)) continue;  // no name: no index
      indexes[i].nextToken(pos, ':', type);
      typeInfo_.addEntry(AttributeEntry(name, type));
      customIdx_.insert(name);
    }
  }

  static const char* const kBuiltIn[][2] = {
      {"Title", "LangKeyword"},       {"Keyword", "LangKeyword"}, {"TimeCreated", "Time"},
      {"TimeModified", "Time"},       {"Name", "NameKey"},        {"TimeOpen", "Time"},
      {"TimeExpire", "Time"},         {"Sequence", "Integer"},    {"ZR_Version", "Float"},
      {"ZR_BirthTimeCreated", "Time"}};
  // Added even without a connection, so typeInfo() always holds these entries.
  for (const auto& entry : kBuiltIn) typeInfo_.addEntry(AttributeEntry(entry[0], entry[1]));

  static const char* const kSystemIndexes[] = {"Title",
                                               "Keyword",
                                               "TimeCreated",
                                               "TimeModified",
                                               "Name",
                                               "Author",
                                               "Group",
                                               "ZR_DC_ClassName",
                                               "ZR_DC_InstanceOf",
                                               "ZR_BirthPlaceHint",
                                               "ZR_BirthTimeCreated",
                                               "ZR_BirthPlaceID",
                                               "ROid",
                                               "ZR_LockedObject",
                                               "ZR_Subscriber",
                                               "Hint",
                                               "Host",
                                               "ObjectID",
                                               "RemoteID",
                                               "Repl",
                                               "UGroup",
                                               "UName",
                                               "UServer"};
  for (const char* name : kSystemIndexes) systemIdx_.insert(name);

  languages_.insert("en");
  infosLoaded_ = true;
}

const RString& ZR_Server::ftstat() {
  // Without a connection nothing is sent and ftstatLoaded_ stays false, so each call checks again
  // and returns the empty text.
  if (!ftstatLoaded_ && connected_()) {
    stub_->Command("ftstat", ftstat_);
    ftstatLoaded_ = true;
  }
  return ftstat_;
}
