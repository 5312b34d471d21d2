// KVReader: decodes the replies a session server sends on a KvStub
// connection. A TIORpcReader with 98 slots indexed by message code; the
// handler of a reply reads its fields (by the negotiated protocol version),
// takes the stub's waiting entry with the reply's number and code, files
// the values into it and parks it on the stub's received queue. A reply
// nobody waits for is decoded and dropped. Empty slots skip their replies.
//
// Replies are peer input: every count and length is checked against what
// is left of the reply before anything is allocated or read; a reply that
// does not hold what it announces is malformed, its entry is filed with
// ok false and error 7 (the connection is not trusted further).
// Compressed data (when the server turned compression on) is LZW with
// 12-bit codes, mode 0.
//
// Ownership: made and deleted by its stub (not owned here); registers for
// input on the stream's io until the connection ends or it is deleted.
#ifndef ZR_COMMON_SERVER_KVREADER_H
#define ZR_COMMON_SERVER_KVREADER_H

#include <cstdint>

#include "common/Dispatch/timermanager.h"
#include "common/Dispatch/tiorpcstream.h"

class KvStub;

class KVReader : public TIORpcReader {
 public:
  static const int kSlots = 98;

  KVReader(TIOrpcstream* stream, KvStub* stub);
  ~KVReader() override;

  void connectionClosed(TransparentIO* io) override;
  // The handshake time-out: error 16 unless the error is 7.
  void timerExpired();
  // The ready timer (seconds), run on the process's timer manager.
  void startReadyTimer(long seconds);
  void stopReadyTimer();

  KvStub* stub() const { return stub_; }

 private:
  class ReadyTimer : public TimerManagerUser {
   public:
    explicit ReadyTimer(KVReader* reader) : reader_(reader) {}
    void timerExpired(long, long) override { reader_->timerExpired(); }

   private:
    KVReader* reader_;
  };

  KvStub* stub_;
  ReadyTimer timer_;
  bool timerRunning_;
};

#endif
