// The directory protocol engine against independent peers: requests made by
// curl and answered over loopback, heads and replies read by Python's http
// modules; and the traces of a whole exchange, which never show a password.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "api/cplusplus/zrdap/zrdap.h"
#include "common/http/base64.h"
#include "common/utils/file.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/net.h"
#include "kit/strings.h"
#include "kit/zrdap.h"

namespace {

using zrtest::rstring;
using zrtest::str;

// Credentials made up for each run.
std::string madeUser() { return "user" + std::to_string(getpid() % 1000); }
// Seeded from the process id, so every call within one run gives the same password: "pw" followed
// by 12 lowercase letters, for example "pwqkd..." with 14 characters in all.
std::string madePassword() {
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  std::string p = "pw";
  for (int i = 0; i < 12; ++i) p += static_cast<char>('a' + rng() % 26);
  return p;
}

// The wire text of one value, as the engine writes it, so request bodies and expected replies
// match its format.
std::string valueText(const ZRDAPObject& v) { return str(v.serialize()); }

// The engine's reply to request bytes, over a protocol user serving 0 and 1
// with filled results.
std::string engineReply(const std::string& request) {
  // Filled results make each reply carry the recording protocol's sample values instead of empty
  // ones; for getUsers that is an ObjectArray holding one object, then an object.
  zrtest::RecordingV1::Script script;
  script.filled = true;
  // The user serves versions 0 and 1, so a request naming either one reaches the recording
  // protocol.
  SmartPtr<zrtest::VersionUser> user = new zrtest::VersionUser({0, 1}, script);
  return zrtest::runRequest(user.ptr(), new ContentImpl_RString(rstring(request)));
}

// Reads one HTTP request from fd: its head, then Content-length bytes.
std::string readRequest(int fd) {
  // The whole request, head and body, is returned as it came off the socket.
  std::string got;
  ZRDAPRequest head;
  size_t headEnd = std::string::npos;
  // The loop stops after 5 seconds without data, at end of file or a read error, when the head
  // turns out bad, or once the head and its body are all in.
  while (zrtest::readableWithin(fd, 5000)) {
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    const size_t before = got.size();
    got.append(buf, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      // add_data reports how many bytes of this chunk belonged to the head. For example, 1024
      // bytes already read and 200 used from the second chunk give headEnd = 1224, the body's
      // offset in got.
      const int32_t used = head.add_data(buf, static_cast<int32_t>(n));
      if (head.complete()) headEnd = before + static_cast<size_t>(used);
      if (!head.ok()) break;
    }
    // A negative Content-length is treated as zero, so a head without a body ends the read at
    // headEnd.
    if (headEnd != std::string::npos &&
        got.size() >= headEnd + static_cast<size_t>(std::max(head.contentLength(), 0)))
      break;
  }
  return got;
}

// exit stays -1 when curl or the listener is missing, and becomes 128 when curl did not exit
// normally.
struct CurlRun {
  int exit = -1;
  std::string received;  // the request's bytes
  std::string headers;   // the reply head as curl wrote it
  std::string body;      // the reply body as curl wrote it
  std::string reply;     // what the engine answered
};

// Runs curl with args and the URL of a listener of the test, answers its
// request with the engine.
CurlRun curlExchange(std::vector<std::string> args, const std::string& path) {
  CurlRun r;
  RString curl;
  if (!find_in_path("curl", curl)) return r;
  zrtest::TempDir dir;
  int port = 0;
  // port receives the number of the loopback port that curl is pointed at.
  const int listener = zrtest::listenLoopback(2, &port);
  if (listener < 0) return r;
  // The options go in front so that curl's full path is argv[0] for execv. "-q" comes first so no
  // curlrc is read, "--noproxy *" keeps the request off any proxy, and "-D" and "-o" save the
  // reply head and body to files.
  args.insert(args.begin(), {str(curl), "-q", "-s", "--max-time", "10", "--noproxy", "*", "-D",
                             dir.path() + "/head", "-o", dir.path() + "/body"});
  args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
  const pid_t pid = fork();
  // The child drops its copy of the listener and becomes curl; exit code 127 marks a failed exec.
  if (pid == 0) {
    close(listener);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Only one connection is served, and only if curl connects within 10 seconds.
  if (zrtest::readableWithin(listener, 10000)) {
    const int conn = accept(listener, nullptr, nullptr);
    if (conn >= 0) {
      r.received = readRequest(conn);
      r.reply = engineReply(r.received);
      // MSG_NOSIGNAL turns a closed peer into a failed send rather than a SIGPIPE.
      send(conn, r.reply.data(), r.reply.size(), MSG_NOSIGNAL);
      close(conn);
    }
  }
  close(listener);
  int status = 0;
  waitpid(pid, &status, 0);
  // Exit code 128 stands for a curl killed by a signal, so it never passes as 0.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  r.headers = zrtest::readFile(dir.path() + "/head");
  r.body = zrtest::readFile(dir.path() + "/body");
  return r;
}

// The body of a reply: what follows its head's empty line.
std::string bodyOf(const std::string& reply) {
  // An empty string is returned when the reply has no blank line ending its head.
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

TEST(SzrdapRealClientTest, CurlRequestsAreAnswered) {
  RString curl;
  if (!find_in_path("curl", curl)) GTEST_SKIP() << "curl is not installed";
  zrtest::TempDir dir;
  ZR_API_StringArray attributes;
  attributes.insert("Name");
  const std::string body =
      valueText(ZRDAPObject(attributes)) + valueText(ZRDAPObject(ZR_API_Object()));
  zrtest::writeFile(dir.path() + "/body", body);
  const std::string user = madeUser(), password = madePassword();

  // --request-target puts the action name where a path would go, giving "POST ZR_DAP_GETUSERS
  // HTTP/1.0", and --data-binary with "@" sends the file's bytes unchanged.
  const CurlRun got =
      curlExchange({"--http1.0", "--request-target", "ZR_DAP_GETUSERS", "-H", "ZRDAP-Version: 1",
                    "-H", "Content-Type: application/x-zrdap", "-u", user + ":" + password,
                    "--data-binary", "@" + dir.path() + "/body"},
                   "/");
  ASSERT_EQ(got.exit, 0) << got.received;  // 18 would be a short body
  // curl's head: "Content-Length", "Host", "User-Agent", "Accept" and
  // "Content-Type" besides the protocol's fields; read all the same.
  for (const char* field : {"\r\nContent-Length: ", "\r\nHost: ", "\r\nUser-Agent: ",
                            "\r\nAccept: ", "\r\nContent-Type: "})
    EXPECT_NE(got.received.find(field), std::string::npos) << field;
  const std::string expectedBody =
      "ZR_DAP_TYPE=ObjectArray\nCount=1\n\nZR_DAP_TYPE=Object\nName=y\n\n"
      "ZR_DAP_TYPE=Object\nName=x\n\n";
  EXPECT_EQ(bodyOf(got.reply), expectedBody);
  EXPECT_EQ(got.body, expectedBody);
  // curl saves the head byte for byte, so the engine's exact field spelling, "Content-length", is
  // compared here.
  EXPECT_EQ(got.headers, "HTTP/1.0 200 Ok\r\nContent-length: " +
                             std::to_string(expectedBody.size()) + "\r\nZRDAP-Version: 1\r\n\r\n");

  // The Authorization line is the one setAuth writes, and coreutils agrees.
  ZRDAPRequest mine("ZR_DAP_GETUSERS", 1, 0);
  ASSERT_TRUE(mine.setAuth(rstring(user), rstring(password)));
  const std::string line = "\r\nAuthorization: " + str(mine.header().getAuthorization()) + "\r\n";
  EXPECT_NE(got.received.find(line), std::string::npos) << got.received;
  std::string coded;
  // printf %s adds no newline to the input, but base64 ends its output with one; hence the "\n"
  // below. At most 22 input bytes give 32 characters, well under base64's line wrap.
  ASSERT_EQ(zrtest::runShell("printf %s '" + user + ":" + password + "' | base64", &coded), 0);
  EXPECT_EQ("Basic " + coded, str(mine.header().getAuthorization()) + "\n");
}

TEST(SzrdapRealClientTest, APathIsNoActionName) {
  RString curl;
  if (!find_in_path("curl", curl)) GTEST_SKIP() << "curl is not installed";
  // An empty --data-binary still makes a POST, with a zero Content-length.
  const CurlRun got = curlExchange({"--http1.0", "-H", "ZRDAP-Version: 1", "--data-binary", ""},
                                   "/ZR_DAP_GETUSERS");
  ASSERT_EQ(got.exit, 0);
  // rfind at position 0 tests that the request line starts the request, with the path kept as curl
  // sent it.
  EXPECT_EQ(got.received.rfind("POST /ZR_DAP_GETUSERS HTTP/1.0\r\n", 0), 0u);
  // The slash makes the path an unknown action, so reason code 2 quotes the whole path back.
  EXPECT_EQ(got.body,
            "ZR_DAP_TYPE=Error\nCount=1\n\nZR_DAP_TYPE=Reason\nZR_Reason_source=10005\n"
            "ZR_Reason_code=2\nZR_Reason_quote=/ZR_DAP_GETUSERS\nZR_Reason_isunrolled=0\n"
            "ZR_Reason_type=0\n\n");
  EXPECT_NE(got.headers.find("\r\nZRDAP_ReasonCount: 1\r\n"), std::string::npos);
}

// ---- Python's http modules as independent readers

const char kPythonServer[] = R"PY(
import sys, socket, http.server
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers["Content-length"])
        body = self.rfile.read(n)
        print(self.command, self.path, self.request_version, n, len(body))
        sys.stdout.write(body.decode("latin-1"))
        self.send_response(200)
        self.end_headers()
    def log_message(self, *args):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H, bind_and_activate=False)
s.socket = socket.socket(fileno=int(sys.argv[1]))
s.handle_request()
)PY";

