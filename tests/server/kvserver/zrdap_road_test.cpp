// Directory requests (client request 92) end to end, client -> kvserver ->
// lumastore in a network namespace of the test's own: users and groups made
// and changed through the engine by "system", checked by a separate client;
// an ordinary user refused by the database; identify not offered over the
// session; sessions identified through a "tcp" module or not at all
// refused. A session identified through the directory gateway's stand-in
// forwards its requests there with its own Basic credentials. A loopback
// bridge of the test hands curl's and Python's HTTP requests through a
// client's executeZRDAP, and both read the reply as a whole HTTP/1.0 answer.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "common/http/base64.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "kit/zrdapgate.h"
#include "server/kvserver/kvtest.h"

namespace zrdaproadtest {
namespace {

// Copies exactly length() bytes from chars(), so a reply with embedded NULs or no terminator comes
// through whole.
std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Values and requests, written out from the wire format.
std::string S(const std::string& v) { return "ZR_DAP_TYPE=String\n" + v + "\n\n"; }
// Each element goes on its own line and a blank line ends the array, so A({}) is just the type
// line followed by one empty line.
std::string A(const std::vector<std::string>& v) {
  std::string t = "ZR_DAP_TYPE=StringArray\n";
  for (const std::string& e : v) t += e + "\n";
  return t + "\n";
}
// The record's lines must each end in a newline; the final newline then leaves the blank line that
// closes the object. O() alone gives the 20 bytes "ZR_DAP_TYPE=Object\n\n".
std::string O(const std::string& record = "") { return "ZR_DAP_TYPE=Object\n" + record + "\n"; }
std::string I(int n) { return "ZR_DAP_TYPE=Integer\n" + std::to_string(n) + "\n\n"; }
// Content-length counts the body's bytes, so request("X", O()) carries "Content-length: 20".
std::string request(const std::string& action, const std::string& body) {
  return "POST " + action + " HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
         "\r\nZRDAP-Version: 1\r\n\r\n" + body;
}
// The reply's body (after the head).
std::string bodyOf(const std::string& reply) {
  // Returns an empty string when the reply has no blank line, for example a "refused 1" text from
  // call.
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}
// "ok" for a reply without reasons, else "reason <source>:<code>".
std::string outcome(const std::string& reply) {
  // Compares the first 17 characters, the whole status line with its CRLF; anything else,
  // including a refusal, is reported as it stands.
  if (reply.compare(0, 17, "HTTP/1.0 200 Ok\r\n") != 0) return "no reply: " + reply;
  if (reply.find("ZRDAP_ReasonCount") == std::string::npos) return "ok";
  const std::string body = bodyOf(reply);
  const size_t s = body.find("ZR_Reason_source="), c = body.find("ZR_Reason_code=");
  if (s == std::string::npos || c == std::string::npos) return "bad reasons: " + body;
  // Takes each value up to its line's newline after the 17- or 15-character key. For example, a
  // body with "ZR_Reason_source=10006\n" and "ZR_Reason_code=1\n" yields "reason 10006:1".
  return "reason " + body.substr(s + 17, body.find('\n', s) - s - 17) + ":" +
         body.substr(c + 15, body.find('\n', c) - c - 15);
}

// The reply text of one request 92; "refused <code>" when the server
// refused it.
std::string call(KvStub& c, const std::string& text) {
  // When executeZRDAP returns false, the result is built from the client's error code instead of a
  // reply, so tests can expect strings like "refused 1".
  RString reply;
  if (!c.executeZRDAP(RString(text.data(), static_cast<int32_t>(text.size())), reply))
    return "refused " + std::to_string(c.error());
  return str(reply);
}

// A failed query returns an empty vector, which looks the same as a query that matched nothing.
std::vector<uint32_t> idsOf(KvStub& c, const char* query) {
  ObjIdArray ids;
  std::vector<uint32_t> v;
  if (!c.getObjByQuery(query, ids)) return v;
  for (int32_t k = 0; k < ids.count(); ++k) v.push_back(ids[k].value());
  return v;
}
std::string recordOf(KvStub& c, const char* query) {
  const std::vector<uint32_t> ids = idsOf(c, query);
  RString record;
  // Gives "-" unless the query matched exactly one object and reading it succeeded, so a failed
  // lookup makes the callers' find checks fail.
  if (ids.size() != 1 || !c.GetObject(ids[0], record)) return "-";
  return str(record);
}

}  // namespace

TEST(ZrdapRoadTest, UsersAndGroupsThroughTheEngine) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> sys = road.systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr) << road.kvLog();
  SmartPtr<KvStub> check = road.systemClient();
  ASSERT_TRUE(check.ptr() != nullptr);
  ObjectID all;
  // The group dirall is made directly, before any directory request, so that the following
  // requests have an existing group to name.
  ASSERT_TRUE(sys->InsertObject("TType=Group\nUGroup=dirall\n", "", all));

  // Made through the engine.
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_ADDGROUP",
                                       S("dirteam") + S("dirall") + O("Title=en:Team\n") + O()))),
            "ok");
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_ADDUSER",
                                       S("dirbob") + S("dirteam") + O("Title=en:Bob\n") + O()))),
            "ok");
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_ADDUSERTOGROUP", S("dirbob") + S("dirall") + O()))),
            "ok");
  // The results are read through the second client, check, so each assertion looks at what the
  // database holds and not at sys's own view.
  const std::string bob = recordOf(*check, "UName=dirbob");
  EXPECT_NE(bob.find("Group=dirteam\n"), std::string::npos) << bob;
  EXPECT_NE(bob.find("Group=dirall\n"), std::string::npos) << bob;
  EXPECT_NE(bob.find("Title=en:Bob\n"), std::string::npos) << bob;
  EXPECT_NE(recordOf(*check, "UGroup=dirteam").find("Group=dirall\n"), std::string::npos);

  // Read through the engine.
  const std::string users = call(*sys, request("ZR_DAP_GETUSERS", A({"UName"}) + O()));
  EXPECT_EQ(outcome(users), "ok");
  EXPECT_NE(users.find("ZR_DAP_TYPE=Object\nUName=dirbob\n\n"), std::string::npos) << users;
  // The listing must hold root as well as the new user, so the request's object list is not
  // limited to users made here.
  EXPECT_NE(users.find("ZR_DAP_TYPE=Object\nUName=root\n\n"), std::string::npos) << users;
  const std::string groups =
      call(*sys, request("ZR_DAP_GETGROUPSOFUSER", S("dirbob") + I(1) + O()));
  // The whole body is compared, so both the set and the order of the groups are fixed: dirall
  // before dirteam, followed by the empty object.
  EXPECT_EQ(bodyOf(groups), A({"dirall", "dirteam"}) + O()) << groups;
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_USERINGROUPS",
                                       S("dirbob") + A({"nogroup", "dirall"}) + O()))),
            "reason 10006:1");
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_USERINGROUPS", S("dirbob") + A({"system"}) + O()))),
            "reason 10006:2");
  // The navigate reply is expected to contain the start value "any" and the names made above.
  const std::string tree = call(*sys, request("ZR_DAP_NAVIGATE", S("any") + O()));
  EXPECT_NE(bodyOf(tree).find(S("any")), std::string::npos) << tree;
  EXPECT_NE(bodyOf(tree).find("dirbob\n"), std::string::npos) << tree;
  EXPECT_NE(bodyOf(tree).find("dirteam\n"), std::string::npos) << tree;

  // Changed and removed through the engine.
  EXPECT_EQ(
      outcome(call(*sys, request("ZR_DAP_REMOVEUSERFROMGROUP", S("dirbob") + S("dirall") + O()))),
      "ok");
  EXPECT_EQ(recordOf(*check, "UName=dirbob").find("Group=dirall\n"), std::string::npos);
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_DELETEUSER", S("dirbob") + O()))), "ok");
  EXPECT_TRUE(idsOf(*check, "UName=dirbob").empty());
  // Deleting the same user a second time must give a reason rather than "ok".
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_DELETEUSER", S("dirbob") + O()))), "reason 10006:5");
  // A name that would be a prefix query changes nothing.
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_DELETEUSER", S("ro*") + O()))), "reason 10006:5");
  // Root must still be a single object after the "ro*" delete, which shows the name was not
  // matched as a pattern.
  EXPECT_EQ(idsOf(*check, "UName=root").size(), 1u);

  // identify is not offered over the session, whatever the password.
  EXPECT_EQ(outcome(call(*sys, request("ZR_DAP_IDENTIFY", S("system") + S("anything")))),
            "reason 10006:3");

  // An ordinary user: the database refuses its changes (4).
  const std::string password = roadkit::Road::freshPassword();
  // The user is made through the road helper rather than a directory request, then identified on a
  // fresh client with the same fresh password.
  ASSERT_TRUE(road.addUser("dirolga", "dirall", password)) << road.dbLog();
  SmartPtr<KvStub> olga = road.client(true, false, false);
  ASSERT_TRUE(olga.ptr() != nullptr);
  ASSERT_TRUE(olga->Identify("dirolga", password.c_str(), false)) << road.kvLog();
  EXPECT_EQ(
      outcome(call(*olga, request("ZR_DAP_ADDGROUP", S("dirmine") + S("dirall") + O() + O()))),
      "reason 10006:4");
  EXPECT_EQ(outcome(call(*olga, request("ZR_DAP_DELETEGROUP", S("dirteam") + O()))),
            "reason 10006:4");
  // After the refused delete, dirteam is still there in the database.
  EXPECT_EQ(idsOf(*check, "UGroup=dirteam").size(), 1u);

  // Not identified: refused with "access denied", and the session goes on.
  SmartPtr<KvStub> nobody = road.client(true, false, false);
  ASSERT_TRUE(nobody.ptr() != nullptr);
  // Sent twice on purpose: the second refusal shows the session still takes requests after the
  // first one.
  EXPECT_EQ(call(*nobody, request("ZR_DAP_GETUSERS", A({}) + O())), "refused 1");
  EXPECT_EQ(call(*nobody, request("ZR_DAP_GETUSERS", A({}) + O())), "refused 1");
  // The kvserver log must record the refusal of the unidentified request with this exact message.
  EXPECT_NE(road.kvLog().find("KVSReader::r_ExecuteZRDAP(): old EIP not supported!"),
            std::string::npos);
  // The fresh password must never reach the kvserver log, even after the addUser and Identify
  // calls.
  EXPECT_EQ(road.kvLog().find(password), std::string::npos);
}

