/*
 * Reads the base64 text of a CONTENT element piece by piece up to the "<" of its end tag. Each
 * piece is decoded through filter_, and position_ moves on only after a successful file read.
 */
#include "common/exchange/utils/zrxdirectcontent.h"

#include <cstring>

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/exchange/utils/zrxdirectcontent";
}  // namespace

ZRXDirectContent::ZRXDirectContent(ZRXInputFile* file, int32_t offset)
    : file_(file), start_(offset), position_(offset), done_(false) {
  ZR_ASSERT(file != nullptr, "ZRXDirectContent::ZRXDirectContent(): no file", kPath);
}

ZRXDirectContent::ZRXDirectContent() : start_(0), position_(0), done_(false) {}

ZRXDirectContent::~ZRXDirectContent() {}

int32_t ZRXDirectContent::read(char* buffer, int32_t length) {
  ZR_ASSERT(length >= 9, "ZRXDirectContent::read(): a piece needs at least 9 bytes", kPath);
  // An object built without a file always reads 0.
  if (done_ || !file_.ok()) return 0;
  int32_t next = position_;
  RString text;
  // On failure position_ and done_ stay as they were.
  if (!file_->read(next, text, length)) return -1;
  int32_t end = text.index('<');
  // A "<" starts the end tag. Only the characters before it are decoded, as the last piece, and
  // every later call returns 0.
  if (end >= 0) done_ = true;
  Ref<ZRByteString> block = new ZRByteString(text.chars(), end >= 0 ? end : text.length());
  filter_.decode(block, done_);
  position_ = next;
  if (block->length() > 0) std::memcpy(buffer, block->data(), static_cast<size_t>(block->length()));
  return block->length();
}
