#include "common/exchange/utils/zrxwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/common/exchange/utils/ZRXWriter";
const char* const kTopic = "DEB_ZRX_WRITER";

bool g_unnamedFiles = true;
bool g_inPlace = false;

// The directory part of a path ("." without one).
RString directoryOf(const RString& path) {
  const char* p = path.chars();
  const char* slash = std::strrchr(p, '/');
  if (slash == nullptr) return RString(".");
  if (slash == p) return RString("/");
  return RString(p, static_cast<int>(slash - p));
}

// The hidden name beside path: "." + base name + ".tmp".
RString hiddenNameOf(const RString& path) {
  const char* p = path.chars();
  const char* slash = std::strrchr(p, '/');
  const RString base(slash == nullptr ? p : slash + 1);
  return directoryOf(path) + "/." + base + ".tmp";
}

// fsync of a directory; a file system that cannot sync one (EINVAL) counts
// as done.
bool syncDirectory(const RString& directory) {
  int fd;
  do {
    fd = ::open(directory.chars(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  return ::close(fd) == 0 && ok;
}

// Links the unnamed file open on fd under target; false with errno.
bool linkUnnamed(int fd, const RString& target) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, path, AT_FDCWD, target.chars(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  // Without /proc: the descriptor itself (needs the right to do so).
  return ::linkat(fd, "", AT_FDCWD, target.chars(), AT_EMPTY_PATH) == 0;
}

}  // namespace

void ZRXWriter::setUnnamedFiles(bool use) { g_unnamedFiles = use; }
void ZRXWriter::setInPlace(bool inPlace) { g_inPlace = inPlace; }

ZRXWriter::ZRXWriter()
    : capacity_(kCapacity),
      mode_(0),
      opened_(false),
      closed_(false),
      failed_(false),
      replacing_(false),
      unnamed_(false),
      offset_(0),
      buffer_(new OBuffer(kCapacity)),
      file_(new PlainFile()) {}

ZRXWriter::~ZRXWriter() {
  if (opened_ && mode_ == 0) {
    if (!failed_ && buffer_->length() > 0) flush();
    file_->close();
    // A file that replaces another never removes what stands under its
    // name: an unnamed file goes with its descriptor, a hidden one is
    // removed.
    const RString unfinished = replacing_ ? temporary_ : name_;
    if (!closed_ && unfinished.length() > 0) {
      if (::unlink(unfinished.chars()) == 0) {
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

bool ZRXWriter::openReplacing(const RString& name) {
  ZR_ASSERT(!opened_, "ZRXWriter::openReplacing(): already opened", kPath);
  if (g_inPlace) return open(name, 0);
  name_ = name;
  mode_ = 0;
  const RString directory = directoryOf(name_);
  int fd = -1;
  if (g_unnamedFiles) {
    do {
      fd = ::open(directory.chars(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd >= 0) {
    unnamed_ = true;
  } else {
    temporary_ = hiddenNameOf(name_);
    do {
      fd = ::open(temporary_.chars(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    // One left by a writer that died keeps its mode: 0600 again.
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
      ::close(fd);
      ::unlink(temporary_.chars());
      fd = -1;
    }
    if (fd < 0) {
      ZR_VERBOSE(kTopic, "ZRXWriter: cannot make a file for " << name_);
      temporary_ = RString();
      return false;
    }
  }
  file_->attach(fd);
  replacing_ = true;
  opened_ = true;
  return true;
}

bool ZRXWriter::publish_() {
  if (!file_->sync()) {
    ZR_VERBOSE(kTopic, "ZRXWriter: fsync failed for " << name_);
    return false;
  }
  if (!unnamed_) return ::rename(temporary_.chars(), name_.chars()) == 0;
  if (linkUnnamed(file_->fd(), name_)) return true;
  if (errno != EEXIST) return false;
  // A file of that name stands: the new one goes beside it and takes its
  // place in one rename.
  const RString beside = hiddenNameOf(name_);
  ::unlink(beside.chars());
  if (!linkUnnamed(file_->fd(), beside)) return false;
  if (::rename(beside.chars(), name_.chars()) == 0) return true;
  ::unlink(beside.chars());
  return false;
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
  if (opened_ && !closed_) {
    if (buffer_->length() > 0 || failed_) ok = flush();
    bool published = false;
    if (ok && replacing_) ok = published = publish_();
    if (file_->close()) {
      ZR_VERBOSE(kTopic, "ZRXWriter: closed " << name_);
    } else {
      ZR_VERBOSE(kTopic, "ZRXWriter: close failed for " << name_);
      ok = false;
    }
    if (ok && replacing_ && !syncDirectory(directoryOf(name_))) {
      ZR_VERBOSE(kTopic, "ZRXWriter: directory fsync failed for " << name_);
      ok = false;
    }
    // A file put under its name that did not reach the disk whole goes again.
    if (!ok && published) ::unlink(name_.chars());
    if (ok) closed_ = true;
  }
  buffer_->reset();
  return ok;
}
