// RSVLog: the recovery reader of the transaction log. It walks
// "recover/recover.log" backwards (DBLog::recover) and undoes the storage
// engine's data records directly in the files:
//   IOBJ (0)  the frame at word 2 of soups/ZRObjectSoup.obj is marked
//             deleted ("DelObjID"); DOBJ (1) it is marked live ("ObjectID")
//   2..13     the row of word 1 in the container, document, anchor, link,
//             version or configuration table: an inserted row (even type)
//             is marked deleted, a deleted row (odd type) live
// A soup frame is checked first: its first 30 bytes must be "ObjectID" or
// "DelObjID" followed by "=0x%08x 0x%08x" with words 3 and 1. A change that
// never reached the file (the frame beyond the end, or already in the
// wanted state) is left alone. SVLog::recoverSV decides where the walk
// stops: at the newest begin, end or sync record, or, in restore mode, only
// after the newest backup mark has been passed.
//
// Indexes are not touched: the start procedure reorganises afterwards.
// The soup file is opened (O_SYNC) at the first soup record, process-wide;
// tables are opened without indexes through the process-wide native core
// (DBDatabaseCore::instance must be a DBNativeDatabaseCore). close() closes
// all of that and the log. Failures print a perror line with the label
// "RSVLog::<operation>:<call>" and make the walk fail; record traces go to
// standard error while verbose_flag is set. One thread.
#ifndef ZR_SERVER_LUMASTORE_RSVLOG_H
#define ZR_SERVER_LUMASTORE_RSVLOG_H

#include <sys/types.h>

#include <cstdint>

#include "server/lumastore/svlog.h"

class RSVLog : public SVLog {
 public:
  static const char kSoupPath[];  // "soups/ZRObjectSoup.obj"
  static const int32_t kFrameHeadLength = 30;

  RSVLog();
  // Runs close().
  ~RSVLog() override;

  // Closes the soup file, every table that recovery opened and the log;
  // false when a table could not be closed (the rest is closed anyway).
  bool close();

  // The undo of an inserted (undoObj) or deleted (redoObj) object, for the
  // record in the record buffer; true when done or nothing to do.
  bool undoObj(int soupFd);
  bool redoObj(int soupFd);
  // 1 positioned at offset, 0 nothing to do (restore mode, beyond the end),
  // -1 failure.
  int seekpos(int fd, off_t offset, int32_t length);

  // The process-wide soup descriptor of recovery (-1 when not open).
  static int soupFd() { return soupFd_; }

 protected:
  int recoverDB() override;

 private:
  // Reads the frame head at the recorded offset; 1 read, 0 nothing there
  // (the answer is then true), -1 failure.
  int readHead_(int fd, char* head, const char* who);
  bool compare_(const char* head, const char* who);
  bool mark_(int fd, const char* mark, const char* label);

  static int soupFd_;
};

#endif
