// ZRXTmpObjectWriter: writes one temporary object file of an import, the
// list of source anchors that the second pass applies once the whole
// exchange file has been read. The file uses the exchange format's element
// syntax, so the second pass reads it with the ordinary sequential parser:
//
//   <?xml version="1.0"?>
//   <TMP_OBJECTS>
//   <OBJECT>                      one record per appended object
//   <A N="name" V="value"/>       one line per attribute value, in the
//   </OBJECT>                     object's attribute and value order
//   </TMP_OBJECTS>                written by finish
//
// N and V are escaped with zrxEscape ("&", "<", ">" and the double quote);
// tabs, carriage returns, line feeds and bytes above 127 are written as they
// are, and zrxUnescape gives every name and value back exactly. An attribute
// without values gives no line; an object without attributes gives the two
// OBJECT lines and still counts.
//
// Lifecycle: construct (nothing on disk), open or openTemporary, append any
// number of times, finish (end tag written and flushed; the file stays
// open), destroy. An opened writer removes its file when it is destroyed,
// finished or not; one never opened leaves the file system alone. Records
// wait in the writer's 64 KiB buffer, so an append costs no system call in
// the common case. Traces under "DEB_ZRX_TMPFILE".
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXTMPOBJECTWRITER_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXTMPOBJECTWRITER_H

#include "api/cplusplus/public/zr_api_object.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxwriter.h"
#include "common/utils/str.h"

class ZRXTmpObjectWriter {
 public:
  ZRXTmpObjectWriter();
  virtual ~ZRXTmpObjectWriter();
  ZRXTmpObjectWriter(const ZRXTmpObjectWriter&) = delete;
  ZRXTmpObjectWriter& operator=(const ZRXTmpObjectWriter&) = delete;

  // Creates or truncates path (mode 0666 less the umask) and writes the
  // first two lines. False, nothing changed, when it cannot be opened.
  // REQUIRES: not yet opened.
  bool open(const RString& path);
  // Creates a new file of its own, exclusively and with mode 0600, named
  // "zrx_<tag>_" and six random characters, in the directory that TMPDIR
  // names, else in the system's temporary directory; then as open. False,
  // with a log line, when no file can be created there. Nobody else can
  // have placed a file or a link at that name beforehand.
  bool openTemporary(const RString& tag);
  // Appends one record for object. Always true. REQUIRES: opened (fatal
  // assertion "ZRXTmpObjectWriter::append(): ZRXWriter not initialized").
  bool append(const ZR_API_Object& object);
  // Writes the end tag and flushes; a second call writes no second end
  // tag. False, writing nothing, when not opened; false also when a write
  // of the file failed before or now.
  bool finish();

  int count() const { return count_; }
  // The path; empty until opened.
  const RString& fileName() const { return path_; }

 private:
  void start_(const RString& path);

  ZRXElementDictionary dictionary_;
  RString path_;
  bool opened_;
  bool finished_;
  int count_;
  ZRXWriter writer_;
  ZRXElementPtr root_;
};

#endif
