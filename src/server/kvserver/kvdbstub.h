// KVDBStub: the session's database stub (DBStub) that also handles what the
// database server pushes to the session (message code 23):
//   - the greeting "ServerString$..." (with at least one "$"): kept whole
//     for the ready answer, superseding an earlier one; without "$" ignored;
//   - a status query (data beginning "KV_STAT"): answered to the database
//     server with CommandNoReply("message <query id> <status lines><what-
//     string>"), where the query id is the sender's text between "[" and
//     "]"; nothing goes to the client;
//   - anything else: forwarded whole to the client (Writer::sendMessage,
//     which drops it before the client's ready word).
// Pushed texts look like "MSG <time>\nFROM <sender>[<id>]\nTO ALL\nDATA <text>".
//
// The reader is attached once (setReader; a second one is a fatal
// assertion) and is not owned. Counted like DBStub (KVDBStubPtr).
#ifndef ZR_SERVER_KVSERVER_KVDBSTUB_H
#define ZR_SERVER_KVSERVER_KVDBSTUB_H

#include <cstdint>

#include "common/utils/str.h"
#include "server/kvserver/dbstub.h"

class KVSReader;

class KVDBStub : public DBStub {
 public:
  // host must outlive the stub (the settings' dbHost); binary: callers
  // pass true. Connects and negotiates protocol 740.
  KVDBStub(const char* host, int32_t port, KVSReader* reader, bool binary);
  // Over a connected descriptor (which stays the caller's), for tests.
  KVDBStub(int fd, KVSReader* reader, bool binary);
  ~KVDBStub() override;

  void setReader(KVSReader* reader);
  KVSReader* reader() const { return reader_; }
  void messageReceived() override;
  // Asks the reader for a new connection (KVSReader::reopenDatabase).
  bool reopen() override;

  const RString& greeting() const { return greeting_; }
  void clearGreeting() { greeting_ = RString(); }

  // The pieces of a pushed text (exposed for the tests): the value of its
  // "FROM " line, the text after its first "DATA " (empty when none), and
  // the query id of a sender text.
  static RString senderOf(const RString& message);
  static RString dataOf(const RString& message);
  static RString queryIdOf(const RString& sender);

 private:
  RString greeting_;
  KVSReader* reader_;
};
typedef SmartPtr<KVDBStub> KVDBStubPtr;

#endif
