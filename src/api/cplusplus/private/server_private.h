// ZR_Server: one API connection's server. It opens the client stub (an
// EditStub with binary encoding, distributed mode on by default and
// compression off by default; the local ids of up to kMappedIds global ids
// kept, KvStub::keepMappedIds), keeps the error of a failed connection, and
// fetches and caches what the server tells about its attributes: the type
// table that object arrays sort by, the custom and system index names and
// the language list, and the full-text server's status text.
//
// Ownership: the stub is held by a counted reference and lives as long as
// its last holder. A failed connection keeps the stub (it reports its code)
// and stores make_interface_error of that code in error(); nothing is sent
// over it afterwards.
//
// getinfos() runs once per object, on the first call of a list accessor:
// over a working connection it sends the command "stat" and takes every
// "CustomIndex=name:type" line of the answer (the name is the first
// ":"-separated token, the type the next one or empty) into the type table
// and the custom index names. Then, connected or not, the built-in types
// (Title and Keyword LangKeyword, Sequence Integer, ZR_Version Float, Name
// NameKey, the time attributes Time) join the table, a custom index of the
// same name keeping both types; the 23 system index names are set and the
// language list holds "en". ftstat() sends "ftstat" on its first call over a
// working connection and keeps the answer; it is empty otherwise.
//
// Debug lines go to the verbose log under "DEB_FIELDINFO".
#ifndef ZR_API_CPLUSPLUS_PRIVATE_SERVER_PRIVATE_H
#define ZR_API_CPLUSPLUS_PRIVATE_SERVER_PRIVATE_H

#include <cstdint>

#include "api/cplusplus/public/zr_api_error.h"
#include "common/server/attributelist.h"
#include "common/server/editstub.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// Global ids whose local ids a connection keeps: a program that names the
// same objects again asks once.
const int32_t kMappedIds = 4096;

class ZR_Server {
 public:
  // Connects at once (see above).
  ZR_Server(const RString& host, int32_t port);
  ZR_Server(const ZR_Server&) = delete;
  ZR_Server& operator=(const ZR_Server&) = delete;

  const EditStubPtr& stub() const { return stub_; }
  // Empty when the connection succeeded.
  const ZR_API_Error& error() const { return error_; }

  // The cached lists; each fetches them first (getinfos).
  const RStringSet& languages();
  const AttributeList& typeInfo();
  const RStringSet& customIdx();
  const RStringSet& systemIdx();
  void getinfos();
  // The full-text status text, fetched once over a working connection.
  const RString& ftstat();

 private:
  bool connected_() const { return error_.count() == 0; }

  EditStubPtr stub_;
  ZR_API_Error error_;
  bool infosLoaded_ = false;
  RStringSet languages_;
  AttributeList typeInfo_;
  RStringSet customIdx_;
  RStringSet systemIdx_;
  bool ftstatLoaded_ = false;
  RString ftstat_;
};

#endif