const char kPythonReply[] = R"PY(
import sys, io, http.client
data = open(sys.argv[1], "rb").read()
class Sock:
    def makefile(self, mode):
        return io.BytesIO(data)
r = http.client.HTTPResponse(Sock())
r.begin()
try:
    body = r.read()
    print(r.status, r.reason, r.getheader("Content-length"), len(body))
    sys.stdout.write(body.decode("latin-1"))
except http.client.IncompleteRead:
    print("IncompleteRead")
)PY";

// Single-quotes s for the shell: each ' becomes '\'' (close, escaped quote, reopen), so it's turns
// into 'it'\''s'.
std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(SzrdapPythonTest, PythonReadsRequestsAndReplies) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string body = valueText(ZRDAPObject(ZR_API_String(madeUser().c_str()))) +
                           valueText(ZRDAPObject(ZR_API_String("a\nb")));
  ZRDAPRequest request("ZR_DAP_IDENTIFY", 1, static_cast<int32_t>(body.size()));
  const std::string wire = str(request.wireText()) + body;

  // The request, sent to an http.server handler on loopback.
  int port = 0;
  const int listener = zrtest::listenLoopback(1, &port);
  ASSERT_GE(listener, 0);
  // The client connects and sends the whole request before Python runs, so the connection waits in
  // the listener's queue. Python then adopts the listener through the descriptor number passed as
  // its argument.
  const int client = zrtest::connectLoopback(port);
  ASSERT_GE(client, 0);
  ASSERT_EQ(send(client, wire.data(), wire.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(wire.size()));
  std::string out;
  EXPECT_EQ(zrtest::runShell("/usr/bin/python3 -c " + shellQuoted(kPythonServer) + " " +
                                 std::to_string(listener),
                             &out),
            0);
  close(client);
  close(listener);
  // Python prints the method, the action as its path, the version, Content-length and the byte
  // count it read, then the body.
  EXPECT_EQ(out, "POST ZR_DAP_IDENTIFY HTTP/1.0 " + std::to_string(body.size()) + " " +
                     std::to_string(body.size()) + "\n" + body);

  // Replies, read by http.client: a normal one, an error reply, and one cut
  // short by a byte, which must not pass.
  zrtest::TempDir dir;
  ZR_API_StringArray none;
  const std::string users = valueText(ZRDAPObject(none)) + valueText(ZRDAPObject(ZR_API_Object()));
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"getUsers",
       str(ZRDAPRequest("ZR_DAP_GETUSERS", 1, static_cast<int32_t>(users.size())).wireText()) +
           users},
      {"error reply", str(ZRDAPRequest("ZR_DAP_NONE", 1, 0).wireText())},
  };
  for (const Case& c : cases) {
    const std::string reply = engineReply(c.request);
    const std::string replyBody = bodyOf(reply);
    // A reply with an empty body would lose a head byte when cut short below, not a body byte.
    ASSERT_FALSE(replyBody.empty()) << c.name;
    zrtest::writeFile(dir.path() + "/reply", reply);
    ASSERT_EQ(
        zrtest::runShell(
            "/usr/bin/python3 -c " + shellQuoted(kPythonReply) + " " + dir.path() + "/reply", &out),
        0);
    const std::string n = std::to_string(replyBody.size());
    // Both the normal reply and the error reply carry status "200 Ok", with a Content-length equal
    // to the body's length.
    EXPECT_EQ(out, "200 Ok " + n + " " + n + "\n" + replyBody) << c.name;
    // Dropping the last byte leaves the body one byte short of Content-length.
    zrtest::writeFile(dir.path() + "/reply", reply.substr(0, reply.size() - 1));
    ASSERT_EQ(
        zrtest::runShell(
            "/usr/bin/python3 -c " + shellQuoted(kPythonReply) + " " + dir.path() + "/reply", &out),
        0);
    EXPECT_EQ(out, "IncompleteRead\n") << c.name;
  }
}

