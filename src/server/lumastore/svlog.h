// SVLog: the transaction log of the database server, "recover/recover.log".
//
// Records are DBLog's (storage/dblog.h): 20-byte records of five big-endian
// words in version 3, the first record the header (00 00 00 03, then
// zeros). This class writes the class-2 records:
//   begin   0x02010000 + type (0..27), word 1 the object id or 0
//   end     0x02020000      sync 0x02030000
//   reorg   0x02040000      backup 0x02050000 (logs above version 1 only)
// all other words 0. Each is written in one write and then fsync'ed; the
// storage engine's data records between a begin and its end ride along
// with the next fsync. An end record is written only after the process-wide
// database core (DBDatabaseCore::instance) has synced every storage object.
// On descriptor 2 the log writes text lines instead ("BTRA IDOC 0x00000007",
// "ETRA", "SYNC", "RORG", "BCKP") and neither syncs nor flushes.
//
// Complex transactions (an option fixed at construction) collapse every
// transaction of a busy period into one begin of type 9 ("CPLX") with object
// 0; their ends write nothing and logSVCplxTransEnd writes the one end.
//
// Fatal paths (fatalError, exit code -10): a failed core sync before an end
// ("Database core: sync"), a failed fsync after a begin, end, backup or
// reorganisation record ("SVLog:fsync"), and misuse of complex transactions
// ("logSVSync: open transactions", "logSVCplxTransEnd: no complex
// transactions", "logSVCplxTransEnd: no open transaction").
//
// Transaction type names: 0..12 "CHKR" "TCOB" "EOBJ" "IOBJ" "IDOC" "IANC"
// "ILNK" "ICOL" "MVCP" "CPLX" "TCIV" "TCOV" "TRTV"; the unnamed types 13..27
// are written "TY13" .. "TY27".
//
// The crash mark: a signal handler may not call the log (its failure paths
// print, exit and abort), so the log keeps the reorganisation record
// encoded in advance, exactly as logSVReorg would write it now (the text
// line in text mode), with its descriptor; it is prepared again whenever
// the file or its version changes and armed only while no transaction is
// pending. writeCrashMark appends it with one write(2) and, for a binary
// log, one fsync(2), both failures ignored: only async-signal-safe calls.
//
// One thread; the crash handler may write the crash mark at any time.
#ifndef ZR_SERVER_LUMASTORE_SVLOG_H
#define ZR_SERVER_LUMASTORE_SVLOG_H

#include <signal.h>

#include <cstdint>

#include "server/lumastore/storage/dblog.h"

class SVLog : public DBLog {
 public:
  // Record kinds, in bits 16..23 of word 0.
  enum Kind : uint32_t { kBegin = 1, kEnd = 2, kSync = 3, kReorg = 4, kBackup = 5 };
  static const uint32_t kKindMask = 0x00ff0000u;
  static const uint32_t kTransTypeMask = 0x0000ffffu;
  static const int32_t kMaxTransType = 27;
  static const int32_t kComplexType = 9;
  // The type of the start-up's own transactions (initial objects).
  static const int32_t kStartupTransaction = 17;

  // Without complex transactions (the recovery reader's base).
  SVLog();
  explicit SVLog(bool complexTransactions);
  ~SVLog() override;

  // The four-character name of a type; null above 27 or below 0.
  static const char* transTypeName(int32_t type);
  // Word 0 of a record of kind.
  static uint32_t word0(uint32_t kind, int32_t type = 0) {
    return kClassSV | (kind << 16) | static_cast<uint32_t>(type);
  }

  virtual void logSVTransBeg(int32_t type);
  virtual void logSVTransBeg(int32_t type, uint32_t objectId);
  virtual void logSVTransEnd();
  virtual void logSVCplxTransEnd();
  virtual void logSVReorg();
  virtual void logSVBackup();
  // The sync mark; false (pending kept) when its fsync fails.
  virtual bool logSVSync();
  virtual bool isPending() { return pending_; }
  virtual bool inComplexTransaction() { return complexOpen_; }
  virtual void logSVTransAbort() {}

  // What a signal handler reads: plain values, set before armed is.
  struct CrashMark {
    volatile sig_atomic_t armed;  // 1: a file, no transaction pending
    int fd;
    int sync;  // fsync after the write (binary log)
    int size;
    char bytes[kTextSize];
  };
  const CrashMark& crashMark() const { return crash_; }
  // Async-signal-safe: appends an armed mark (one write, one fsync),
  // ignoring failures; an unarmed mark writes nothing.
  static void writeCrashMark(const CrashMark& mark);

  bool complexTransactions() const { return complex_; }
  bool restoreMode() const { return restoreMode_; }
  void setRestoreMode(bool on) { restoreMode_ = on; }

 protected:
  void printSV() override;
  int recoverSV() override;
  void fileChanged() override;

 private:
  bool textMode_() const { return fd() == 2; }
  // The bytes of the record of kind as the log writes it now (the text line
  // in text mode) into out (kTextSize bytes); answers their count.
  int encode_(uint32_t kind, int32_t type, uint32_t word1, char* out) const;
  void setPending_(bool on);
  void prepareCrashMark_();
  // Writes the record of kind (text form in text mode), then fsync; a
  // failed fsync reports label and answers false.
  bool write_(uint32_t kind, int32_t type, uint32_t word1, const char* label);
  void writeOrStop_(uint32_t kind, int32_t type, uint32_t word1, const char* label);
  void begin_(int32_t type, uint32_t objectId, bool withObject);
  // The end record after a core sync (text form in text mode).
  void end_();

  bool pending_;
  bool restoreMode_;
  bool complex_;
  bool complexOpen_;
  CrashMark crash_;
};

#endif
