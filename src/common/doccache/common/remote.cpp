/*
 * Classifies document records and splits remote ones into connection arguments for each protocol,
 * reading every value through valueOf. Remote::type and the splits share the same tests
 * (isDocument, isRemote, protocolOf), so a record classified as kFtp, kGopher or kHttp passes the
 * matching split's requireRemote assertions. Each Args constructor that takes a record starts from
 * the empty defaults, lets the split overwrite whatever fields it reaches, and keeps the split's
 * DcError; test_ later recomputes that error from the fields alone.
 */
#include "common/doccache/common/remote.h"

#include <climits>
#include <cstdlib>

#include "common/kestova/recordtext.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/doccache/common/remote";

bool lookUp(const RString& record, const char* key, RString& value) {
  return valueOf(record, RString(key), value);
}

// Whole-text comparison: a value with a NUL in it is not cut short there.
bool is(const RString& value, const char* text) { return value == RString(text); }

// A remote document: "Type=Document" and "DocumentType=Remote", exactly.
bool isDocument(const RString& record) {
  RString v;
  return lookUp(record, "Type=", v) && is(v, "Document");
}
bool isRemote(const RString& record) {
  RString v;
  return lookUp(record, "DocumentType=", v) && is(v, "Remote");
}

// The "Protocol=" value in lower case; false when there is none.
bool protocolOf(const RString& record, RString& protocol) {
  if (!lookUp(record, "Protocol=", protocol)) return false;
  protocol.toLower();
  return true;
}

// The callers' precondition: a remote document of the split's protocol.
void requireRemote(const RString& record, const char* protocol, const char* notDocument,
                   const char* notRemote, const char* notProtocol) {
  ZR_ASSERT(isDocument(record), notDocument, kPath);
  ZR_ASSERT(isRemote(record), notRemote, kPath);
  RString p;
  ZR_ASSERT(protocolOf(record, p) && is(p, protocol), notProtocol, kPath);
}

