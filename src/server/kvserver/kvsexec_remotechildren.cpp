// The remote-children executor (40): the children of a remote collection
// (one whose members live in an outside source the document cache server
// reaches), as a list of records: the error, their number, one length each
// and, when there are any, their text one after the other.
//
// The own document cache server answers, unless the session is in
// distributed mode and the record names another session server, by its
// "GOid=" line or else by its "ServId=" line: then that server is asked.
#include <cstdio>
#include <vector>

#include "common/errorhandler/dcerror.h"
#include "common/kestova/recordtext.h"
#include "common/utils/strcontainers.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

namespace {

void trace(const char* text) {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::r_GetRemoteChildren():%s\n", text);
}

}  // namespace

void KVSReader::r_GetRemoteChildren(KvsRequest* q) {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::r_GetRemoteChildren()\n");
  logEvent("TGRC");
  const uint32_t ref = q->clientRequestNumber;
  const RString& record = q->text1;
  const RString& arguments = q->text2;
  if (breakFlag()) {
    trace(" USR_BREAK");
    writer()->sendHdrErrIntsText(ref, 40, 36, 0, nullptr, RString());
    return;
  }
  if (record.length() == 0) {
    if (verbose_flag) std::fprintf(stderr, "Error:\tNODATA\n");
    writer()->sendHdrErrIntsText(ref, 40, 5, 0, nullptr, RString());
    return;
  }

  const uint32_t server = servingServer(oidMap(), record);
  if (server != 0) {
    if (verbose_flag) std::fprintf(stderr, "Error:\tremote\n");
    RemoteServerStub* stub = getRemoteStub(server);
    if (!stub) {
      writer()->sendHdrErrIntsText(ref, 40, 34, 0, nullptr, RString());
      return;
    }
    RStringArray records;
    int32_t err = 0;
    if (!stub->getRemoteChildren(record, arguments, records)) {
      err = stub->error() != 0 ? stub->error() : 8;
      if (verbose_flag) std::fprintf(stderr, "Error:\t%d\n", static_cast<int>(err));
    } else if (verbose_flag) {
      std::fprintf(stderr, "Error:\tOK\n");
    }
    std::vector<int32_t> lengths;
    RString text;
    for (int32_t k = 0; k < records.count(); ++k) {
      lengths.push_back(records[k].length());
      text += records[k];
    }
    writer()->sendHdrErrIntsText(ref, 40, err, static_cast<int32_t>(lengths.size()), lengths.data(),
                                 text);
    return;
  }

  trace("call dcStub");
  DcObjects children;
  const DcError e = dcStub_->getRemoteChildren(children, record, arguments);
  if (verbose_flag)
    std::fprintf(stderr, "KVSReader::r_GetRemoteChildren():received dcStub: %d\n",
                 static_cast<int>(children.count()));
  int32_t err = e.ok() ? 0 : e.value();
  // A listing too large to hand on is a failure, never an empty success.
  if (err == 0 && children.failed()) err = DcError(DcErrorBase::kTooMuchData).value();
  if (err != 0 && children.count() == 0) {
    writer()->sendHdrErrIntsText(ref, 40, err, 0, nullptr, RString());
    return;
  }
  writer()->sendHdrErrIntsText(ref, 40, err, children.count(), children.lengths(), children.text());
}
