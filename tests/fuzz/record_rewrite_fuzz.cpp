// Texts from other servers as a session rewrites them: records from the
// database or another session server whose "Dest=" and "GDest=" lines are
// mapped to session ids (KVSReader::mapDestToLocal, mapGDestToLocal), and
// the answer text of an overflowing key query (splitOverflowTerm). A
// session reader is built over socket pairs (its database pre-filled with
// the version answer); no request is sent.
//
// The first byte chooses the operation and the mode, the next four the
// server word; the rest is the text. Checked: a rewritten record holds only
// "name=value" lines ending in a line feed, and every key term of a split
// answer begins with "#".
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Dispatch/dispatcher.h"
#include "common/doccache/stub/dcstub.h"
#include "common/fulltext/stub/ftstub.h"
#include "common/utils/zrassert.h"
#include "kit/fuzzkit.h"
#include "server/kvserver/kvdbstub.h"
#include "server/kvserver/kvsquery.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/writer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string le(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

// Every line holds "=" and ends in a line feed.
bool wellFormed(const RString& r) {
  const char* p = r.chars();
  const int n = r.length();
  int pos = 0;
  while (pos < n) {
    const char* nl = static_cast<const char*>(std::memchr(p + pos, '\n', size_t(n - pos)));
    if (nl == nullptr) return false;
    if (std::memchr(p + pos, '=', size_t(nl - (p + pos))) == nullptr) return false;
    pos = int(nl - p) + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  zrfuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const uint32_t server = in.word();
  const std::string text = in.rest();
  const RString input(text.data(), int(text.size()));

  if (choice % 3 == 2) {
    RStringSet keys, others;
    check(splitOverflowTerm(input, keys, others) == others.count());
    for (int32_t k = 0; k < keys.count(); ++k) check(keys[k].length() > 0 && keys[k][0] == '#');
    return 0;
  }

  int client[2], db[2];
  check(socketpair(AF_UNIX, SOCK_STREAM, 0, client) == 0);
  check(socketpair(AF_UNIX, SOCK_STREAM, 0, db) == 0);
  check(write(client[1], "Tl", 2) == 2);
  const std::string dbInput = std::string("Tl") + le(12) + le(740) + le(23);
  check(write(db[1], dbInput.data(), dbInput.size()) == static_cast<ssize_t>(dbInput.size()));

  Dispatcher* loop = new Dispatcher;
  Dispatcher::instance_set(loop);
  verbose_flag = 0;
  {
    WriterPtr writer = new Writer(client[0]);
    if (writer->ok()) {
      KVDBStubPtr stub = new KVDBStub(db[0], nullptr, true);
      FtStubPtr ft = new FtStub("127.0.0.1", 1, false, false);
      SmartPtr<DcStub> dc = new DcStub(RString(""), RString(".dcport"), false, 20, true);
      KVSReader reader(writer->stream(), writer.ptr(), stub.ptr(), ft.ptr(), dc.ptr(), 10,
                       "127.0.0.1", nullptr);
      if (choice & 0x80) reader.oidMap().setDistributed();
      RString record = input;
      if (choice % 3 == 0) {
        reader.mapDestToLocal(server, record);
        // Whether it is rewritten depends on the record as it came in.
        check(input.index("\nDest=0x") < 0 ? record == input : wellFormed(record));
      } else {
        reader.mapGDestToLocal(record);
        check(record == input || wellFormed(record));
      }
    }
  }
  Dispatcher::instance_set(nullptr);
  delete loop;
  close(client[0]);
  close(client[1]);
  close(db[0]);
  close(db[1]);
  return 0;
}