// A session identified through the gateway's stand-in forwards its
// directory requests there with "Basic" and the base64 of its name, a
// colon and its password; one identified through an external "tcp" module
// is refused. Neither log holds the password or its Basic form.
TEST(ZrdapRoadTest, ThroughTheGateway) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  const std::string password = roadkit::Road::freshPassword();
  int gatePort = 0, authPort = 0;
  // Both listening sockets are opened inside the namespace before either program starts, and the
  // ports they were given are written back for the configuration.
  const int gateFd = kvtest::listenIn(ns, kvtest::kNsAddress, &gatePort);
  const int authFd = kvtest::listenIn(ns, kvtest::kNsAddress, &authPort);
  ASSERT_GE(gateFd, 0);
  ASSERT_GE(authFd, 0);
  zrtest::ZrdapGate gate;
  ASSERT_TRUE(
      gate.start("gwann:" + password + ":dirgw,system", "", gateFd, [&ns] { return ns.join(); }));
  zrtest::TempDir dir;
  zrtest::ChildProgram auth;
  zrtest::ProgramSpec spec;
  spec.path = std::string(STANDINS_DIR) + "/authgate";
  // The child program's password reaches it only through the environment; its arguments name the
  // descriptor, a log path and one account for tina.
  spec.args = {"-fd", "3", "-log", dir.path() + "/auth.log", "tina=grant:tina:staff"};
  spec.env = {"AUTHGATE_PASSWORD=" + password};
  spec.listenFd = authFd;
  spec.beforeExec = [&ns] { return ns.join(); };
  ASSERT_TRUE(auth.start(spec));
  // The child already has the listening socket, so the test's own copy is closed here.
  close(authFd);
  road.kvConfig("KVSERVER::AUTHENTICATION[zrdap] = " + std::string(kvtest::kNsAddress) + " " +
                std::to_string(gatePort) + "\nKVSERVER::AUTHENTICATION[gate] = tcp " +
                kvtest::kNsAddress + " " + std::to_string(authPort) + "\n");
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;

  SmartPtr<KvStub> ann = road.client(true, false, false);
  ASSERT_TRUE(ann.ptr() != nullptr);
  // Logs of the road and the gateway are printed on failure, since the identify goes through the
  // gateway.
  ASSERT_TRUE(ann->Identify("gwann", password.c_str(), false)) << road.kvLog() << gate.log();
  EXPECT_EQ(str(ann->identity()).find("gwann"), 0u) << str(ann->identity());
  // This request carries an Authorization header of its own. The gateway log below shows only the
  // Authorization field the gateway received, in its "Basic ok" form, and the canned reply must
  // come back unchanged.
  const std::string reply =
      call(*ann,
           "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\n"
           "Authorization: Basic Zm9vOmJhcg==\r\nContent-length: " +
               std::to_string((A({}) + O()).size()) + "\r\n\r\n" + A({}) + O());
  // The 44 is the canned body's length: 19 bytes for the type line, 24 for
  // "Gateway=ZR_DAP_GETUSERS\n" and 1 for the closing newline.
  EXPECT_EQ(reply,
            "HTTP/1.0 200 Ok\r\nContent-length: 44\r\nZRDAP-Version: 1\r\n\r\n"
            "ZR_DAP_TYPE=Object\nGateway=ZR_DAP_GETUSERS\n\n");
  const std::string log = gate.log();
  EXPECT_NE(log.find("outcome=identify gwann\n"), std::string::npos) << log;
  // The gateway logs the request line and each header field in this order, with the Authorization
  // value written as "Basic ok" rather than the credentials.
  EXPECT_NE(log.find("request=POST ZR_DAP_GETUSERS HTTP/1.0\nfield=Authorization: Basic ok\n"
                     "field=Content-length: " +
                     std::to_string((A({}) + O()).size()) + "\nfield=ZRDAP-Version: 1\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("outcome=canned"), std::string::npos) << log;

  SmartPtr<KvStub> tina = road.client(true, false, false);
  ASSERT_TRUE(tina.ptr() != nullptr);
  // tina is identified through the "tcp" module, and a directory request from that session is
  // refused with error 1.
  ASSERT_TRUE(tina->Identify("tina", password.c_str(), false)) << road.kvLog();
  EXPECT_EQ(call(*tina, request("ZR_DAP_GETUSERS", A({}) + O())), "refused 1");

  // The Basic form of gwann's name and password is built here only so that each log can be
  // searched for it.
  const RString basic = base64_encode_string(RString(("gwann:" + password).c_str()));
  for (const std::string& text : {road.kvLog(), gate.log(), gate.errors()}) {
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(text.find(str(basic)), std::string::npos);
  }
}

// One HTTP request accepted on listenFd, passed through executeZRDAP of
// client, its reply written back; false when nothing came.
bool bridgeOnce(int listenFd, KvStub& client) {
  pollfd p{listenFd, POLLIN, 0};
  // Waits at most 20 seconds for a connection; a time-out or a failed accept makes the call return
  // false.
  if (::poll(&p, 1, 20000) != 1) return false;
  const int fd = ::accept(listenFd, nullptr, nullptr);
  if (fd < 0) return false;
  std::string got;
  char buffer[4096];
  for (;;) {
    // Reading goes on until the head and Content-length bytes of body have arrived. For example,
    // with "content-length: 44" it stops once got.size() reaches end + 4 + 44; with no such field
    // it stops at the end of the head.
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = got.substr(0, end);
      // The head is lowercased so that the "Content-Length" spellings of curl and Python match the
      // search.
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t at = head.find("content-length:");
      // stoul skips the space after the colon and stops at the CR that ends the field.
      const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
      if (got.size() >= end + 4 + length) break;
    }
    pollfd q{fd, POLLIN, 0};
    // Twenty seconds of silence, end of stream or a read error stops the loop, and whatever
    // arrived is passed on as it is.
    if (::poll(&q, 1, 20000) != 1) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  // The raw HTTP text goes through the client's executeZRDAP; on refusal, the "refused" text is
  // what gets written back.
  const std::string reply = call(client, got);
  // Counts as success only when one write sends the whole reply; the connection is closed either
  // way, which tells the HTTP/1.0 reader the answer has ended.
  const bool ok = ::write(fd, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
  ::close(fd);
  return ok;
}

TEST(ZrdapRoadTest, CurlAndPythonReadTheReplies) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> sys = road.systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  zrtest::TempDir dir;
  zrtest::writeFile(dir.path() + "/body", A({"UName"}) + O());
  // The same request made directly gives the reply that each external client must see.
  const std::string expected = call(*sys, request("ZR_DAP_GETUSERS", A({"UName"}) + O()));
  ASSERT_EQ(outcome(expected), "ok");
  // The script sets the connection's HTTP version fields to 1.0. It prints status, reason, the
  // version header, Content-length and the body length on one line, then the raw body.
  const std::string python =
      "import http.client,sys\n"
      "c=http.client.HTTPConnection('127.0.0.1',int(sys.argv[1]))\n"
      "c._http_vsn=10\nc._http_vsn_str='HTTP/1.0'\n"
      "b=open(sys.argv[2],'rb').read()\n"
      "c.request('POST','ZR_DAP_GETUSERS',body=b,headers={'ZRDAP-Version':'1'})\n"
      "r=c.getresponse()\n"
      "d=r.read()\n"
      "sys.stdout.write('%d %s %s %s %d\\n'%(r.status,r.reason,r.getheader('ZRDAP-Version'),"
      "r.getheader('Content-length'),len(d)))\n"
      "sys.stdout.flush()\n"
      "sys.stdout.buffer.write(d)\n";
  zrtest::writeFile(dir.path() + "/client.py", python);
  for (const char* who : {"curl", "python"}) {
    SCOPED_TRACE(who);
    int port = 0;
    const int listenFd = kvtest::listenIn(ns, "127.0.0.1", &port);
    ASSERT_GE(listenFd, 0);
    zrtest::ChildProgram client;
    zrtest::ProgramSpec spec;
    // A fixed PATH is given because the child gets only the environment listed here.
    spec.env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
    spec.stdoutFile = dir.path() + "/" + who + ".out";
    spec.stderrFile = dir.path() + "/" + who + ".err";
    spec.beforeExec = [&ns] { return ns.join(); };
    if (std::string(who) == "curl") {
      spec.path = "/usr/bin/curl";
      // "-D -" writes the response head to stdout ahead of the body, so curl's output is the whole
      // reply. --request-target makes the request line carry ZR_DAP_GETUSERS instead of "/".
      spec.args = {"-s",
                   "--http1.0",
                   "--request-target",
                   "ZR_DAP_GETUSERS",
                   "-H",
                   "ZRDAP-Version: 1",
                   "--data-binary",
                   "@" + dir.path() + "/body",
                   "-D",
                   "-",
                   "http://127.0.0.1:" + std::to_string(port) + "/"};
    } else {
      spec.path = "/usr/bin/python3";
      spec.args = {dir.path() + "/client.py", std::to_string(port), dir.path() + "/body"};
    }
    ASSERT_TRUE(client.start(spec));
    // The bridge serves exactly one request, the one made by the client just started.
    ASSERT_TRUE(bridgeOnce(listenFd, *sys));
    close(listenFd);
    int status = 0;
    ASSERT_TRUE(client.waitExit(20, &status));
    EXPECT_EQ(zrtest::exitCodeOf(status), 0) << zrtest::readFile(spec.stderrFile);
    const std::string out = zrtest::readFile(spec.stdoutFile);
    if (std::string(who) == "curl") {
      EXPECT_EQ(out, expected);
    } else {
      const std::string body = bodyOf(expected);
      // Content-length and the count of bytes read must both equal the body size. For example, a
      // body of N bytes gives "200 Ok 1 N N" followed by the body.
      EXPECT_EQ(out, "200 Ok 1 " + std::to_string(body.size()) + " " + std::to_string(body.size()) +
                         "\n" + body);
    }
  }
}

}  // namespace zrdaproadtest
