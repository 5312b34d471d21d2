#include "common/exchange/utils/zrxwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/exchange/utils/ZRXWriter";
const char* const kTopic = "DEB_ZRX_WRITER";

}  // namespace

ZRXWriter::ZRXWriter()
    : capacity_(kCapacity),
      mode_(0),
      opened_(false),
      closed_(false),
      failed_(false),
      offset_(0),
      buffer_(new OBuffer(kCapacity)),
      file_(new PlainFile()) {}

ZRXWriter::~ZRXWriter() {
  if (opened_ && mode_ == 0) {
    if (!failed_ && buffer_->length() > 0) flush();
    file_->close();
    if (!closed_) {
      if (::unlink(name_.chars()) == 0) {
        ZR_VERBOSE(kTopic, "ZRXWriter: removed unfinished file " << name_);
      } else {
        ZR_VERBOSE(kTopic, "ZRXWriter: could not remove unfinished file " << name_);
      }
    }
  }
  buffer_->reset();
}

bool ZRXWriter::open(const RString& name, int32_t mode) {
  name_ = name;
  ZR_ASSERT(mode_ == 0 && mode == 0, "Not implemented yet", kPath);
  mode_ = mode;
  if (!file_->open(name_.chars(), O_WRONLY | O_CREAT | O_TRUNC, 0666)) {
    ZR_VERBOSE(kTopic, "ZRXWriter: cannot open " << name_);
    return false;
  }
  opened_ = true;
  return true;
}

void ZRXWriter::adopt(int fd, const RString& name) {
  ZR_ASSERT(fd >= 0 && !opened_, "ZRXWriter::adopt(): no descriptor or already opened", kPath);
  name_ = name;
  mode_ = 0;
  file_->attach(fd);
  opened_ = true;
}

bool ZRXWriter::write(const RString& text) { return write(text.chars(), text.length()); }

bool ZRXWriter::write(const char* bytes, int32_t length) {
  ZR_ASSERT(mode_ == 0, "Not implemented yet", kPath);
  if (failed_) return false;
  if (buffer_->length() + static_cast<int64_t>(length) > capacity_ && !flush()) return false;
  buffer_->append(bytes, length);
  offset_ += length;
  return true;
}

bool ZRXWriter::flush() {
  if (failed_) return false;
  const int32_t n = buffer_->length();
  if (n == 0) return true;
  const int written = file_->write(buffer_->data(), n);
  if (written != n) {
    // Some bytes may have reached the file: writing the buffer again would
    // repeat them and shift every later offset, so the file is given up.
    failed_ = true;
    ZR_VERBOSE(kTopic, "ZRXWriter: short write to " << name_ << ": " << written << " of " << n);
    return false;
  }
  buffer_->clear();
  return true;
}

bool ZRXWriter::close() {
  bool ok = true;
  if (opened_) {
    if (buffer_->length() > 0 || failed_) ok = flush();
    if (file_->close()) {
      ZR_VERBOSE(kTopic, "ZRXWriter: closed " << name_);
    } else {
      ZR_VERBOSE(kTopic, "ZRXWriter: close failed for " << name_);
    }
    if (ok) closed_ = true;
  }
  buffer_->reset();
  return ok;
}
