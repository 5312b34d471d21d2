/*
 * Feeds a spool from a direct-content object in chunks. read_ allocates chunksize bytes, lets the
 * object fill them and wraps what it returned in the chunk, or marks the end once a read yields
 * less than one byte. process_data_ flushes each chunk that holds data and answers FINISHED at the
 * end. The constructors that take content assert it is set, and the destructor releases the
 * reference.
 */
#include "server/kvserver/zrfromdirectcontent.h"

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/server/kvserver/zrfromdirectcontent";
}  // namespace

ZRFromDirectContent::ZRFromDirectContent() : FromElsewhere(FromArgs()) {
  // A source built without arguments is a fatal error.
  ZR_ASSERT(false, "ZRFromDirectContent::ZRFromDirectContent() called", kPath);
}

ZRFromDirectContent::ZRFromDirectContent(const FromArgs& args, const Ref<ZRXDirectContent>& content)
    : FromElsewhere(args), content_(content) {
  ZR_ASSERT(
      content_.ok(),
      "ZRFromDirectContent::ZRFromDirectContent(const FromArgs&,...): direct-content object not ok",
      kPath);
}

ZRFromDirectContent::ZRFromDirectContent(Spooler* spooler, int32_t refno, int32_t chunksize,
                                         int32_t maxdata)
    : FromElsewhere(FromArgs(spooler, refno, chunksize, maxdata)) {}

ZRFromDirectContent::ZRFromDirectContent(const Ref<ZRXDirectContent>& content, Spooler* spooler,
                                         int32_t refno, int32_t chunksize, int32_t maxdata)
    : FromElsewhere(FromArgs(spooler, refno, chunksize, maxdata)), content_(content) {
  ZR_ASSERT(content_.ok(),
            "ZRFromDirectContent::ZRFromDirectContent(Ref<ZRXDirectContent>,...): direct-content "
            "object not ok",
            kPath);
}

ZRFromDirectContent::~ZRFromDirectContent() { content_ = Ref<ZRXDirectContent>(); }

bool ZRFromDirectContent::read_(SpoolDataPtr& dp) {
  ZR_ASSERT(content_.ok(), "ZRFromDirectContent::read_(): no direct-content object", kPath);
  char* block = new char[chunksize()];
  const int32_t n = content_->read(block, chunksize());
  if (verbose_flag) zr_tracef("ZRFromDirectContent::read_(): read %d bytes", n);
  // Zero and negative counts both end the data: the unused buffer is freed, an empty chunk flagged
  // as the end replaces dp, and true signals the end.
  if (n < 1) {
    delete[] block;
    dp = SpoolDataPtr();
    dp.setFlag(SpoolDataPtr::kEnd);
    return true;
  }
  // n may be smaller than chunksize, as for the last block.
  dp = SpoolDataPtr(block, n, 0);
  return false;
}

int ZRFromDirectContent::process_data_(SpoolDataPtr& dp) {
  zr_trace("ZRFromDirectContent::process_data_()");
  ZR_ASSERT(dp.ok() || dp.has(SpoolDataPtr::kEnd),
            "ZRFromDirectContent::process_data_(): error not checked before calling this function",
            kPath);
  // An end marker that carries no data finishes without a flush.
  if (!dp.ok()) return FINISHED;
  flush_(dp);
  return dp.has(SpoolDataPtr::kEnd) ? static_cast<int>(FINISHED) : static_cast<int>(OK);
}
