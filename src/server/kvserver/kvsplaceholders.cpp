// The executors not built yet: each answers error 37 through
// KVSReader::r_NotImplemented. Building an executor means defining it in
// its own unit and deleting its line here.
#include "kvsreader.h"

#define KVS_PLACEHOLDER(executor) \
  void KVSReader::executor(KvsRequest* request) { r_NotImplemented(request); }

KVS_PLACEHOLDER(r_GetText)
KVS_PLACEHOLDER(r_InsDoc)
KVS_PLACEHOLDER(r_InsAnch)
KVS_PLACEHOLDER(r_InsLink)
KVS_PLACEHOLDER(r_InsColl)
KVS_PLACEHOLDER(r_ChangeObject)
KVS_PLACEHOLDER(r_EditText)
KVS_PLACEHOLDER(r_InCollections)
KVS_PLACEHOLDER(r_InCollsCluster)
KVS_PLACEHOLDER(r_DeleteObject)
KVS_PLACEHOLDER(r_GetRemote)
KVS_PLACEHOLDER(r_PipeRemote)
KVS_PLACEHOLDER(r_mapId)
KVS_PLACEHOLDER(r_GetCGI)
KVS_PLACEHOLDER(r_PipeCGI)
KVS_PLACEHOLDER(r_ChangeObject2)
KVS_PLACEHOLDER(r_ChangeVersion)
KVS_PLACEHOLDER(r_EditVersion)
KVS_PLACEHOLDER(r_SaveConfiguration)
KVS_PLACEHOLDER(r_LoadConfiguration)
KVS_PLACEHOLDER(r_RestoreConfiguration)
KVS_PLACEHOLDER(r_ExecuteZRDAP)
