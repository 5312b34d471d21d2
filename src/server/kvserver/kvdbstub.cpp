// Session database stub: pushed messages.
#include "server/kvserver/kvdbstub.h"

#include "api/cplusplus/public/zr_api.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/writer.h"

namespace {

// Protocol version given to DBStub by both constructors.
const int32_t kDbVersion = 740;

}  // namespace

KVDBStub::KVDBStub(const char* host, int32_t port, KVSReader* reader, bool binary)
    : DBStub(host, port, binary, kDbVersion), reader_(reader) {}

KVDBStub::KVDBStub(int fd, KVSReader* reader, bool binary)
    : DBStub(fd, binary, kDbVersion), reader_(reader) {}

KVDBStub::~KVDBStub() {}

void KVDBStub::setReader(KVSReader* reader) {
  // A second reader is a fatal assertion, so the stub never drops a reader it was given.
  ZR_ASSERT(reader_ == nullptr, "KVDBStub::setReader(): already have one", "kvdbstub");
  reader_ = reader;
}

// Without a reader there is nothing to reconnect through, and the answer is false.
bool KVDBStub::reopen() { return reader_ != nullptr && reader_->reopenDatabase(); }

// RString::index with a text answers the position after the match.
RString KVDBStub::senderOf(const RString& message) {
  // The "FROM " line counts either as the first line or after a newline; 5 is the length of "FROM
  // ".
  int start = message.startsWith("FROM ") ? 5 : message.index("\nFROM ");
  if (start < 0) return RString();
  int end = message.index('\n', start);
  return end < 0 ? message.substrFrom(start) : RString(message.chars() + start, end - start);
}

RString KVDBStub::dataOf(const RString& message) {
  int after = message.index("DATA ");
  return after < 0 ? RString() : message.substrFrom(after);
}

RString KVDBStub::queryIdOf(const RString& sender) {
  int open = sender.index('[');
  // Without "[" the whole sender is the id, up to a "]" or the end; "srv[42]" gives "42".
  int start = open < 0 ? 0 : open + 1;
  int close = sender.index(']', start);
  return close < 0 ? sender.substrFrom(start) : RString(sender.chars() + start, close - start);
}

void KVDBStub::messageReceived() {
  RString message;
  if (!takeMessage(message)) return;
  // The kind of a pushed text is its part before the first "$", or the whole text when there is
  // none.
  int dollar = message.index('$');
  RString first = dollar < 0 ? message : RString(message.chars(), dollar);
  if (first == "ServerString") {
    // "ServerString" with no "$" matches here but is dropped without replacing the kept greeting.
    if (dollar >= 0) greeting_ = message;
    return;
  }
  // Without a reader, status queries and forwarded messages are both dropped.
  if (!reader_) return;
  RString data = dataOf(message);
  if (data.startsWith("KV_STAT")) {
    RString answer = "message ";
    // From "MSG t\nFROM srv[42]\nTO ALL\nDATA KV_STAT" the answer begins "message 42 ".
    answer += queryIdOf(senderOf(message));
    answer += " ";
    answer += reader_->statusText();
    answer += ZR_API::whatString();
    CommandNoReply(answer);
    return;
  }
  // The whole pushed text goes on, headers included, not only its data.
  reader_->writer()->sendMessage(message);
}
