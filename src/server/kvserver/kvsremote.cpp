// The session's cache of stubs to other session servers, and the root
// record that stands for another server's root collection.
#include <cstdio>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "kvsreader.h"
#include "remoteserverstub.h"

namespace {

// The password a remote stub identifies with: the session's, unless it is
// empty (the stub would ask on a terminal) or an identification text that
// carries a trusted value ("AuthType=setuid..." or "AuthType=trusted...").
RString remotePassword(const RString& password) {
  if (password.length() == 0 || password.startsWith(RString("AuthType=")))
    return RString(KvStub::kNoPassword);
  return password;
}

}  // namespace

RemoteServerStub* KVSReader::getRemoteStub(uint32_t serverAddress) {
  for (IntrusiveListNode* n = remoteServers_.first(); n; n = remoteServers_.next(n)) {
    ServerNode* node = static_cast<ServerNode*>(n);
    if (node->address != serverAddress) continue;
    if (n != remoteServers_.first()) {
      remoteServers_.remove(n);
      remoteServers_.prepend(n);
    }
    return node->stub;
  }
  // Make room: idle stubs go, least recently used first; busy ones stay.
  IntrusiveListNode* n = remoteServers_.last();
  while (remoteServers_.count() >= remoteServerLimit_ && n != nullptr) {
    IntrusiveListNode* before = remoteServers_.prev(n);
    ServerNode* node = static_cast<ServerNode*>(n);
    if (node->stub->pendingCount() == 0) {
      remoteServers_.remove(n);
      delete node;
    }
    n = before;
  }
  if (remoteServers_.count() >= remoteServerLimit_) {
    zr_tracef("KVSReader::getRemoteStub: no room for 0x%08x", serverAddress);
    return nullptr;
  }

  const RString text = dottedAddress(serverAddress);
  remoteWatch_.sample();
  RemoteServerStub* stub = new RemoteServerStub(text, RemoteServerStub::kSessionServerPort);
  remoteWatch_.lapElapsed();
  if (stub->error() != 0) {
    zr_tracef("KVSReader::getRemoteStub: %s: error %d", text.chars(), int(stub->error()));
    delete stub;
    return nullptr;
  }
  // The answer is not looked at: the remote server serves the identity it
  // accepted.
  stub->Identify(userName, remotePassword(password), identifyFlag != 0);
  remoteServers_.prepend(new ServerNode(serverAddress, stub));
  return stub;
}

void KVSReader::clearRemoteServers() { remoteServers_.clear(); }

void KVSReader::evictLostRemoteServers() {
  IntrusiveListNode* n = remoteServers_.first();
  while (n != nullptr) {
    IntrusiveListNode* next = remoteServers_.next(n);
    ServerNode* node = static_cast<ServerNode*>(n);
    if (node->stub->timedOut() && node->stub->pendingCount() == 0) {
      remoteServers_.remove(n);
      delete node;
    }
    n = next;
  }
}

int32_t KVSReader::remoteRootRecord(uint32_t serverAddress, RString& record) {
  const RString address = dottedAddress(serverAddress);
  ObjIdArray ids;
  RString answer;
  dbStub()->GetObjByQuery("UServer=" + address, ids, answer);
  if (ids.count() == 0) return 8;
  RString local;
  if (!GetObject(ids[0], local)) return 8;
  RString title;
  if (!valueOf(local, RString("SString="), title)) return 8;
  record = "ObjectID=0x00000000\nType=Document\nDocumentType=collection\nTitle=en:" + title +
           "\nName=" + address + "\n";
  RString count;
  if (valueOf(local, RString("DocCount="), count)) record += "Subdocs=" + count + "\n";
  return 0;
}
