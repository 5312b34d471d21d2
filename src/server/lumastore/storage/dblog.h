// DBLog: the database server's binary log, and the process-wide log that the
// soup and the tables write their committed changes into.
//
// File format (all words 32 bits, most significant byte first):
//   A sequence of records of N words each: N = 5 for version 3 (what this
//   server writes), N = 4 for the older versions 1 and 2.
//   Record 0 is the header: word 0 the version, the other words 0.
//   Every later record: word 0 = class << 24 | type, words 1..N-1 the
//   arguments. Class 1 (kClassDB) is the table level defined here, class 2
//   (kClassSV) belongs to the engine's transaction log, which derives from
//   this class and overrides printSV/recoverSV (and its recovery reader
//   recoverDB).
//   Class 1 types: 0 IOBJ / 1 DOBJ (soup frame appended / marked deleted:
//   object id, frame offset), then pairs of row insert / delete per table,
//   each with the record number in word 1: IHCT DHCT (container), IHDT DHDT
//   (document), IHAT DHAT (anchor), IHLT DHLT (link), IVCT DVCT (version),
//   ICMT DCMT (configuration).
//
// Writing: each record goes out in one write(2) on a descriptor opened for
// appending; an error other than EINTR, or a short write, aborts the process
// after a perror line, so a record is either whole or the server stops. The
// log never syncs; the engine syncs its own records. On descriptor 2 the log
// is in text mode and writes one line per record instead
// ("%4s 0x%08lx 0x%08lx 0x%08lx 0x%08lx\n", 49 bytes).
//
// Reading: print() walks forwards or backwards, recover() backwards from the
// newest record to the one after the header, handing each record (host
// order, in the record buffer) to the handler of its class. A recovery
// handler answers 0 to go on, 1 to stop with success, 2 to stop with
// failure. A file whose size is not a whole number of records was torn by a
// crash in the middle of a write: the tail is dropped with a warning and the
// walks start at the last whole record.
//
// Messages: failed system calls are reported with perror and the prefix
// "DBLog::<operation>:<step>"; refused files with one line on standard
// error. Printing goes to output() (standard output unless set).
//
// Not copyable; one thread.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_DBLOG_H
#define ZR_SERVER_LUMASTORE_STORAGE_DBLOG_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "common/utils/str.h"

class DBLog {
 public:
  // Record classes, in the top 8 bits of word 0.
  static const uint32_t kClassMask = 0xff000000u;
  static const uint32_t kClassDB = 0x01000000u;
  static const uint32_t kClassSV = 0x02000000u;
  static const uint32_t kTypeMask = 0x00ffffffu;
  static const int32_t kVersion = 3;
  static const int32_t kMaxWords = 5;
  static const int32_t kTextSize = 100;

  // Class 1 record types.
  enum Type : int32_t {
    IOBJ = 0,
    DOBJ,
    IHCT,
    DHCT,
    IHDT,
    DHDT,
    IHAT,
    DHAT,
    IHLT,
    DHLT,
    IVCT,
    DVCT,
    ICMT,
    DCMT,
    kTypeCount
  };

  // A log without a file: descriptor -1, version 3, 5 words per record.
  DBLog();
  // Closes the descriptor when the log opened it itself.
  virtual ~DBLog();
  DBLog(const DBLog&) = delete;
  DBLog& operator=(const DBLog&) = delete;

  // Logs to an open descriptor that stays the caller's (2, standard error,
  // selects text mode); writes nothing. A negative descriptor aborts the process.
  bool logTo(int fd);
  // Opens path for appending (created 0666; emptied when truncate). A new
  // or emptied file gets a version-3 header; an existing one keeps its
  // version (and its record size) and a torn last record is cut off. False,
  // with a perror or refusal line, when it cannot be opened, sought or its
  // version is unreadable; a failed open keeps the previous descriptor.
  bool logTo(const RString& path, bool truncate);
  // Appends one class-1 record of type (0..13) with four argument words
  // (a 4-word log drops w4). The bytes written; 0 without a file.
  int log(int32_t type, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4);

