// Tests of the SMTP client: command lines, the reply parser fed whole and
// byte by byte, and the sender against two kinds of server on 127.0.0.1:
//   - a scripted fake (a thread in this process) that records every byte it
//     receives and answers from a list, for exact wire checks and for
//     servers that refuse, close early or answer garbage;
//   - a real SMTP server (Python's aiosmtpd, started as a child process)
//     whose handler parses each received message with Python's email
//     package, for end-to-end delivery.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/smtp/smtpreply.h"
#include "common/smtp/smtprequest.h"
#include "common/smtp/smtpsender.h"
#include "common/utils/environ.h"
#include "kit/capture.h"
#include "kit/net.h"
#include "kit/strings.h"

namespace {

using zrtest::StderrCapture;
using zrtest::str;
using zrtest::TempDir;
using zrtest::VerboseScope;

// ---------------------------------------------------------------- requests

TEST(SMTPRequestTest, FormatsCommandLines) {
  struct Case {
    int command;
    const char* argument;
    const char* line;
  } cases[] = {
      {SMTPRequest::HELO, "mailhost", "HELO mailhost\r\n"},
      {SMTPRequest::MAIL_FROM, "alpha", "MAIL FROM:<alpha>\r\n"},
      {SMTPRequest::MAIL_FROM, "Alpha Person <alpha@x.test> (work)",
       "MAIL FROM:<alpha@x.test>\r\n"},
      {SMTPRequest::RCPT_TO, "Name <alpha>", "RCPT TO:<alpha>\r\n"},
      {SMTPRequest::RCPT_TO, "<alpha>", "RCPT TO:<alpha>\r\n"},
      {SMTPRequest::RCPT_TO, "<a> <b>", "RCPT TO:<a>\r\n"},
      // Only one bracket: wrapped as it stands.
      {SMTPRequest::RCPT_TO, "alpha>", "RCPT TO:<alpha>>\r\n"},
      // ">" before "<": the bracketed part after the "<" when there is one.
      {SMTPRequest::RCPT_TO, "x> <alpha>", "RCPT TO:<alpha>\r\n"},
      {SMTPRequest::RCPT_TO, "x> <alpha", "RCPT TO:<x> <alpha>\r\n"},
      {SMTPRequest::MAIL_FROM, "", "MAIL FROM:\r\n"},
      {SMTPRequest::DATA, "", "DATA\r\n"},
      {SMTPRequest::RSET, "", "RSET\r\n"},
      {SMTPRequest::NOOP, "", "NOOP\r\n"},
      {SMTPRequest::QUIT, "", "QUIT\r\n"},
      // Other commands keep their argument untouched.
      {SMTPRequest::NOOP, "<x>", "NOOP<x>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(str(SMTPRequest(c.command, c.argument).get()), c.line);
  }
  // set() replaces command and argument of a reused request.
  SMTPRequest r(SMTPRequest::RCPT_TO, "a");
  r.set(SMTPRequest::HELO, "b");
  EXPECT_EQ(str(r.get()), "HELO b\r\n");
}

TEST(SMTPRequestDeathTest, GetWithoutCommandIsFatal) {
  EXPECT_DEATH(SMTPRequest().get(),
               "^Orbelline assertion failed: SMTPRequest::get\\(\\): uninitialized; "
               "file: src/common/smtp/smtprequest; line: [0-9]+\n$");
}

// ----------------------------------------------------------------- replies

struct ReplyCase {
  const char* input;
  int accepted;  // what add_data reports for the whole input
  int state;
  int code;
  const char* text;
};

const ReplyCase kReplyCases[] = {
    {"220 ready\r\n", 11, SMTPReply::ST_COMPLETE, 220, "ready"},
    {"220-one\r\n220 two\r\n", 18, SMTPReply::ST_COMPLETE, 220, "one\ntwo"},
    {"250-a\n250-b\r\n250 c\n", 19, SMTPReply::ST_COMPLETE, 250, "a\nb\nc"},
    {"250 \r\n", 6, SMTPReply::ST_COMPLETE, 250, ""},
    {"250 with  inner blanks \r\n", 25, SMTPReply::ST_COMPLETE, 250, "with  inner blanks "},
    // The last line's code counts; continuation codes are not compared.
    {"220-first\r\n250 last\r\n", 21, SMTPReply::ST_COMPLETE, 250, "first\nlast"},
    // Characters after the end of the reply are left alone.
    {"250 ok\r\n354 more\r\n", 8, SMTPReply::ST_COMPLETE, 250, "ok"},
    // Incomplete replies wait for more.
    {"250-ok\r\n", 8, SMTPReply::ST_LINE_START, -1, "ok\n"},
    {"250 ok\r", 7, 7, -1, "ok"},
    {"25", 2, 2, -1, ""},
    // Malformed replies: the refused character is not counted.
    {"2200 x\r\n", 3, SMTPReply::ST_ERROR, -1, ""},
    {"22 x\r\n", 2, SMTPReply::ST_ERROR, -1, ""},
    {"220\tx\r\n", 3, SMTPReply::ST_ERROR, -1, ""},
    {"220\r\n", 3, SMTPReply::ST_ERROR, -1, ""},
    {"x20 a\r\n", 0, SMTPReply::ST_ERROR, -1, ""},
    {"250 a\rb\n", 6, SMTPReply::ST_ERROR, -1, "a"},
    {"250-a\rb\n250 c\r\n", 6, SMTPReply::ST_ERROR, -1, "a"},
    {"250-a\r\n\r\n", 7, SMTPReply::ST_ERROR, -1, "a\n"},
    {"", 0, SMTPReply::ST_LINE_START, -1, ""},
};

TEST(SMTPReplyTest, ParsesWholeInput) {
  for (const ReplyCase& c : kReplyCases) {
    SCOPED_TRACE(c.input);
    SMTPReply r;
    const int n = static_cast<int>(std::string(c.input).size());
    EXPECT_EQ(r.add_data(c.input, n), c.accepted);
    EXPECT_EQ(r.state(), c.state);
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(str(r.text()), c.text);
  }
}

TEST(SMTPReplyTest, ByteByByteMatchesWholeInput) {
  for (const ReplyCase& c : kReplyCases) {
    SCOPED_TRACE(c.input);
    SMTPReply r;
    const std::string in(c.input);
    int accepted = 0;
    for (char ch : in) {
      if (r.complete() || r.error()) break;
      if (r.add(ch)) ++accepted;
    }
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(r.state(), c.state);
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(str(r.text()), c.text);
  }
}

TEST(SMTPReplyTest, FinishedReplyRefusesMoreAndResets) {
  SMTPReply r;
  ASSERT_EQ(r.add_data("250 ok\r\n", 8), 8);
  SMTPReply copy(r);
  // add_data stops by itself; add turns a complete reply into an error.
  EXPECT_EQ(r.add_data("x", 1), 0);
  EXPECT_TRUE(r.complete());
  EXPECT_FALSE(r.add('x'));
  EXPECT_TRUE(r.error());
  EXPECT_FALSE(r.add('2'));
  EXPECT_EQ(r.add_data("250 ok\r\n", 8), 0);

  EXPECT_TRUE(copy.complete());
  EXPECT_EQ(copy.code(), 250);
  EXPECT_EQ(str(copy.text()), "ok");

  r.reset();
  EXPECT_EQ(r.state(), SMTPReply::ST_LINE_START);
  EXPECT_EQ(r.code(), -1);
  EXPECT_EQ(r.add_data("421-a\r\n421 b\r\n", 14), 14);
  EXPECT_EQ(r.code(), 421);
  EXPECT_EQ(str(r.text()), "a\nb");
}

// ------------------------------------------------------------- recipients

TEST(SMTPSenderTest, AddRecipientsSplitsTrimsAndSorts) {
  SMTPSender s("127.0.0.1", 25);
  s.addRecipients(" beta, alpha,,alpha");
  ASSERT_EQ(s.recipients().count(), 2);
  EXPECT_EQ(str(s.recipients()[0]), "alpha");
  EXPECT_EQ(str(s.recipients()[1]), "beta");

  // Leading white space goes, trailing stays; blank pieces add nothing.
  s.addRecipients(",\t gamma ,  , ,beta");
  ASSERT_EQ(s.recipients().count(), 3);
  EXPECT_EQ(str(s.recipients()[2]), "gamma ");

  s.clearRecipients();
  EXPECT_EQ(s.recipients().count(), 0);
  s.addRecipients("");
  s.addRecipients(",,,");
  EXPECT_EQ(s.recipients().count(), 0);
}

// --------------------------------------------------------- scripted server

// One connection of the fake: the greeting, then one answer per command
// line received. After an answer starting "354" the mail data (through the
// line "." alone) is read as one entry before the next answer. When the
// answers run out, whatever the client still writes within 100 ms is kept as
// one entry and the connection is closed.
typedef std::vector<std::string> Script;

class FakeServer {
 public:
  // One script per connection, accepted in turn.
  explicit FakeServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    fd_ = zrtest::listenLoopback(4, &port_);
    thread_ = std::thread([this] { run_(); });
  }
  ~FakeServer() { finish(); }

  int port() const { return port_; }

  // Stops the server; afterwards the records may be read.
  void finish() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // What each accepted connection received: command lines with their CR LF,
  // and data blocks with their end line.
  const std::vector<std::vector<std::string>>& received() const { return received_; }

 private:
  // Waits for fd to be readable; false once stopped, or after 3 s of
  // silence (a script that does not fit the conversation fails the test
  // instead of hanging it).
  bool wait_(int fd) {
    for (int i = 0; i < 150 && !stop_; ++i) {
      pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Reads until the text ends with end; false at close or stop.
  bool readUntil_(int fd, const std::string& end, std::string& out) {
    char c;
    while (out.size() < end.size() || out.compare(out.size() - end.size(), end.size(), end) != 0) {
      if (!wait_(fd) || ::read(fd, &c, 1) != 1) return false;
      out += c;
    }
    return true;
  }

  // Reads what arrives until the peer closes or is quiet for 100 ms.
  std::string drain_(int fd) {
    std::string out;
    char buf[512];
    for (;;) {
      pollfd p = {fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  void send_(int fd, const std::string& s) {
    if (::write(fd, s.data(), s.size()) < 0) return;
  }

  void run_() {
    for (const Script& script : scripts_) {
      if (!wait_(fd_)) return;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      received_.emplace_back();
      std::vector<std::string>& got = received_.back();
      size_t next = 0;
      bool open = true;
      if (next < script.size()) send_(c, script[next++]);
      while (open && next < script.size()) {
        std::string line;
        open = readUntil_(c, "\n", line);
        if (!open) break;
        got.push_back(line);
        send_(c, script[next++]);
        if (script[next - 1].compare(0, 3, "354") == 0) {
          std::string data;
          open = readUntil_(c, "\r\n.\r\n", data);
          if (open) got.push_back(data);
          if (open && next < script.size()) send_(c, script[next++]);
        }
      }
      if (open) {
        const std::string rest = drain_(c);
        if (!rest.empty()) got.push_back(rest);
      }
      ::close(c);
    }
  }

  std::vector<Script> scripts_;
  std::vector<std::vector<std::string>> received_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const char kGreeting[] = "220 fake ready\r\n";
const char kOk[] = "250 ok\r\n";
const char kGoOn[] = "354 go on\r\n";
const char kBye[] = "221 bye\r\n";

// The HELO line the sender must write on this machine.
std::string heloLine() {
  RString name;
  const RString address = Environ::hostAddress_local();
  if (address.length() == 0 || !Environ::hostName(address, name) || name.length() == 0)
    name = Environ::hostName_local();
  return "HELO " + str(name) + "\r\n";
}

TEST(SMTPSenderWireTest, WritesTheWholeConversation) {
  FakeServer server({{kGreeting, kOk, kOk, kOk, kOk, kOk, kGoOn, "250 queued\r\n", kBye}});
  {
    SMTPSender s("127.0.0.1", server.port());
    s.setFrom("Sender Name <me@here.test>");
    s.addRecipients("beta, Alpha Person <alpha>");
    s.addRecipients("gamma");
    HttpHeader h;
    h.fields().set(MailHeader::Subject, "Greetings");
    h.fields().set(MailHeader::Bcc, "hidden@else.test");
    h.fields().add("x-list", "one");
    h.fields().add("X-List", "two");
    s.setHeader(h);
    s.setBody(".hidden\r\nplain\r\n.\r\nx.y\n.bare\r\n.");

    EXPECT_EQ(s.send(), 250);
    EXPECT_EQ(s.errorCode(), 0);
    EXPECT_TRUE(s.connected());
    // The defaults went into the mail, not into the caller's header.
    EXPECT_FALSE(s.header().fields().contains(MailHeader::To));
    EXPECT_FALSE(s.header().fields().contains(MailHeader::XMailer));
    EXPECT_EQ(s.disconnect(), 221);
    EXPECT_FALSE(s.connected());
    EXPECT_EQ(s.disconnect(), 250);
  }
  server.finish();
  ASSERT_EQ(server.received().size(), 1u);
  const std::vector<std::string> expected = {
      heloLine(),
      "MAIL FROM:<me@here.test>\r\n",
      // Set order: "Alpha Person <alpha>" sorts before "beta" and "gamma".
      "RCPT TO:<alpha>\r\n",
      "RCPT TO:<beta>\r\n",
      "RCPT TO:<gamma>\r\n",
      "DATA\r\n",
      "Subject: Greetings\r\n"
      "To: Alpha Person <alpha>, beta, gamma\r\n"
      "x-list: one\r\n"
      "x-list: two\r\n"
      "X-Mailer: ZR-Mail 1.0\r\n"
      "\r\n"
      "..hidden\r\nplain\r\n..\r\nx.y\n..bare\r\n..\r\n.\r\n",
      "QUIT\r\n",
  };
  EXPECT_EQ(server.received()[0], expected);
}

TEST(SMTPSenderWireTest, TracesWhileVerbose) {
  FakeServer server({{"220-fake\r\n220 ready\r\n", kOk, kOk, kOk, kGoOn, kOk, kBye}});
  StderrCapture cap;
  {
    VerboseScope verbose(1);
    SMTPSender s("127.0.0.1", server.port());
    s.setFrom("me");
    s.addRecipients("you");
    s.setBody("hi\r\n");
    EXPECT_EQ(s.send(), 250);
  }
  const std::string log = cap.text();
  const std::string port = std::to_string(server.port());
  for (const std::string& line :
       {"SMTPSender::connect_(): 127.0.0.1, " + port + "\n",
        std::string("SMTPReply::read_: \"220 fake\nready\"\n"),
        "SMTPSender::write: " + std::to_string(heloLine().size()) + " bytes\n",
        std::string("SMTPSender::write: 16 bytes\n"),  // MAIL FROM:<me> CR LF
        std::string("SMTPReply::read_: \"250 ok\"\n"),
        std::string("SMTPSender::write: 5 bytes\n"),  // CR LF . CR LF
        std::string("SMTPReply::read_: \"221 bye\"\n"),
        std::string("SMTPSender::disconnect_()\n")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
}

TEST(SMTPSenderWireTest, EmptyHeaderAndBodyStillEndTheData) {
  FakeServer server({{kGreeting, kOk, kOk, kOk, kGoOn, kOk}});
  {
    SMTPSender s("127.0.0.1", server.port());
    s.setFrom("me");
    s.addRecipients("you");
    HttpHeader h;
    h.fields().set(MailHeader::To, "Someone <you>");
    h.fields().set(MailHeader::XMailer, "Own 2");
    s.setHeader(h);
    EXPECT_EQ(s.send(), 250);
  }
  server.finish();
  ASSERT_EQ(server.received().size(), 1u);
  ASSERT_EQ(server.received()[0].size(), 6u);
  EXPECT_EQ(server.received()[0][4], "To: Someone <you>\r\nX-Mailer: Own 2\r\n\r\n\r\n.\r\n");
  EXPECT_EQ(server.received()[0][5], "QUIT\r\n");  // from the destructor
}

// How one failing step shows: the result, the kept text, the connection
// afterwards and what the server saw.
struct FailureCase {
  const char* name;
  Script script;
  const char* recipients;
  int result;
  const char* text;
  int keptCode;
  bool connectedAfter;
  // The last lines the server received; a sender still connected says QUIT
  // when it goes away.
  std::vector<std::string> tail;
};

TEST(SMTPSenderWireTest, EachFailingStepReportsItself) {
  const std::vector<FailureCase> cases = {
      {"greeting refused", {"421 busy\r\n"}, "a", 421, "busy", 421, false, {}},
      {"closed after greeting",
       {kGreeting},
       "a",
       554,
       "Connection closed",
       554,
       false,
       {heloLine()}},
      {"HELO refused",
       {kGreeting, "501-bad\r\n501 name\r\n"},
       "a",
       501,
       "bad\nname",
       501,
       false,
       {heloLine()}},
      {"MAIL refused",
       {kGreeting, kOk, "451 later\r\n", kOk},
       "a",
       451,
       "later",
       451,
       true,
       {"MAIL FROM:<me>\r\n", "QUIT\r\n"}},
      {"closed after MAIL",
       {kGreeting, kOk},
       "a",
       554,
       "Connection closed",
       554,
       false,
       {"MAIL FROM:<me>\r\n"}},
      {"malformed MAIL reply",
       {kGreeting, kOk, "2500 ok\r\n"},
       "a",
       -1,
       "",
       -1,
       false,
       {"MAIL FROM:<me>\r\n"}},
      // The first refusal is what send reports; RSET closes the transaction.
      {"every recipient refused",
       {kGreeting, kOk, kOk, "550 no a\r\n", "551 no b\r\n", kOk},
       "a,b",
       550,
       "no a",
       550,
       true,
       {"RCPT TO:<a>\r\n", "RCPT TO:<b>\r\n", "RSET\r\n", "QUIT\r\n"}},
      {"one recipient refused",
       {kGreeting, kOk, kOk, "550 no a\r\n", kOk, kGoOn, kOk},
       "a,b",
       250,
       "no a",
       550,
       true,
       {"RCPT TO:<b>\r\n", "DATA\r\n", "\r\n.\r\n", "QUIT\r\n"}},
      {"DATA refused",
       {kGreeting, kOk, kOk, kOk, "554 no data\r\n", kOk},
       "a",
       554,
       "no data",
       554,
       true,
       {"DATA\r\n", "RSET\r\n", "QUIT\r\n"}},
      {"RSET refused",
       {kGreeting, kOk, kOk, kOk, "554 no data\r\n", "500 what\r\n"},
       "a",
       554,
       "no data",
       554,
       false,
       {"DATA\r\n", "RSET\r\n"}},
      {"data refused",
       {kGreeting, kOk, kOk, kOk, kGoOn, "552 too big\r\n"},
       "a",
       552,
       "too big",
       552,
       true,
       {"DATA\r\n", "\r\n.\r\n", "QUIT\r\n"}},
      {"closed after data",
       {kGreeting, kOk, kOk, kOk, kGoOn},
       "a",
       554,
       "Connection closed",
       554,
       false,
       {"DATA\r\n", "\r\n.\r\n"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({c.script});
    {
      SMTPSender s("127.0.0.1", server.port());
      s.setFrom("me");
      s.addRecipients(c.recipients);
      EXPECT_EQ(s.send(), c.result);
      EXPECT_EQ(s.errorCode(), c.keptCode);
      EXPECT_EQ(str(s.errorText()), c.text);
      EXPECT_EQ(s.connected(), c.connectedAfter);
    }
    server.finish();
    ASSERT_EQ(server.received().size(), 1u);
    const std::vector<std::string>& got = server.received()[0];
    ASSERT_GE(got.size(), c.tail.size());
    for (size_t i = 0; i < c.tail.size(); ++i) {
      const std::string& line = got[got.size() - c.tail.size() + i];
      // A data block is checked by its end only.
      if (c.tail[i] == "\r\n.\r\n")
        EXPECT_EQ(line.substr(line.size() - 5), c.tail[i]);
      else
        EXPECT_EQ(line, c.tail[i]);
    }
  }
}

TEST(SMTPSenderWireTest, ReconnectsAfterALostConnection) {
  // The first connection dies after MAIL FROM; the second carries the mail.
  FakeServer server({{kGreeting, kOk}, {kGreeting, kOk, kOk, kOk, kGoOn, kOk, kBye}});
  {
    SMTPSender s("127.0.0.1", server.port());
    s.setFrom("me");
    s.addRecipients("you");
    EXPECT_EQ(s.send(), 554);
    EXPECT_EQ(str(s.errorText()), "Connection closed");
    EXPECT_FALSE(s.connected());
    // A new send starts with no kept error and opens a new connection.
    EXPECT_EQ(s.send(), 250);
    EXPECT_EQ(s.errorCode(), 0);
    EXPECT_EQ(str(s.errorText()), "");
  }
  server.finish();
  ASSERT_EQ(server.received().size(), 2u);
  EXPECT_EQ(server.received()[1].back(), "QUIT\r\n");
}

TEST(SMTPSenderWireTest, OwnErrorsNeedNoServer) {
  const zrtest::RefusingPort closed;
  ASSERT_GT(closed.port(), 0);
  SMTPSender s("127.0.0.1", closed.port());
  // No recipients: refused before any connection attempt.
  EXPECT_EQ(s.send(), 554);
  EXPECT_EQ(str(s.errorText()), "No recipients specified");
  // Nobody listens: the connect failure, not the earlier error.
  s.addRecipients("you");
  EXPECT_EQ(s.send(), 554);
  EXPECT_EQ(str(s.errorText()), "Could not connect to SMTP server");
  EXPECT_FALSE(s.connected());
  // An empty from was filled in and kept.
  EXPECT_EQ(str(s.from()), str(Environ::userName() + "@" + Environ::hostName_local()));
  s.clearRecipients();
  EXPECT_EQ(s.send(), 554);
  EXPECT_EQ(str(s.errorText()), "No recipients specified");
  s.clearError();
  EXPECT_EQ(s.errorCode(), 0);
  EXPECT_EQ(str(s.errorText()), "");
  EXPECT_EQ(s.disconnect(), 250);
}

TEST(SMTPSenderWireTest, DisconnectReportsItsOwnFailure) {
  struct Case {
    Script script;
    int result;
    const char* text;
  } cases[] = {
      {{kGreeting, kOk, kOk, "550 no a\r\n", kOk, kGoOn, kOk, "500 what\r\n"}, 500, "what"},
      {{kGreeting, kOk, kOk, "550 no a\r\n", kOk, kGoOn, kOk}, 554, "Connection closed"},
      {{kGreeting, kOk, kOk, "550 no a\r\n", kOk, kGoOn, kOk, kBye}, 221, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    FakeServer server({c.script});
    SMTPSender s("127.0.0.1", server.port());
    s.setFrom("me");
    s.addRecipients("a,b");
    ASSERT_EQ(s.send(), 250);
    EXPECT_EQ(s.errorCode(), 550);
    EXPECT_EQ(s.disconnect(), c.result);
    EXPECT_EQ(s.errorCode(), c.result == 221 ? 0 : c.result);
    EXPECT_EQ(str(s.errorText()), c.text);
    EXPECT_FALSE(s.connected());
  }
}

TEST(SMTPSenderWireTest, LineBreaksAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    const char* from;
    const char* recipients;
    const char* headerName;
    const char* headerValue;
    const char* text;
  } cases[] = {
      {"from CR LF", "me\r\nRCPT TO:<evil>", "you", "Subject", "s", "Address contains CR or LF"},
      {"from LF", "me\n", "you", "Subject", "s", "Address contains CR or LF"},
      {"recipient CR", "me", "you\rx", "Subject", "s", "Address contains CR or LF"},
      {"recipient LF", "me", "you, other\nDATA", "Subject", "s", "Address contains CR or LF"},
      {"value CR LF", "me", "you", "Subject", "hi\r\nBcc: evil", "Header field contains CR or LF"},
      {"value LF", "me", "you", "To", "x\n\nbody", "Header field contains CR or LF"},
      {"value CR", "me", "you", "Bcc", "x\r", "Header field contains CR or LF"},
      {"name LF", "me", "you", "X-A\nX-B", "v", "Header field contains CR or LF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server({{kGreeting, kOk, kOk, kOk, kGoOn, kOk}});
    {
      SMTPSender s("127.0.0.1", server.port());
      s.setFrom(c.from);
      s.addRecipients(c.recipients);
      HttpHeader h;
      h.fields().set(c.headerName, c.headerValue);
      s.setHeader(h);
      s.setBody("body\r\n");
      EXPECT_EQ(s.send(), 554);
      EXPECT_EQ(str(s.errorText()), c.text);
      EXPECT_FALSE(s.connected());
    }
    server.finish();
    EXPECT_TRUE(server.received().empty());
  }
}

// --------------------------------------------------------- a real server

// One message as the real server's handler recorded it.
struct Mail {
  std::string peer, helo, from, body, raw;
  std::vector<std::string> rcpts;
  std::vector<std::string> headers;  // "Name: value" in message order
  int defects = -1;

  bool hasHeader(const std::string& name) const {
    for (const std::string& h : headers)
      if (h.compare(0, name.size() + 1, name + ":") == 0) return true;
    return false;
  }
};

// The server takes over the listening socket the test made (descriptor
// argv[1], port argv[2]) and creates outdir/ready once it serves. It names
// itself "localhost" in its greeting, so that it looks no name up.
const char kServerScript[] = R"PY(
import email, email.policy, os, socket, sys, time
from aiosmtpd.controller import Controller

listener = socket.socket(fileno=int(sys.argv[1]))
port, outdir = int(sys.argv[2]), sys.argv[3]

def esc(s):
    return s.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n')

class Handler:
    count = 0

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith('refused'):
            return '550 no such user here'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        lines = ['peer=%s:%d' % tuple(session.peer[:2]),
                 'helo=' + esc(session.host_name or ''),
                 'from=' + esc(envelope.mail_from)]
        lines += ['rcpt=' + esc(r) for r in envelope.rcpt_tos]
        lines += ['header=' + esc('%s: %s' % (k, v)) for k, v in msg.items()]
        lines.append('defects=%d' % len(msg.defects))
        lines.append('body=' + esc(msg.get_content()))
        lines.append('raw=' + esc(envelope.content.decode('latin-1')))
        Handler.count += 1
        path = os.path.join(outdir, 'mail-%d' % Handler.count)
        with open(path + '.tmp', 'w') as f:
            f.write('\n'.join(lines) + '\n')
        os.rename(path + '.tmp', path)
        return '250 Message accepted for delivery'

class InheritedSocketController(Controller):
    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=listener, ssl=self.ssl_context)

controller = InheritedSocketController(Handler(), hostname='127.0.0.1', port=port,
                                       server_hostname='localhost')
controller.start()
open(os.path.join(outdir, 'ready'), 'w').close()
while True:
    time.sleep(3600)
)PY";

class RealServer {
 public:
  RealServer() {
    // The server gets the listening socket itself: no other test can take
    // the port in between.
    const int listener = zrtest::listenLoopback(16, &port_);
    if (listener < 0) return;
    const std::string script = dir_.path() + "/server.py";
    std::ofstream(script) << kServerScript;
    const std::string fdText = std::to_string(listener);
    const std::string portText = std::to_string(port_);
    const std::string log = dir_.path() + "/server.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(log.c_str(), "w", stdout);
      if (out != nullptr) ::dup2(::fileno(out), 2);
      ::execl("/usr/bin/python3", "python3", script.c_str(), fdText.c_str(), portText.c_str(),
              dir_.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(listener);
  }
  ~RealServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits (at most 15 s) until the server says it serves.
  bool ready() {
    if (pid_ < 0) return false;
    const std::string flag = dir_.path() + "/ready";
    for (int i = 0; i < 750; ++i) {
      if (::access(flag.c_str(), F_OK) == 0) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  int port() const { return port_; }
  std::string log() const { return zrtest::readFile(dir_.path() + "/server.log"); }

  // The n-th message received (from 1); false when there is none.
  bool mail(int n, Mail& m) const {
    std::ifstream in(dir_.path() + "/mail-" + std::to_string(n));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      const std::string key = line.substr(0, eq), value = unescape_(line.substr(eq + 1));
      if (key == "peer") m.peer = value;
      if (key == "helo") m.helo = value;
      if (key == "from") m.from = value;
      if (key == "rcpt") m.rcpts.push_back(value);
      if (key == "header") m.headers.push_back(value);
      if (key == "defects") m.defects = std::stoi(value);
      if (key == "body") m.body = value;
      if (key == "raw") m.raw = value;
    }
    return true;
  }
  bool hasMail(int n) const {
    Mail m;
    return mail(n, m);
  }

 private:
  static std::string unescape_(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 == s.size()) {
        out += s[i];
        continue;
      }
      const char c = s[++i];
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    }
    return out;
  }

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

#define START_REAL_SERVER(server) \
  RealServer server;              \
  ASSERT_TRUE(server.ready()) << server.log()

TEST(SMTPSenderRealServerTest, DeliversMailsThatParse) {
  START_REAL_SERVER(server);
  SMTPSender s("127.0.0.1", server.port());
  s.setFrom("Sender <sender@here.test>");
  s.addRecipients(" beta@there.test, alpha@there.test,,alpha@there.test");
  HttpHeader h;
  h.fields().set(MailHeader::From, "Sender <sender@here.test>");
  h.fields().set(MailHeader::Subject, "Quarterly figures");
  h.fields().set(MailHeader::Cc, "beta@there.test");
  h.fields().set(MailHeader::Bcc, "alpha@there.test");
  h.fields().set(MailHeader::MIMEVersion, "1.0");
  h.fields().set(MailHeader::ContentType, "text/plain; charset=\"us-ascii\"");
  s.setHeader(h);
  const std::string body = "Hello,\r\n.hidden line\r\n.\r\n..two\r\nend\r\n";
  s.setBody(body.c_str());
  ASSERT_EQ(s.send(), 250) << str(s.errorText());

  Mail m;
  ASSERT_TRUE(server.mail(1, m));
  EXPECT_EQ(m.from, "sender@here.test");
  EXPECT_EQ(m.rcpts, (std::vector<std::string>{"alpha@there.test", "beta@there.test"}));
  EXPECT_TRUE(("HELO " + m.helo + "\r\n") == heloLine()) << m.helo;
  EXPECT_EQ(m.defects, 0);
  EXPECT_EQ(m.headers, (std::vector<std::string>{
                           "Cc: beta@there.test",
                           "Content-Type: text/plain; charset=\"us-ascii\"",
                           "From: Sender <sender@here.test>",
                           "MIME-Version: 1.0",
                           "Subject: Quarterly figures",
                           "To: alpha@there.test, beta@there.test",
                           "X-Mailer: ZR-Mail 1.0",
                       }));
  EXPECT_FALSE(m.hasHeader("Bcc"));
  // The blind copy's address shows only in the default "To".
  EXPECT_EQ(m.raw.find("alpha@there.test"), m.raw.rfind("alpha@there.test"));
  // Dots come back unstuffed; the end-of-data line adds one empty line.
  EXPECT_EQ(m.body, body + "\r\n");

  // A second mail on the same connection: new recipients, new default "To".
  s.clearRecipients();
  s.addRecipients("gamma@there.test");
  s.header().fields().remove(MailHeader::Bcc);
  s.header().fields().remove(MailHeader::Cc);
  s.setBody("Second\r\n");
  ASSERT_EQ(s.send(), 250) << str(s.errorText());
  Mail m2;
  ASSERT_TRUE(server.mail(2, m2));
  EXPECT_EQ(m2.peer, m.peer);
  EXPECT_EQ(m2.rcpts, std::vector<std::string>{"gamma@there.test"});
  EXPECT_TRUE(m2.hasHeader("To"));
  EXPECT_NE(std::find(m2.headers.begin(), m2.headers.end(), "To: gamma@there.test"),
            m2.headers.end());
  EXPECT_EQ(m2.raw.find("alpha@"), std::string::npos);
  EXPECT_EQ(s.disconnect(), 221);
}

TEST(SMTPSenderRealServerTest, RefusalsDoNotSpillIntoLaterMails) {
  START_REAL_SERVER(server);
  SMTPSender s("127.0.0.1", server.port());
  s.setFrom("sender@here.test");

  // One of two refused: delivered to the other, the refusal kept.
  s.addRecipients("refused@there.test, ok@there.test");
  s.setBody("one\r\n");
  EXPECT_EQ(s.send(), 250);
  EXPECT_EQ(s.errorCode(), 550);
  EXPECT_EQ(str(s.errorText()), "no such user here");
  Mail m;
  ASSERT_TRUE(server.mail(1, m));
  EXPECT_EQ(m.rcpts, std::vector<std::string>{"ok@there.test"});

  // Every recipient refused: nothing delivered, the server's refusal
  // reported, the connection kept.
  s.clearRecipients();
  s.addRecipients("refused@there.test");
  s.setBody("two\r\n");
  EXPECT_EQ(s.send(), 550);
  EXPECT_EQ(str(s.errorText()), "no such user here");
  EXPECT_TRUE(s.connected());
  EXPECT_FALSE(server.hasMail(2));

  // The next mail goes through on the same connection with a clean error.
  s.clearRecipients();
  s.addRecipients("ok@there.test");
  s.setBody("three\r\n");
  EXPECT_EQ(s.send(), 250) << str(s.errorText());
  EXPECT_EQ(s.errorCode(), 0);
  Mail m2;
  ASSERT_TRUE(server.mail(2, m2));
  EXPECT_EQ(m2.body, "three\r\n\r\n");
  EXPECT_EQ(m2.peer, m.peer);

  // A refused mail with a line break leaves the connection usable too.
  s.setFrom("sender@here.test\r\nRCPT TO:<refused@there.test>");
  EXPECT_EQ(s.send(), 554);
  EXPECT_EQ(str(s.errorText()), "Address contains CR or LF");
  s.setFrom("sender@here.test");
  EXPECT_EQ(s.send(), 250);
  EXPECT_TRUE(server.hasMail(3));
  EXPECT_FALSE(server.hasMail(4));
}

}  // namespace
