/*
 * Writes the temporary object file. The constructor builds the root element; open or openTemporary
 * attach a file to writer_; start_ records the path and writes the declaration and root start tag.
 * append writes one OBJECT record per call, finish writes the root end tag once and flushes, and
 * the destructor closes the file and removes it. opened_ gates finish and removal; finished_ keeps
 * the end tag single.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtmpobjectwriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXTmpObjectWriter";
const char* const kTopic = "DEB_ZRX_TMPFILE";

// TMPDIR is used unless it is unset or empty. Otherwise the fallback is P_tmpdir when <stdio.h>
// defines it, else "/tmp".
RString temporaryDirectory() {
  const char* dir = ::getenv("TMPDIR");
  if (dir != nullptr && dir[0] != '\0') return RString(dir);
#ifdef P_tmpdir
  return RString(P_tmpdir);
#else
  return RString("/tmp");
#endif
}

}  // namespace

// The root element is made once, so start_ and finish write matching tags.
ZRXTmpObjectWriter::ZRXTmpObjectWriter() : opened_(false), finished_(false), count_(0) {
  root_ = new ZRXElement(dictionary_.find("TMP_OBJECTS"));
}

ZRXTmpObjectWriter::~ZRXTmpObjectWriter() {
  // A writer that was never opened has no file to close or remove.
  if (!opened_) return;
  writer_.close();
  ZR_VERBOSE(kTopic, "ZRXTmpObjectWriter::~ZRXTmpObjectWriter(): Removing of tmp file");
  // A failed removal is only logged, since a destructor cannot report it.
  if (::unlink(path_.chars()) != 0) {
    ZR_VERBOSE(kTopic, "ZRXTmpObjectWriter::~ZRXTmpObjectWriter(): Removing of tmp file failed");
  }
}

// opened_ is set only once a file exists, so the destructor removes only files this writer opened
// or created.
void ZRXTmpObjectWriter::start_(const RString& path) {
  path_ = path;
  opened_ = true;
  writer_.write(kZRXDeclaration);
  writer_.write(root_->startTag());
}

bool ZRXTmpObjectWriter::open(const RString& path) {
  ZR_ASSERT(!opened_, "ZRXTmpObjectWriter::open(): already opened", kPath);
  if (!writer_.open(path, 0)) return false;
  start_(path);
  return true;
}

bool ZRXTmpObjectWriter::openTemporary(const RString& tag) {
  ZR_ASSERT(!opened_, "ZRXTmpObjectWriter::openTemporary(): already opened", kPath);
  RString name = temporaryDirectory() + "/zrx_" + tag + "_XXXXXX";
  // mkostemp replaces the trailing XXXXXX in place, so the name goes into a writable,
  // NUL-terminated buffer, and the real path is read back from it afterwards.
  std::vector<char> buffer(name.chars(), name.chars() + name.length() + 1);
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    prog_warning("ZRXTmpObjectWriter::openTemporary(): cannot create " + name + ": " +
                 ::strerror(e));
    return false;
  }
  const RString path(buffer.data());
  writer_.adopt(fd, path);
  ZR_VERBOSE(kTopic, "ZRXTmpObjectWriter::openTemporary(): " << path);
  start_(path);
  return true;
}

bool ZRXTmpObjectWriter::append(const ZR_API_Object& object) {
  ZR_ASSERT(opened_, "ZRXTmpObjectWriter::append(): ZRXWriter not initialized", kPath);
  ZRXElementPtr record = new ZRXElement(dictionary_.find("OBJECT"));
  writer_.write(record->startTag());
  const ZRXElementDefinition* a = dictionary_.find("A");
  ZR_API_Attribute attribute;
  // Attributes and values are walked by index until the accessor returns false.
  for (int i = 0; object.attribute(i, attribute); ++i) {
    const RString name = zrxEscape(attribute.key().rstring_());
    const ZR_API_StringArray values = attribute.values();
    ZR_API_String value;
    for (int j = 0; values.string(j, value); ++j) {
      ZRXElementPtr line = new ZRXElement(a);
      line->setAttribute("N", name);
      line->setAttribute("V", zrxEscape(value.rstring_()));
      writer_.write(line->startTag());
    }
  }
  // Objects without attributes are counted too.
  ++count_;
  writer_.write(record->endTag());
  return true;
}

bool ZRXTmpObjectWriter::finish() {
  if (!opened_) return false;
  // The end of the outline and the second pass may both finish a file: the
  // end tag is written once.
  const bool wrote = finished_ || writer_.write(root_->endTag());
  finished_ = true;
  // Each flush result is combined with the end-tag write result, so a failure in either gives
  // false.
  return writer_.flush() && wrote;
}
