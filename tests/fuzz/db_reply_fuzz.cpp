// Replies of the database server, read as a session reads them: a DBStub
// over one end of a socket pair whose other end holds the input (the
// server's negotiation letters, then its replies) and is shut for writing,
// so every wait ends at the latest with the end of the input.
//
// The first byte chooses the operation to start with; the stub then runs
// the operations of the list below in turn, one reply form each, until the
// connection is given up. Checked after every operation: a lost connection
// is state 7 and stays so; a records reply hands over as many ids and
// lengths as its count, ids strictly ascending, no length below 0 and no
// record beyond the text; link lists and id counts agree with their arrays.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/Dispatch/dispatcher.h"
#include "common/Dispatch/rpcbuf.h"
#include "kit/fuzzkit.h"
#include "server/kvserver/dbstub.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

bool ascending(const ObjIdArray& ids) {
  for (int32_t k = 1; k < ids.count(); ++k)
    if (!(ids[k - 1] < ids[k])) return false;
  return true;
}

void checkRecords(int32_t count, const ObjIdArray& ids, const DbLengths& lengths,
                  const RString& text, bool withIds) {
  check(count >= 0 && lengths.count() == count);
  if (withIds) check(ids.count() == count && ascending(ids));
  int64_t total = 0;
  for (int32_t k = 0; k < lengths.count(); ++k) {
    check(lengths[k] >= 0);
    total += lengths[k];
  }
  check(total <= text.length());
}

constexpr int kOperations = 22;

// One operation, one reply form.
void operation(DBStub& db, int k) {
  ObjIdArray ids;
  ids.insert(ObjectID(3u));
  ids.insert(ObjectID(9u));
  DbLengths lengths;
  RString text;
  ObjectID id;
  switch (k) {
    case 0: {
      DbLinkList links;
      check(db.GetLinkBySrc(1u, links) == links.count());
      break;
    }
    case 1:
      db.GetDocByAnchor(1u);
      break;
    case 2:
      db.GetObject(1u, text);
      break;
    case 3:
      db.GetAndLock(1u, text);
      break;
    case 4:
      db.composeHint(1u, text);
      break;
    case 5: {
      const int32_t n = db.GetObjects(0, ids, lengths, text);
      checkRecords(n, ids, lengths, text, true);
      break;
    }
    case 6:
      if (db.deleteObject(1u, ids, lengths, text))
        checkRecords(lengths.count(), ids, lengths, text, true);
      break;
    case 7:
      if (db.revertToVersion(1u, 1, 0, id, ids, lengths, text))
        checkRecords(lengths.count(), ids, lengths, text, true);
      break;
    case 8: {
      int32_t count = 0;
      if (db.retrieveChildren(1u, count, lengths, text))
        checkRecords(count, ids, lengths, text, false);
      break;
    }
    case 9:
      check(db.GetAnchors(1u, ids) == ids.count() && ascending(ids));
      break;
    case 10:
      db.GetChildren(1u, ids);
      check(ascending(ids));
      break;
    case 11:
      db.getVersionHistory(1u, ids);
      check(ascending(ids));
      break;
    case 12:
      db.prepareOpenLinks(1u, 0, ids);
      check(ascending(ids));
      break;
    case 13:
      db.InsDoc(1u, "Type=Document\n", id);
      break;
    case 14:
      db.setUserLock(1u);
      break;
    case 15: {
      ObjectIDVector vector;
      db.chkRepl(1u, ids, vector);
      break;
    }
    case 16: {
      ObjIdArray second;
      check(db.InCollections(ids, second) == ids.count() && ascending(ids));
      break;
    }
    case 17:
      db.GetObjByQuery("Name=x", ids, text);
      check(ascending(ids));
      break;
    case 18:
      db.Identify(0, "user", "", "client", "host");
      break;
    case 19:
      db.Command("stopwrite", text);
      break;
    case 20: {
      const int32_t n = db.GetObjectStats(ids, lengths, text);
      checkRecords(n, ids, lengths, text, true);
      break;
    }
    default: {
      int32_t count = 0;
      if (db.getConfigurationHistory(1u, count, lengths, text))
        checkRecords(count, ids, lengths, text, false);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No input may have more allocated for a length it only claims.
  rpcbuf::setMaxRequestLength(1 << 16);
  zrfuzz::Input in(data, size);
  const int start = in.byte() % kOperations;
  const std::string wire = in.bytes(32 * 1024);  // fits a socket pair's buffer
  int fd[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) return 0;
  if (!wire.empty() &&
      write(fd[1], wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) {
    close(fd[0]);
    close(fd[1]);
    return 0;
  }
  shutdown(fd[1], SHUT_WR);

  Dispatcher* previous = Dispatcher::instance();
  Dispatcher* loop = new Dispatcher;
  Dispatcher::instance_set(loop);
  {
    DBStubPtr db(new DBStub(fd[0], true, 740));
    drain(fd[1]);
    bool lost = db->error() == DBStub::kConnection;
    for (int n = 0; n < 2 * kOperations && !lost; ++n) {
      operation(*db, (start + n) % kOperations);
      drain(fd[1]);
      lost = db->error() == DBStub::kConnection;
    }
    // A stub that has given up its connection fails at once.
    RString record;
    if (lost) check(!db->GetObject(1u, record) && db->error() == DBStub::kConnection);
  }
  Dispatcher::instance_set(previous);
  delete loop;
  close(fd[0]);
  close(fd[1]);
  return 0;
}
