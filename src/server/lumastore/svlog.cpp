/*
 * Writes the server's transaction records through DBLog and reads them back for printing and
 * recovery. Each public log call goes through begin_ or end_ into writeOrStop_, write_ and
 * encode_, which builds either a binary record of mostly zero words or, when the descriptor is 2,
 * a text line. Every record kind but sync stops the process when its fsync fails; logSVSync only
 * answers false. Beginning a transaction sets pending_ and disarms the crash mark, and only a
 * successful sync clears pending_ and rebuilds and re-arms it. In complex mode complexOpen_ lets
 * only the first begin of a busy period be written, until logSVCplxTransEnd closes it.
 */
#include "server/lumastore/svlog.h"

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/kestova/uilanguage.h"
#include "common/utils/zrassert.h"
#include "server/lumastore/dbdatabasecore.h"

namespace {

// 0 "checkrefs" change, 1 change, 2 erase, 3 insert object, 4 insert
// document, 5 insert anchor, 6 insert link, 7 insert collection, 8 move or
// copy, 9 the collapsed begin, 10 check in, 11 check out, 12 revert; the
// types above have no name of their own.
const char* const kTypeNames[SVLog::kMaxTransType + 1] = {
    "CHKR", "TCOB", "EOBJ", "IOBJ", "IDOC", "IANC", "ILNK", "ICOL", "MVCP", "CPLX",
    "TCIV", "TCOV", "TRTV", "TY13", "TY14", "TY15", "TY16", "TY17", "TY18", "TY19",
    "TY20", "TY21", "TY22", "TY23", "TY24", "TY25", "TY26", "TY27"};

// Used only by recoverSV; prints only when verbose_flag is set and flushes at once, so trace lines
// keep their order with other stderr output.
void trace(const char* text) {
  if (!verbose_flag) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace

SVLog::SVLog() : SVLog(false) {}

SVLog::SVLog(bool complexTransactions)
    : pending_(false), restoreMode_(false), complex_(complexTransactions), complexOpen_(false) {
  // The mark stays disarmed with no descriptor until prepareCrashMark_ runs on a file change or a
  // sync.
  crash_.armed = 0;
  crash_.fd = -1;
  crash_.sync = 0;
  crash_.size = 0;
  std::memset(crash_.bytes, 0, sizeof crash_.bytes);
}

// Disarming first means a signal arriving during teardown writes nothing through this log's
// descriptor.
SVLog::~SVLog() { crash_.armed = 0; }

// For example 9 gives "CPLX" and 13 gives "TY13"; 28 or -1 gives null instead of reading outside
// the table.
const char* SVLog::transTypeName(int32_t type) {
  return (type >= 0 && type <= kMaxTransType) ? kTypeNames[type] : nullptr;
}

// The bytes depend on fd() (text or binary) and on what encodeRecord makes of the words, so the
// same call can give different bytes after a file change.
int SVLog::encode_(uint32_t kind, int32_t type, uint32_t word1, char* out) const {
  if (textMode_()) {
    switch (kind) {
      case kBegin:
        if (word1 != 0)
          std::snprintf(out, kTextSize, "BTRA %4s 0x%08" PRIx32 "\n", kTypeNames[type], word1);
        else
          std::snprintf(out, kTextSize, "BTRA %4s\n", kTypeNames[type]);
        break;
      case kEnd:
        std::snprintf(out, kTextSize, "ETRA\n");
        break;
      case kSync:
        std::snprintf(out, kTextSize, "SYNC\n");
        break;
      case kReorg:
        std::snprintf(out, kTextSize, "RORG\n");
        break;
      default:
        std::snprintf(out, kTextSize, "BCKP\n");
        break;
    }
    // The text line has no sync, so its length is the string length, at most kTextSize - 1.
    return static_cast<int>(std::strlen(out));
  }
  uint32_t words[kMaxWords] = {};
  // Only a begin carries the type in word 0 and the object in word 1. Every other kind sends zeros
  // there, whatever type and word1 hold.
  words[0] = word0(kind, kind == kBegin ? type : 0);
  words[1] = kind == kBegin ? word1 : 0;
  return encodeRecord(words, out);
}

bool SVLog::write_(uint32_t kind, int32_t type, uint32_t word1, const char* label) {
  if (textMode_()) {
    // Text mode writes into the shared text_ buffer and does no fsync, so it never fails.
    doLogStrings(encode_(kind, type, word1, text_));
    return true;
  }
  // With no open file nothing is written, and the call still counts as success.
  if (fd() < 0) return true;
  char bytes[kTextSize];
  doLogBytes(bytes, encode_(kind, type, word1, bytes));
  // The fsync makes this record, and the storage records written before it, durable before the
  // caller goes on.
  if (::fsync(fd()) != 0) {
    std::perror(label);
    return false;
  }
  return true;
}

// A pending transaction must not get a reorganisation mark at a crash. Clearing pending rebuilds
// the mark, and the rebuilt mark is armed because pending_ is already false.
void SVLog::setPending_(bool on) {
  pending_ = on;
  if (on) {
    crash_.armed = 0;
  } else {
    prepareCrashMark_();
  }
}

void SVLog::prepareCrashMark_() {
  crash_.armed = 0;
  // The fence keeps the compiler from moving the field writes above the disarm, so a signal
  // handler never sees an armed mark with half-written fields.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (fd() < 0) return;
  crash_.fd = fd();
  crash_.sync = textMode_() ? 0 : 1;
  crash_.size = encode_(kReorg, 0, 0, crash_.bytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // Armed last, after the second fence, and only when no transaction is pending.
  crash_.armed = pending_ ? 0 : 1;
}

void SVLog::fileChanged() { prepareCrashMark_(); }

void SVLog::writeCrashMark(const CrashMark& mark) {
  if (!mark.armed) return;
  // Failures are ignored: the next start recovers without the mark too.
  if (::write(mark.fd, mark.bytes, static_cast<size_t>(mark.size)) != mark.size) return;
  // If the write comes up short, the fsync is skipped.
  if (mark.sync) ::fsync(mark.fd);
}

void SVLog::writeOrStop_(uint32_t kind, int32_t type, uint32_t word1, const char* label) {
  if (!write_(kind, type, word1, label)) fatalError("SVLog:fsync", -10);
}

void SVLog::begin_(int32_t type, uint32_t objectId, bool withObject) {
  ZR_ASSERT(type >= 0 && type <= kMaxTransType,
            "SVLog::logSVTransBeg: transaction type out of range", "src/server/lumastore/svlog");
  // Pending is set before the complex-mode early return, so even an unwritten nested begin keeps
  // the crash mark disarmed.
  setPending_(true);
  if (complex_) {
    if (complexOpen_) return;
    complexOpen_ = true;
    // For example logSVTransBeg(4, 7) in complex mode writes "BTRA CPLX" with no object instead of
    // "BTRA IDOC 0x00000007".
    type = kComplexType;
    objectId = 0;
    withObject = false;
  }
  writeOrStop_(kBegin, type, withObject ? objectId : 0, "SVLog::logSVTransBeg:fsync");
}

void SVLog::logSVTransBeg(int32_t type) { begin_(type, 0, false); }

void SVLog::logSVTransBeg(int32_t type, uint32_t objectId) { begin_(type, objectId, true); }

void SVLog::end_() {
  // Text mode and a closed log skip the core sync. In those cases the end record makes no promise
  // about the data on disk.
  if (!textMode_() && fd() >= 0) {
    DBDatabaseCore* core = DBDatabaseCore::instance();
    // The end record promises that everything before it is on disk.
    if (core == nullptr || !core->sync()) fatalError("Database core: sync", -10);
  }
  writeOrStop_(kEnd, 0, 0, "SVLog::logSVTransEnd:fsync");
}

void SVLog::logSVTransEnd() {
  // In text mode ETRA is written for every end, complex mode included.
  if (textMode_()) {
    writeOrStop_(kEnd, 0, 0, "SVLog::logSVTransEnd:fsync");
    return;
  }
  // Binary complex ends write nothing; pending_ stays set until logSVSync in every mode.
  if (fd() < 0 || complex_) return;
  end_();
}

void SVLog::logSVCplxTransEnd() {
  if (!complex_) fatalError("logSVCplxTransEnd: no complex transactions", -10);
  if (!complexOpen_) fatalError("logSVCplxTransEnd: no open transaction", -10);
  end_();
  // Cleared only after the end record is written, so the next begin opens a new CPLX begin.
  complexOpen_ = false;
}

void SVLog::logSVReorg() { writeOrStop_(kReorg, 0, 0, "SVLog::logSVReorg:fsync"); }

void SVLog::logSVBackup() {
  // Logs of version 1 or lower have no backup kind, so nothing is written and nothing fails.
  if (version() <= 1) return;
  writeOrStop_(kBackup, 0, 0, "SVLog::logSVBackup:fsync");
}

bool SVLog::logSVSync() {
  if (complex_ && complexOpen_) fatalError("logSVSync: open transactions", -10);
  // Uses write_ rather than writeOrStop_, so a failed fsync returns false and leaves pending_ and
  // the disarmed mark as they were.
  if (!write_(kSync, 0, 0, "SVLog::logSVSync:fsync")) return false;
  setPending_(false);
  return true;
}

void SVLog::printSV() {
  // Example: word 0 with bits 16..23 equal to 5 gives kind 5 (backup).
  uint32_t kind = (rec_[0] & kKindMask) >> 16;
  FILE* out = output();
  switch (kind) {
    case kBegin: {
      uint32_t type = rec_[0] & kTransTypeMask;
      if (type > static_cast<uint32_t>(kMaxTransType))
        std::fprintf(out, "Unknown BegTransType: %08" PRIx32 "\n", type);
      else
        std::fprintf(out, "BTRA %4s 0x%08" PRIx32 "\n", kTypeNames[type], rec_[1]);
      return;
    }
    case kEnd:
      std::fputs("ETRA\n", out);
      return;
    case kSync:
      std::fputs("SYNC\n", out);
      return;
    case kReorg:
      std::fputs("RORG\n", out);
      return;
    case kBackup:
      // A backup record in a log of version 1 or lower falls through to the unknown-kind line.
      if (version() > 1) {
        std::fputs("BCKP\n", out);
        return;
      }
      break;
    default:
      break;
  }
  std::fprintf(out, "Unknown SVLogType: %08" PRIx32 "\n", rec_[0] & kKindMask);
}

int SVLog::recoverSV() {
  uint32_t kind = (rec_[0] & kKindMask) >> 16;
  char text[80];
  switch (kind) {
    case kBegin: {
      uint32_t type = rec_[0] & kTransTypeMask;
      if (type > static_cast<uint32_t>(kMaxTransType))
        std::snprintf(text, sizeof text, "recover: Unknown BegTransType: %08" PRIx32 "\n", type);
      else
        std::snprintf(text, sizeof text, "recover: BTRA %4s 0x%08" PRIx32 "\n", kTypeNames[type],
                      rec_[1]);
      trace(text);
      // Begin, end and sync answer 0 in restore mode and 1 otherwise.
      return restoreMode_ ? 0 : 1;
    }
    case kEnd:
      trace("recover: ETRA\n");
      return restoreMode_ ? 0 : 1;
    case kSync:
      trace("recover: SYNC\n");
      return restoreMode_ ? 0 : 1;
    case kBackup:
      if (version() > 1) {
        trace("recover: BCKP\n");
        // A backup record ends restore mode, so the begin, end and sync records after it answer 1
        // again.
        restoreMode_ = false;
        return 0;
      }
      break;
    case kReorg:
      trace("recover: RORG\n");
      // A reorganisation record answers 0 whether or not restore mode is on.
      return 0;
    default:
      break;
  }
  // A record recovery cannot place ends the walk: always reported.
  std::fprintf(stderr, "recover: Unknown SVLogType: %08" PRIx32 "\n", rec_[0] & kKindMask);
  std::fflush(stderr);
  return 2;
}