// ---- traces

// An upper protocol whose user records carry a password hash.
class HashV1 : public zrtest::RecordingV1 {
 public:
  explicit HashV1(const std::string& hash) : RecordingV1({}), hash_(hash) {}
  ZRDAP_getUser_Out getUser(const ZRDAP_getUser_In& in) override {
    // The base call is kept so the operation is still recorded.
    RecordingV1::getUser(in);
    ZRDAP_getUser_Out o;
    // The record places the hash after "Passwd=", the text the trace must never show.
    o.user = ZR_API_Object(ZR_Private_Object(rstring("UName=u\nPasswd=" + hash_ + "\n")));
    return o;
  }

 private:
  std::string hash_;
};

class HashUser : public SZRDAProtocolUser {
 public:
  explicit HashUser(const std::string& hash) : hash_(hash) {}
  // Every version number asked for gets a fresh HashV1.
  SZRDAPBasePtr protocol(int32_t) override { return new HashV1(hash_); }

 private:
  std::string hash_;
};

TEST(SzrdapTraceTest, TracesShowNoPassword) {
  const std::string user = madeUser(), password = madePassword();
  // The hash shares the password's 12 letters but not its "pw" prefix, so it is searched for on
  // its own below.
  const std::string hash = "hash" + password.substr(2);
  // The base64 text that Basic authorization carries for these credentials.
  const std::string credentials = str(base64_encode_string(rstring(user + ":" + password)));
  // Every topic is traced at level 1, and stderr is captured until err's text is read.
  Verbose::instance()->setTopics("ALL");
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;

  // An identify request with Basic credentials, its password also escaped.
  const std::string identifyBody =
      valueText(ZRDAPObject(ZR_API_String(user.c_str()))) +
      valueText(ZRDAPObject(ZR_API_String((password + "\\x").c_str())));
  ZRDAPRequest identify("ZR_DAP_IDENTIFY", 1, static_cast<int32_t>(identifyBody.size()));
  ASSERT_TRUE(identify.setAuth(rstring(user), rstring(password)));
  SmartPtr<zrtest::VersionUser> versions = new zrtest::VersionUser({1});
  zrtest::runRequest(versions.ptr(),
                     new ContentImpl_RString(rstring(str(identify.wireText()) + identifyBody)));
  ASSERT_TRUE(versions->made.ok());
  // The password with its escaped backslash reached the operation unmasked; only the trace hides
  // it.
  EXPECT_EQ(versions->made->args[1], password + "\\x");  // it did go through

  // A user record with its password hash in the reply.
  ZR_API_StringArray none;
  const std::string getUserBody = valueText(ZRDAPObject(ZR_API_String("u"))) +
                                  valueText(ZRDAPObject(none)) +
                                  valueText(ZRDAPObject(ZR_API_Object()));
  const std::string reply = zrtest::runRequest(
      new HashUser(hash),
      new ContentImpl_RString(
          rstring(str(ZRDAPRequest("ZR_DAP_GETUSER", 1, static_cast<int32_t>(getUserBody.size()))
                          .wireText()) +
                  getUserBody)));
  // The reply does carry the hash, so its absence from the log below means the trace left it out.
  EXPECT_NE(reply.find("Passwd=" + hash), std::string::npos);

  const std::string log = err.text();
  // The log is there (else the checks below prove nothing) ...
  EXPECT_NE(log.find("SZRDAPv1::prepare_getUser(): response=@"), std::string::npos) << log;
  // The traced head shows the Authorization field with its credentials replaced by asterisks.
  EXPECT_NE(log.find("SZRDAP::doit(): ZRDAPRequest:@POST ZR_DAP_IDENTIFY HTTP/1.0\r\n"
                     "Authorization: Basic ********\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ZRDAPObject::add(complete): String"), std::string::npos) << log;
  // ... and holds no secret.
  EXPECT_EQ(log.find(password), std::string::npos) << log;
  EXPECT_EQ(log.find(credentials), std::string::npos) << log;
  EXPECT_EQ(log.find(hash), std::string::npos) << log;
  // Not even the key "Passwd=" may appear, so no part of the user record's secret field is traced.
  EXPECT_EQ(log.find("Passwd="), std::string::npos) << log;
}

}  // namespace