  // Opens path read-only for print/recover. False when it cannot be opened
  // or read, its version is out of range, or it is shorter than one record.
  bool readFrom(const RString& path);
  // Reads the version word at offset 0 into version().
  bool readVersion();
  // Seeks just past the header.
  bool rewind();
  // Writes "Version: <n>" and every record through printDB/printSV.
  bool print(bool backwards);
  // Walks the records newest first through recoverDB/recoverSV; true when
  // the walk reaches the header or a handler answers 1.
  bool recover();
  // Closes an owned descriptor; no file afterwards, version 3.
  void close();

  int fd() const { return fd_; }
  int32_t version() const { return version_; }
  int32_t wordsPerRecord() const { return words_; }
  int32_t recordBytes() const { return 4 * words_; }
  FILE* output() const { return out_; }
  // Where print and the print handlers write (not owned).
  void setOutput(FILE* f) { out_ = f; }

  // "IOBJ" ... "DCMT"; null outside 0..13.
  static const char* typeName(int32_t type);
  // The row insert and delete types of one of the six relation tables;
  // false for any other table name (such a table logs nothing).
  static bool tableTypes(const RString& tableName, int32_t& insertType, int32_t& deleteType);

 protected:
  // Handlers of one record; the record buffer holds it in host order.
  virtual void printDB();
  virtual void printSV();
  virtual int recoverDB();
  virtual int recoverSV();

  // Called whenever the descriptor, the text mode or the version (and so
  // the record size) changes, after the change; also from the destructor,
  // where no override is reached.
  virtual void fileChanged() {}

  // Writes n bytes of the text buffer in one call; returns n or aborts.
  int doLogStrings(int n);
  // The record of words (host order) as the file holds it: wordsPerRecord()
  // big-endian words into out (room for 4 * kMaxWords bytes); answers the
  // record's size. The one encoder of a binary record.
  int encodeRecord(const uint32_t* words, char* out) const;
  // Writes n encoded bytes in one call; returns n or aborts.
  int doLogBytes(const char* data, int n);
  // Writes the record buffer, encoded, in one call; returns its size or
  // aborts.
  int doLogRec();

  char text_[kTextSize];
  uint32_t rec_[kMaxWords];

 private:
  // Releases the descriptor and takes fd with the version-3 defaults.
  void attach_(int fd, bool owned);
  void adjustWords_();
  // The length rounded down to whole records.
  off_t wholeRecords_(off_t length) const;
  // The offset of the newest whole record, 0 when there is only the
  // header; -1 after a perror with seekError.
  off_t lastRecord_(const char* seekError);
  // Reads the record at pos into rec_ (host order); false when not whole.
  bool readRecordAt_(off_t pos);
  void printRecord_();
  int recoverRecord_();
  int writeAll_(const char* data, int n, const char* prefix);

  int fd_;
  bool owned_;
  bool text_mode_;  // set by logTo(2), not by a path that happens to get 2
  int32_t version_;
  int32_t words_;
  FILE* out_;
};

// Switches table-level logging on: the soup and the tables log their
// committed changes into the process-wide log only while a holder is
// installed. The holder has no state; the process-wide log is any DBLog
// (the engine installs its transaction log) and is not owned here.
class DBLogHolder {
 public:
  // The holder, created on first use; creating it also provides a log
  // without a file when no process-wide log is set.
  static DBLogHolder* instance();
  // Installs h (owned from now on; null removes the holder, so nothing is
  // logged any more). The previous holder is deleted.
  static void setInstance(DBLogHolder* h);
  static bool exists() { return holder_ != nullptr; }

  // The process-wide log, null when none is set.
  static DBLog* log() { return log_; }
  static void setLog(DBLog* log) { log_ = log; }

  // What the soup and the tables call per committed change: when a holder
  // exists, logs (type, w1, w2, 0, 0) on the process-wide log.
  static void logChange(int32_t type, uint32_t w1, uint32_t w2);

 private:
  static DBLogHolder* holder_;
  static DBLog* log_;
};

#endif
