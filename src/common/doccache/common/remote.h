// Remote documents: documents whose content lives on a gopher, HTTP or FTP
// server and is fetched through the document cache.
//
// A remote document's record (attribute lines "Name=value") holds
// "Type=Document", "DocumentType=Remote", "Protocol=" and the server's
// "Host=", "Port=", "Path=" (and "Uid=", "Pwd=", "DataT=" for FTP,
// "GopherType=" for gopher). Values are taken from the first line that
// begins with the attribute name and "=" (valueOf, recordtext.h).
//
// Remote::type classifies a record (the protocol compared in lower case).
// The three splits take a record apart into the connection arguments of
// their protocol, filling in defaults (ports 21, 70, 80; FTP user
// "anonymous" with the name of the account that runs the process as
// password), and answer DcError 28 ("Invalid object") when the host, the
// path (FTP, HTTP) or the gopher type is missing. A record that is not a
// remote document of the split's own protocol is a programming error (fatal
// assertion): callers classify it first. A "Port=" value is read as a decimal
// number like atoi (not a number: 0).
//
// FTPArgs, GopherArgs, WWWArgs: the arguments as plain records. Made empty
// they hold error 28; made from a record they hold what the split set (the
// defaults below where it set nothing) and the split's error. The flags are
// 0 until a split sets them. An FTP password is never written to a trace.
//
// dc_document_type: the cache's code for a kind of stored content.
//
// Values and static functions only; no state.
#ifndef ZR_COMMON_DOCCACHE_COMMON_REMOTE_H
#define ZR_COMMON_DOCCACHE_COMMON_REMOTE_H

#include <cstdint>

#include "common/errorhandler/dcerror.h"
#include "common/utils/str.h"

class Remote {
 public:
  enum Kind : int32_t {
    kNotRemote = 0,  // not a remote document, or no "Protocol=" line
    kOther = 1,
    kGopher = 2,
    kHttp = 3,
    kSql = 4,
    kFtp = 5
  };

  Remote() = delete;
  static int32_t type(const RString& record);
};

class FTP {
 public:
  FTP() = delete;
  // REQUIRES: a remote document record with protocol "ftp".
  static DcError splitObject(const RString& record, RString& host, int32_t& port, RString& user,
                             RString& password, RString& path, int32_t& dataType);
};

class Gopher {
 public:
  // The gopher type of a first character other than "0"-"4", "6"-"9".
  static constexpr int32_t kOtherType = 1000;

  Gopher() = delete;
  // REQUIRES: a remote document record with protocol "gopher".
  static DcError splitObject(const RString& record, RString& host, int32_t& port,
                             int32_t& gopherType, RString& selector, int32_t& flag);
};

class WWW {
 public:
  WWW() = delete;
  // REQUIRES: a remote document record with protocol "http".
  static DcError splitObject(const RString& record, RString& host, int32_t& port, RString& path);
};

struct FTPArgs {
  // Empty, port -1, error 28.
  FTPArgs();
  // REQUIRES: as FTP::splitObject.
  explicit FTPArgs(const RString& record);
  // Error 28 when host or path is empty or the port negative, else 0.
  DcError test_();

  RString host;
  int32_t port;
  RString user;
  RString password;
  RString path;
  int32_t dataType;  // 0 when the record has "DataT=", 1 otherwise
  DcError error;
};

struct GopherArgs {
  static constexpr int32_t kNoType = 1001;

  // Empty, port -1, gopher type 1001, error 28.
  GopherArgs();
  // REQUIRES: as Gopher::splitObject.
  GopherArgs(const RString& record, const RString& extra);
  // Error 28 when the host is empty or the port negative, else 0.
  DcError test_();

  RString host;
  int32_t port;
  int32_t gopherType;
  RString selector;
  int32_t flag;
  RString extra;  // given by the maker; a cache key needs it empty
  DcError error;
};

struct WWWArgs {
  // Empty, port -1, error 28.
  WWWArgs();
  // REQUIRES: as WWW::splitObject.
  explicit WWWArgs(const RString& record);
  // Error 28 when the host is empty or the port negative, else 0.
  DcError test_();

  RString host;
  int32_t port;
  RString path;
  DcError error;
};

// Kinds of stored content.
enum DcDocumentType : int32_t { kDcText = 0, kDcOther = 1, kDcRemote = 2, kDcImage = 3 };

// "text" 0, "remote" 2, "image" 3 (in any case), anything else 1.
int32_t dc_document_type(const RString& name);

#endif
