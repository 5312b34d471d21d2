// ZRXDirectContent: the stored content of one document version of an
// exchange file, decoded piece by piece while a session sends it.
//
// It reads the base64 text of a CONTENT element from the offset of its
// first character, one piece of `length` file characters per call, up to
// the "<" that begins the end tag, and decodes it with its own base64
// decoder: characters outside the alphabet (line feeds) are skipped, and a
// group of four cut by the end of a piece waits for the next call. There is
// no rewind; a second transfer takes a new object.
//
// Ownership: counted, held through Ref<ZRXDirectContent>. It holds its
// input file through a Ref, which marks the file as in use, so the file
// manager does not close it while the transfer goes on (zrxinputfile.h).
//
// read is virtual: readers of other stores derive from this class through
// its protected constructor without a file, and replace read.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXDIRECTCONTENT_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXDIRECTCONTENT_H

#include <cstdint>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/utils/refcount.h"

class ZRXDirectContent : public RefCounted {
 public:
  // The content whose base64 text starts at offset in file. REQUIRES: file
  // is not null.
  ZRXDirectContent(ZRXInputFile* file, int32_t offset);
  ~ZRXDirectContent() override;
  ZRXDirectContent(const ZRXDirectContent&) = delete;
  ZRXDirectContent& operator=(const ZRXDirectContent&) = delete;

  // Reads the next length characters of the file and writes the bytes they
  // decode to into buffer: their number (which may be 0 inside the text),
  // 0 once the end of the text was read, -1 when the file cannot deliver
  // the piece (nothing changes). Callers read until a result below 1.
  // REQUIRES: length >= 9 and buffer holds length bytes (so the bytes of
  // the characters carried from the last call fit).
  virtual int32_t read(char* buffer, int32_t length);

  int32_t start() const { return start_; }
  int32_t position() const { return position_; }
  bool done() const { return done_; }

 protected:
  // No file: for derived readers that replace read.
  ZRXDirectContent();

 private:
  Ref<ZRXInputFile> file_;
  ZRBase64Filter filter_;
  int32_t start_;
  int32_t position_;
  bool done_;
};

typedef SmartPtr<ZRXDirectContent> ZRXDirectContentPtr;

#endif
