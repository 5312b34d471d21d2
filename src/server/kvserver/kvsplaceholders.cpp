// The executors not built yet: each answers error 37 through
// KVSReader::r_NotImplemented. Building an executor means defining it in
// its own unit and deleting its line here.
#include "kvsreader.h"

#define KVS_PLACEHOLDER(executor) \
  void KVSReader::executor(KvsRequest* request) { r_NotImplemented(request); }

KVS_PLACEHOLDER(r_SaveConfiguration)
KVS_PLACEHOLDER(r_LoadConfiguration)
KVS_PLACEHOLDER(r_RestoreConfiguration)