// A decimal number as atoi reads it (blanks, a sign, digits up to the first
// other character; nothing readable gives 0), held within 32 bits.
int32_t decimal(const RString& text) {
  // strtol saturates on overflow and long may be wider than 32 bits, hence the clamp:
  // "99999999999" gives INT32_MAX, and "-5" gives -5, which test_ later rejects as a negative
  // port.
  const long v = std::strtol(text.chars(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The default applies only when there is no "Port=" line; "Port=" with an empty or non-numeric
// value gives 0.
int32_t portOf(const RString& record, int32_t absent) {
  RString v;
  return lookUp(record, "Port=", v) ? decimal(v) : absent;
}

DcError invalid() { return DcError(DcErrorBase::kInvalidObject); }

}  // namespace

int32_t Remote::type(const RString& record) {
  zr_trace("Remote::type()");
  // A record lacking either marker, or the protocol line, is kNotRemote; an unknown protocol is
  // kOther.
  if (!isDocument(record) || !isRemote(record)) return kNotRemote;
  RString protocol;
  if (!protocolOf(record, protocol)) return kNotRemote;
  if (is(protocol, "gopher")) return kGopher;
  if (is(protocol, "http")) return kHttp;
  if (is(protocol, "sql")) return kSql;
  if (is(protocol, "ftp")) return kFtp;
  return kOther;
}

DcError FTP::splitObject(const RString& record, RString& host, int32_t& port, RString& user,
                         RString& password, RString& path, int32_t& dataType) {
  requireRemote(record, "ftp", "FTP::splitObject(): object not a document",
                "FTP::splitObject(): document not remote", "FTP::splitObject(): not a ftp object");
  // A missing Host returns before any output is written, but a missing Path returns the error
  // after host, port, user, password and dataType are already set.
  DcError result = invalid();
  RString v;
  if (!lookUp(record, "Host=", v)) return result;
  host = v;
  port = portOf(record, 21);
  user = lookUp(record, "Uid=", v) ? v : RString("anonymous");
  if (lookUp(record, "Pwd=", v)) {
    password = v;
  } else {
    // Anonymous FTP takes the account's name as password.
    RString name, unused;
    Environ::getpw(name, unused);
    password = name;
  }
  // Only the presence of "DataT=" counts; its value is ignored.
  dataType = lookUp(record, "DataT=", v) ? 0 : 1;
  if (lookUp(record, "Path=", v)) {
    path = v;
    result = DcErrorBase::kNoError;
  }
  return result;
}

DcError Gopher::splitObject(const RString& record, RString& host, int32_t& port,
                            int32_t& gopherType, RString& selector, int32_t& flag) {
  requireRemote(record, "gopher", "Gopher::splitObject(): object not a document",
                "Gopher::splitObject(): document not remote",
                "Gopher::splitObject(): not a gopher object");
  RString v;
  // Early returns leave the outputs not yet reached unchanged, while host and port may already be
  // set.
  if (!lookUp(record, "Host=", v)) return invalid();
  host = v;
  port = portOf(record, 70);
  if (!lookUp(record, "GopherType=", v) || v.length() == 0) return invalid();
  const char c = v[0];
  // The type is the character's code: "GopherType=1" gives 49, while "5" or a letter gives
  // kOtherType.
  gopherType = (c >= '0' && c <= '9' && c != '5') ? static_cast<int32_t>(c) : kOtherType;
  // Path is optional here; when absent, selector keeps what it held, which is empty in GopherArgs.
  lookUp(record, "Path=", selector);
  flag = 0;
  return DcError(DcErrorBase::kNoError);
}

DcError WWW::splitObject(const RString& record, RString& host, int32_t& port, RString& path) {
  requireRemote(record, "http", "WWW::splitObject(): object not a document",
                "WWW::splitObject(): document not remote", "WWW::splitObject(): not a www object");
  RString v;
  if (!lookUp(record, "Host=", v)) return invalid();
  host = v;
  port = portOf(record, 80);
  if (!lookUp(record, "Path=", v)) return invalid();
  path = v;
  return DcError(DcErrorBase::kNoError);
}

FTPArgs::FTPArgs() : port(-1), dataType(0), error(DcErrorBase::kInvalidObject) {}

FTPArgs::FTPArgs(const RString& record) : FTPArgs() {
  error = FTP::splitObject(record, host, port, user, password, path, dataType);
}

// The split's error is overwritten from the fields alone: a port of 0 from "Port=abc" passes,
// while -1 from an unset port fails.
DcError FTPArgs::test_() {
  if (host.length() == 0 || path.length() == 0 || port < 0) {
    zr_trace("FTPArgs::test_(): invalid object");
    error = DcErrorBase::kInvalidObject;
  } else {
    error = DcErrorBase::kNoError;
  }
  return error;
}

GopherArgs::GopherArgs()
    : port(-1), gopherType(kNoType), flag(0), error(DcErrorBase::kInvalidObject) {}

GopherArgs::GopherArgs(const RString& record, const RString& extraText) : GopherArgs() {
  extra = extraText;
  error = Gopher::splitObject(record, host, port, gopherType, selector, flag);
}

DcError GopherArgs::test_() {
  // Unlike the FTP test, the selector is not checked, so an empty one passes.
  error = (host.length() == 0 || port < 0) ? DcErrorBase::kInvalidObject : DcErrorBase::kNoError;
  return error;
}

WWWArgs::WWWArgs() : port(-1), error(DcErrorBase::kInvalidObject) {}

WWWArgs::WWWArgs(const RString& record) : WWWArgs() {
  error = WWW::splitObject(record, host, port, path);
}

DcError WWWArgs::test_() {
  if (host.length() == 0 || port < 0) {
    zr_trace("WWWArgs::test_(): invalid object");
    error = DcErrorBase::kInvalidObject;
  } else {
    error = DcErrorBase::kNoError;
  }
  return error;
}

int32_t dc_document_type(const RString& name) {
  RString lower = name;
  lower.toLower();
  if (is(lower, "text")) return kDcText;
  if (is(lower, "remote")) return kDcRemote;
  if (is(lower, "image")) return kDcImage;
  return kDcOther;
}
