// The command executor (26): a line of text for administration and status.
//
// The session answers "dcstat", "ftstat", "kvstat", "DCSfreeze", "DCSthaw"
// and "newserver" itself; every other text goes to the database server,
// which decides what the session's user may run there. Freezing and thawing
// the document cache and registering server addresses change the state of
// the whole server, so they run only for a session identified as a system
// user; any other session gets "Error: access denied". The status commands
// stay open to every client.
//
// "newserver <address>" makes the empty file NewServerAddrs/<address>
// (relative to the working directory; directory mode 0755, file mode 0664,
// an existing file emptied). The address word ends at a blank or a "/", so
// it never leaves that directory; "." and ".." make nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/cplusplus/public/zr_api.h"
#include "common/errorhandler/errortexts.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"

using namespace kvsexec;

namespace {

// The built-in administrator identity: "version" from it is answered here.
const char kAdministratorIdentity[] = "zradmin@127.0.0.1";
const char kNewServerDirectory[] = "NewServerAddrs";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The word starting at or after pos (blanks skipped) that ends at a blank
// or, with slash, at a "/"; pos moves behind it. Empty when there is none.
RString nextWord(const RString& text, int32_t& pos, bool slash) {
  const char* p = text.chars();
  const int32_t n = text.length();
  while (pos < n && isBlank(p[pos])) ++pos;
  const int32_t start = pos;
  while (pos < n && !isBlank(p[pos]) && !(slash && p[pos] == '/')) ++pos;
  return RString(p + start, pos - start);
}

RString hexWord(int32_t value) { return idText(static_cast<uint32_t>(value)); }

// Registers a new server address as an empty file; failures are not reported.
void registerServer(const RString& word) {
  if (word.length() == 0 || word == "." || word == "..") return;
  if (::mkdir(kNewServerDirectory, 0755) != 0 && errno != EEXIST) {
    zr_tracef("KVSReader::r_Command(): cannot make %s: %s", kNewServerDirectory,
              std::strerror(errno));
    return;
  }
  const RString path = RString(kNewServerDirectory) + "/" + word;
  // O_NOFOLLOW: a link planted in the directory is never followed.
  const int fd = ::open(path.chars(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0664);
  if (fd < 0) {
    zr_tracef("KVSReader::r_Command(): cannot make %s: %s", path.chars(), std::strerror(errno));
    return;
  }
  ::close(fd);
}

RString errorAnswer(int32_t value) { return RString("Error: ") + errorDescription(value); }

}  // namespace

void KVSReader::r_Command(KvsRequest* q) {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::r_Command()\n");
  logEvent("TCOM");
  const bool sync = q->flag;
  const RString text = q->text1;
  if (breakFlag()) {
    if (verbose_flag) std::fprintf(stderr, "KVSReader::r_Command(): USR_BREAK \n");
    if (sync) writer()->sendCommandReply(q->clientRequestNumber, "USR_BREAK");
    return;
  }
  if (text.length() == 0) {
    if (verbose_flag) std::fprintf(stderr, "KVSReader::r_Command(): length-null \n");
    if (sync) writer()->sendCommandReply(q->clientRequestNumber, "no command");
    return;
  }
  DBStub* db = dbStub();
  if (!sync) {
    db->CommandNoReply(text);
    return;
  }

  int32_t pos = 0;
  const RString word = nextWord(text, pos, false);
  const RString denied = errorAnswer(1);
  RString answer;
  auto database = [&] {
    if (!db->Command(text, answer) && answer.length() == 0)
      answer = errorAnswer(db->error() != 0 ? db->error() : 8);
  };
  if (word == "version" && userName == kAdministratorIdentity) {
    answer = "not implemented";
  } else if (word.length() == 0) {
    database();
  } else if (word == "dcstat") {
    RString status;
    const DcError e = dcStub_->getStat(status);
    answer = e.failed() ? errorAnswer(e.value()) : status;
  } else if (word == "DCSfreeze" || word == "DCSthaw") {
    if (!systemUser) {
      answer = denied;
    } else {
      const bool freeze = word == "DCSfreeze";
      int32_t value = 0;
      const DcError e = freeze ? dcStub_->freezeLocal(value) : dcStub_->thawLocal(value);
      if (e.failed())
        answer = errorAnswer(e.value());
      else
        answer = RString(freeze ? "stashkeep frozen " : "stashkeep thawed ") + hexWord(value);
    }
  } else if (word == "ftstat") {
    RString status;
    answer = ftStub()->getStat(status) ? status : RString("Error: ? FtStub");
  } else if (word == "newserver") {
    if (!systemUser) {
      answer = denied;
    } else {
      registerServer(nextWord(text, pos, true));
      answer = "ok";
    }
  } else if (word == "kvstat") {
    answer =
        RString("Version=") + ZR_API::whatString() + "\nSid=" + idText(ownServerAddress()) + "\n";
  } else {
    database();
  }
  writer()->sendCommandReply(q->clientRequestNumber, answer);
}
