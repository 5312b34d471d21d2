/*
 * Exercises the remote-document helpers. Remote::type sorts a record by its Type, DocumentType and
 * Protocol lines. FTP, Gopher and WWW splitObject copy host, port, path and protocol fields from a
 * record into output references and return kNoError or kInvalidObject. FTPArgs, GopherArgs and
 * WWWArgs run those splits on construction and keep the error; their test_() rechecks fields set
 * by hand. Death tests confirm that each split aborts when given a record that is not a document,
 * is not remote, or belongs to another protocol.
 */
#include "common/doccache/common/remote.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "kit/capture.h"
#include "kit/strings.h"

namespace remote_test {

using zrtest::rstring;
using zrtest::str;

// A remote document record of the protocol, with further lines.
RString remoteRecord(const std::string& protocol, const std::string& lines) {
  // The fixed header lines come first, so each case varies only the Protocol value and what
  // follows it. An empty lines argument ends the record right after the protocol's newline.
  return rstring("ObjectID=0x00000010\nType=Document\nDocumentType=Remote\nProtocol=" + protocol +
                 "\n" + lines);
}

// The name of the account that runs the test, as the system's password file
// has it.
std::string accountName() {
  // getpwuid returns null when the user id has no password-file entry, and the empty string is
  // then returned for the anonymous-FTP comparison.
  const struct passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

// A password made at run time, so no fixture holds one.
std::string madePassword() { return "pw-" + std::to_string(getpid() * 7 + 3); }

// Protocol names match regardless of case (http, HTTP, Sql). An unknown, empty or NUL-embedded
// protocol gives kOther. A record without Type=Document starting a line, or without
// DocumentType=Remote in exactly that case, gives kNotRemote, and so does an empty record.
TEST(RemoteTest, KindsByProtocol) {
  struct Case {
    std::string record;
    int32_t kind;
  };
  const Case cases[] = {
      {str(remoteRecord("gopher", "")), Remote::kGopher},
      {str(remoteRecord("http", "")), Remote::kHttp},
      {str(remoteRecord("HTTP", "")), Remote::kHttp},
      {str(remoteRecord("Sql", "")), Remote::kSql},
      {str(remoteRecord("ftp", "")), Remote::kFtp},
      {str(remoteRecord("news", "")), Remote::kOther},
      {str(remoteRecord("", "")), Remote::kOther},
      {str(remoteRecord(std::string("http\0x", 6), "")), Remote::kOther},
      {"Type=Document\nDocumentType=Remote\n", Remote::kNotRemote},
      {"Type=Collection\nDocumentType=Remote\nProtocol=http\n", Remote::kNotRemote},
      {"Type=Document\nDocumentType=remote\nProtocol=http\n", Remote::kNotRemote},
      {"Type=Document\nDocumentType=text\nProtocol=http\n", Remote::kNotRemote},
      {"XType=Document\nDocumentType=Remote\nProtocol=http\n", Remote::kNotRemote},
      {"Title=en:Type=Document\nDocumentType=Remote\nProtocol=http\n", Remote::kNotRemote},
      {"", Remote::kNotRemote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(Remote::type(rstring(c.record)), c.kind);
  }
}

TEST(RemoteTest, FtpSplitAndDefaults) {
  const std::string secret = madePassword();
  RString host, user, password, path;
  int32_t port = 0, dataType = 7;
  DcError e = FTP::splitObject(
      remoteRecord("ftp", "Host=ftp.example.org\nPort=2121\nUid=kim\nPwd=" + secret +
                              "\nPath=/pub/a\nDataT=I\n"),
      host, port, user, password, path, dataType);
  EXPECT_EQ(e, DcErrorBase::kNoError);
  EXPECT_EQ(str(host), "ftp.example.org");
  EXPECT_EQ(port, 2121);
  EXPECT_EQ(str(user), "kim");
  EXPECT_EQ(str(password), secret);
  EXPECT_EQ(str(path), "/pub/a");
  EXPECT_EQ(dataType, 0);

  // Anonymous by default, with the account's name as password.
  const FTPArgs anon(remoteRecord("FTP", "Host=ftp.example.org\nPath=/pub/b\n"));
  EXPECT_EQ(anon.error, DcErrorBase::kNoError);
  EXPECT_EQ(anon.port, 21);
  EXPECT_EQ(str(anon.user), "anonymous");
  // The default password is the running account's name, so the expected value is read from the
  // password file rather than written into the test.
  EXPECT_EQ(str(anon.password), accountName());
  EXPECT_EQ(anon.dataType, 1);

  // No path: error 28, the rest set.
  const FTPArgs noPath(remoteRecord("ftp", "Host=h\n"));
  // A missing Path still fills host, port, user and dataType before kInvalidObject comes back, so
  // outputs are partly written on this error.
  EXPECT_EQ(noPath.error, DcErrorBase::kInvalidObject);
  EXPECT_EQ(str(noPath.host), "h");
  EXPECT_EQ(noPath.port, 21);
  EXPECT_EQ(str(noPath.user), "anonymous");
  EXPECT_EQ(noPath.dataType, 1);
  EXPECT_EQ(noPath.path.length(), 0);

  // No host: error 28, nothing set.
  host = "kept";
  port = 5;
  dataType = 9;
  e = FTP::splitObject(remoteRecord("ftp", "Path=/x\nPort=1\n"), host, port, user, password, path,
                       dataType);
  EXPECT_EQ(e, DcErrorBase::kInvalidObject);
  EXPECT_EQ(str(host), "kept");
  EXPECT_EQ(port, 5);
  EXPECT_EQ(dataType, 9);
  EXPECT_EQ(str(path), "/pub/a");
}

TEST(RemoteTest, GopherTypesAndDefaults) {
  struct Case {
    const char* typeLine;  // null: no "GopherType=" line
    bool ok;
    int32_t gopherType;
  };
  // Types 0, 1, 4, 6 and 9 come back as their character codes (49 is '1'); 5 and h map to 1000,
  // and "1dir" uses only its first character. An empty or absent GopherType line is an error that
  // leaves type, selector and flag at their seeds, although host and the default port 70 are
  // already set.
  const Case cases[] = {
      {"0", true, '0'}, {"1", true, 49},      {"4", true, '4'},  {"6", true, '6'},
      {"9", true, '9'}, {"5", true, 1000},    {"h", true, 1000}, {"1dir", true, '1'},
      {"", false, 77},  {nullptr, false, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeLine != nullptr ? c.typeLine : "(none)");
    std::string lines = "Host=gopher.example.org\nPath=/sel\n";
    if (c.typeLine != nullptr) lines += std::string("GopherType=") + c.typeLine + "\n";
    RString host, selector("kept");
    int32_t port = 0, type = 77, flag = 5;
    const DcError e =
        Gopher::splitObject(remoteRecord("gopher", lines), host, port, type, selector, flag);
    EXPECT_EQ(e, c.ok ? DcErrorBase::kNoError : DcErrorBase::kInvalidObject);
    EXPECT_EQ(str(host), "gopher.example.org");  // set before the type is looked at
    EXPECT_EQ(port, 70);
    EXPECT_EQ(type, c.gopherType);
    EXPECT_EQ(str(selector), c.ok ? "/sel" : "kept");
    EXPECT_EQ(flag, c.ok ? 0 : 5);
  }
  // Without a path the selector stays as it was.
  RString host, selector("kept");
  int32_t port = 0, type = 0, flag = 1;
  // Port=7070 overrides the default of 70. Without a Path line the selector keeps its earlier
  // value even though the split succeeds and clears flag to 0.
  EXPECT_EQ(Gopher::splitObject(remoteRecord("gopher", "Host=g\nPort=7070\nGopherType=1\n"), host,
                                port, type, selector, flag),
            DcErrorBase::kNoError);
  EXPECT_EQ(port, 7070);
  EXPECT_EQ(str(selector), "kept");
  EXPECT_EQ(flag, 0);
}

TEST(RemoteTest, HttpSplitAndPorts) {
  struct Case {
    std::string lines;
    bool ok;
    const char* host;
    int32_t port;
    const char* path;
  };
  // Port text is read as a leading decimal number. The default is 80, non-numeric text gives 0,
  // trailing junk after the digits is dropped, a leading blank is skipped, negatives are kept, and
  // overflow clamps to INT32_MAX. Without Path, host and port are written but path is not; without
  // Host, nothing is written.
  const Case cases[] = {
      {"Host=www.example.org\nPath=/index.html\n", true, "www.example.org", 80, "/index.html"},
      {"Host=w\nPort=8080\nPath=/\n", true, "w", 8080, "/"},
      {"Host=w\nPort=abc\nPath=/\n", true, "w", 0, "/"},
      {"Host=w\nPort=81x\nPath=/\n", true, "w", 81, "/"},
      {"Host=w\nPort= 82\nPath=/\n", true, "w", 82, "/"},
      {"Host=w\nPort=-5\nPath=/\n", true, "w", -5, "/"},
      {"Host=w\nPort=99999999999\nPath=/\n", true, "w", INT32_MAX, "/"},
      {"Host=w\nPort=8080\n", false, "w", 8080, "kept"},
      {"Path=/\nPort=1\n", false, "kept", -2, "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    RString host("kept"), path("kept");
    int32_t port = -2;
    EXPECT_EQ(WWW::splitObject(remoteRecord("http", c.lines), host, port, path),
              c.ok ? DcErrorBase::kNoError : DcErrorBase::kInvalidObject);
    EXPECT_EQ(str(host), c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(str(path), c.path);
  }
}

TEST(RemoteTest, ArgumentRecordsAndTheirTests) {
  const FTPArgs ftp;
  EXPECT_EQ(ftp.port, -1);
  EXPECT_EQ(ftp.error, DcErrorBase::kInvalidObject);
  const GopherArgs gopher;
  EXPECT_EQ(gopher.port, -1);
  EXPECT_EQ(gopher.gopherType, GopherArgs::kNoType);
  EXPECT_EQ(gopher.error, DcErrorBase::kInvalidObject);
  const WWWArgs www;
  EXPECT_EQ(www.port, -1);
  EXPECT_EQ(www.error, DcErrorBase::kInvalidObject);

  // Made from records, they keep the split's error and the unset defaults.
  const WWWArgs noHost(remoteRecord("http", "Path=/\n"));
  EXPECT_EQ(noHost.error, DcErrorBase::kInvalidObject);
  EXPECT_EQ(noHost.port, -1);
  const GopherArgs g(remoteRecord("gopher", "Host=g\nGopherType=0\n"), RString("extra"));
  EXPECT_EQ(g.error, DcErrorBase::kNoError);
  EXPECT_EQ(str(g.extra), "extra");
  // Copy assignment carries host, gopherType and the extra string given to the constructor.
  GopherArgs copy;
  copy = g;
  EXPECT_EQ(str(copy.host), "g");
  EXPECT_EQ(copy.gopherType, '0');
  EXPECT_EQ(str(copy.extra), "extra");

  struct Case {
    const char* host;
    int32_t port;
    const char* path;
    bool ftpOk, wwwOk, gopherOk;
  };
  // All three test_() checks require a nonempty host and a port of at least 0, so 0 passes and -1
  // fails; only FTP also requires a nonempty path. Each check stores its result in error as well
  // as returning it.
  const Case cases[] = {
      {"h", 21, "/p", true, true, true},   {"h", 0, "/p", true, true, true},
      {"", 21, "/p", false, false, false}, {"h", -1, "/p", false, false, false},
      {"h", 21, "", false, true, true},  // only FTP needs a path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + std::to_string(c.port) + " " + c.path);
    FTPArgs f;
    f.host = c.host;
    f.port = c.port;
    f.path = c.path;
    WWWArgs w;
    w.host = c.host;
    w.port = c.port;
    w.path = c.path;
    GopherArgs o;
    o.host = c.host;
    o.port = c.port;
    o.selector = c.path;
    const DcErrorBase::DcCode ok = DcErrorBase::kNoError, bad = DcErrorBase::kInvalidObject;
    EXPECT_EQ(f.test_(), c.ftpOk ? ok : bad);
    EXPECT_EQ(f.error, c.ftpOk ? ok : bad);
    EXPECT_EQ(w.test_(), c.wwwOk ? ok : bad);
    EXPECT_EQ(w.error, c.wwwOk ? ok : bad);
    EXPECT_EQ(o.test_(), c.gopherOk ? ok : bad);
    EXPECT_EQ(o.error, c.gopherOk ? ok : bad);
  }
}

// At verbosity 1, FTPArgs::test_ on a record without Path writes its invalid-object message to
// stderr. The password is generated per process and must appear nowhere in that captured output.
TEST(RemoteTest, PasswordsStayOutOfTraces) {
  const std::string secret = madePassword();
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture cap;
  FTPArgs args(remoteRecord("ftp", "Host=h\nPwd=" + secret + "\n"));
  args.test_();
  const std::string log = cap.text();
  EXPECT_NE(log.find("FTPArgs::test_(): invalid object"), std::string::npos) << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// The names text, remote and image match in any letter case. Anything else gives kDcOther,
// including the empty name and "text" followed by a NUL.
TEST(RemoteTest, DocumentKinds) {
  struct Case {
    std::string name;
    int32_t kind;
  };
  const Case cases[] = {
      {"text", kDcText},     {"TEXT", kDcText},   {"remote", kDcRemote},
      {"Remote", kDcRemote}, {"image", kDcImage}, {"IMAGE", kDcImage},
      {"", kDcOther},        {"html", kDcOther},  {std::string("text\0", 5), kDcOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dc_document_type(rstring(c.name)), c.kind);
  }
}

// Each split aborts with SIGABRT when its precondition fails: the record must be a document, must
// be remote, and must have the split's own protocol. The assertion message names the function and
// the reason. The first expectation pins the whole message, including the source path and a
// numeric line.
TEST(RemoteDeathTest, SplitsRequireTheirOwnRemoteDocuments) {
  const RString notDocument("Type=Collection\nDocumentType=Remote\nProtocol=ftp\n");
  const RString notRemote("Type=Document\nDocumentType=text\nProtocol=http\n");
  const RString httpRecord = remoteRecord("http", "Host=h\nPath=/\n");
  RString a, b, c, d;
  int32_t x = 0, y = 0;
  EXPECT_EXIT(FTP::splitObject(notDocument, a, x, b, c, d, y), testing::KilledBySignal(SIGABRT),
              "^Orbelline assertion failed: FTP::splitObject\\(\\): object not a document; "
              "file: src/common/doccache/common/remote; line: [0-9]+\n$");
  EXPECT_EXIT(WWW::splitObject(notRemote, a, x, b), testing::KilledBySignal(SIGABRT),
              "WWW::splitObject\\(\\): document not remote");
  EXPECT_EXIT(Gopher::splitObject(httpRecord, a, x, y, b, x), testing::KilledBySignal(SIGABRT),
              "Gopher::splitObject\\(\\): not a gopher object");
  EXPECT_EXIT(FTP::splitObject(httpRecord, a, x, b, c, d, y), testing::KilledBySignal(SIGABRT),
              "FTP::splitObject\\(\\): not a ftp object");
}

}  // namespace remote_test
