// The database protocol's one table seen from both sides: every request
// written by the session's side reads back on the server's side with the
// same arguments, every reply form written by the server reads back on the
// session's side with the same fields (both encodings, ids at and above
// 0x80000000 among them), and malformed arguments inside a well-framed
// request fail the decoding without allocating from a count.
#include "common/server/dbprotocol.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/dbforms.h"
#include "kit/tio.h"

namespace {

// Both ends of one connection as request streams, already in the encoding.
struct StreamPair {
  explicit StreamPair(bool binary) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    EXPECT_TRUE(out.attach(fd[0]));
    EXPECT_TRUE(in.attach(fd[1]));
    out.setBinary(binary);
    in.setBinary(binary);
  }
  ~StreamPair() {
    out.close();
    in.close();
    ::close(fd[0]);
    ::close(fd[1]);
  }
  // The next request on the reading side (bounded).
  bool next(RpcHdr& h) {
    for (int i = 0; i < 100; ++i) {
      h = RpcHdr();
      in >> h;
      if (!in.good()) return false;
      if (!in.incomplete_request()) return true;
    }
    return false;
  }
  int fd[2];
  rpcstream out, in;
};

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::vector<uint32_t> values(const ObjIdArray& ids) {
  std::vector<uint32_t> v;
  for (int32_t i = 0; i < ids.count(); ++i) v.push_back(ids[i].value());
  return v;
}

std::vector<uint32_t> values(const ObjectIDVector& ids) {
  std::vector<uint32_t> v;
  for (int32_t i = 0; i < ids.count(); ++i) v.push_back(ids[i].value());
  return v;
}

ObjIdArray idsOf(std::initializer_list<uint32_t> list) {
  ObjIdArray ids;
  for (uint32_t v : list) ids.insert(v);
  return ids;
}

// Every code with a request: the arguments of its types at 740, each value
// distinct, written by dbWriteRequest and read back by dbReadRequest.
TEST(DbProtocolTest, EveryRequestReadsBackWithItsArguments) {
  const ObjIdArray ids = idsOf({0, 7, 0x7fffffffu, 0x80000000u, 0xffffffffu});
  for (bool binary : {true, false}) {
    StreamPair link(binary);
    for (int32_t code = 0; code < DbCode::kCount; ++code) {
      const char* types = dbRequestArgs(code, DbVersion::kOffered);
      if (types == nullptr) continue;
      std::vector<DbArg> args;
      for (size_t k = 0; types[k] != '\0'; ++k) {
        const std::string text = "text " + std::to_string(code) + "/" + std::to_string(k);
        switch (types[k]) {
          case 'u':
            args.push_back(DbArg::u(0x80000000u + static_cast<uint32_t>(code * 8 + k)));
            break;
          case 'i':
            args.push_back(DbArg::i(-1 - code));
            break;
          case 's':
            args.push_back(DbArg::s(text.c_str()));
            break;
          case 'c':
            args.push_back(DbArg::c(text.c_str()));
            break;
          default:
            args.push_back(DbArg::a(ids));
            break;
        }
      }
      // dbWriteRequest takes a fixed list: spread the vector (at most 5).
      ASSERT_LE(args.size(), 5u) << code;
      std::vector<DbArg> a = args;
      a.resize(5, DbArg::u(0));
      bool written = false;
      switch (args.size()) {
        case 0:
          written = dbWriteRequest(link.out, DbVersion::kOffered, code, {});
          break;
        case 1:
          written = dbWriteRequest(link.out, DbVersion::kOffered, code, {a[0]});
          break;
        case 2:
          written = dbWriteRequest(link.out, DbVersion::kOffered, code, {a[0], a[1]});
          break;
        case 3:
          written = dbWriteRequest(link.out, DbVersion::kOffered, code, {a[0], a[1], a[2]});
          break;
        case 4:
          written = dbWriteRequest(link.out, DbVersion::kOffered, code, {a[0], a[1], a[2], a[3]});
          break;
        default:
          written =
              dbWriteRequest(link.out, DbVersion::kOffered, code, {a[0], a[1], a[2], a[3], a[4]});
          break;
      }
      ASSERT_TRUE(written) << code;
      RpcHdr h;
      ASSERT_TRUE(link.next(h)) << code;
      EXPECT_EQ(h.request, code);
      EXPECT_EQ(h.reference, DbVersion::kOffered);
      DbRequest q;
      ASSERT_TRUE(dbReadRequest(link.in, h, q)) << code << " binary " << binary;
      EXPECT_EQ(link.in.remaining(), 0) << code;
      ASSERT_EQ(q.args.size(), args.size()) << code;
      for (size_t k = 0; k < args.size(); ++k) {
        SCOPED_TRACE(std::string(dbRequestName(code)) + " argument " + std::to_string(k));
        EXPECT_EQ(q.args[k].type, args[k].type);
        switch (args[k].type) {
          case 'u':
            EXPECT_EQ(q.u(k), args[k].number);
            break;
          case 'i':
            EXPECT_EQ(q.i(k), static_cast<int32_t>(args[k].number));
            break;
          case 's':
          case 'c':
            EXPECT_EQ(str(q.s(k)), str(args[k].text));
            break;
          default:
            EXPECT_EQ(values(q.a(k)), values(ids));
            break;
        }
      }
    }
  }
}

// A reply with every field filled; each form carries its own subset.
DbReply fullReply() {
  DbReply r;
  r.flag = 1;
  r.id = 0x80000007u;
  r.ids = idsOf({2, 0x80000000u, 0xfffffffeu});
  DbLengths lengths;
  for (int32_t n : {1, 2, 3}) lengths.append(n);
  r.lengths = lengths;
  r.text = "abbccc";
  r.hasText = true;
  r.idVector.append(0xfffffffeu);
  r.idVector.append(2);
  DbLink l;
  l.link = 0x90000001u;
  l.source = 5;
  l.destination = 0xffffffffu;
  r.links.append(l);
  l.link = 6;
  l.source = 0x80000000u;
  l.destination = 0;
  r.links.append(l);
  return r;
}

using zrtest::hasErrorField;

// Compares what a form carries of the full reply.
void expectSameFields(DbForm form, const DbReply& got, const DbReply& sent) {
  switch (form) {
    case DbForm::kLinks:
      ASSERT_EQ(got.links.count(), sent.links.count());
      for (int32_t i = 0; i < sent.links.count(); ++i) {
        EXPECT_EQ(got.links[i].link, sent.links[i].link);
        EXPECT_EQ(got.links[i].source, sent.links[i].source);
        EXPECT_EQ(got.links[i].destination, sent.links[i].destination);
        EXPECT_EQ(got.links[i].value, sent.links[i].value);
      }
      break;
    case DbForm::kId:
    case DbForm::kErrorId:
      EXPECT_EQ(got.id, sent.id);
      break;
    case DbForm::kObject:
    case DbForm::kErrorRecord:
    case DbForm::kErrorText:
    case DbForm::kIdentify:
    case DbForm::kCommand:
    case DbForm::kMessage:
      EXPECT_EQ(str(got.text), str(sent.text));
      break;
    case DbForm::kErrorIdRecords:
      EXPECT_EQ(got.id, sent.id);
      // fall through
    case DbForm::kRecords:
    case DbForm::kErrorRecords:
      EXPECT_EQ(values(got.ids), values(sent.ids));
      // fall through
    case DbForm::kErrorLengthsText:
      ASSERT_EQ(got.lengths.count(), sent.lengths.count());
      for (int32_t i = 0; i < sent.lengths.count(); ++i) EXPECT_EQ(got.lengths[i], sent.lengths[i]);
      EXPECT_EQ(str(got.text), str(sent.text));
      EXPECT_EQ(got.count, sent.lengths.count());
      break;
    case DbForm::kIds:
    case DbForm::kIdArray:
    case DbForm::kChildren:
    case DbForm::kErrorIds:
    case DbForm::kErrorCountIds:
      EXPECT_EQ(values(got.ids), values(sent.ids));
      EXPECT_EQ(got.count, sent.ids.count());
      break;
    case DbForm::kErrorVector:
      EXPECT_EQ(values(got.idVector), values(sent.idVector));
      break;
    case DbForm::kQuery:
      EXPECT_EQ(got.flag, sent.flag);
      EXPECT_EQ(values(got.ids), values(sent.ids));
      EXPECT_EQ(str(got.text), str(sent.text));
      break;
    case DbForm::kError:
    case DbForm::kNone:
      break;
  }
}

// Every reply form, successful and failed, written by dbWriteReply with
// reference 740 and read back by dbReadReply; the failure reply of each
// form (the error alone, or the empty reply of the count forms) reads back
// as that error with nothing listed.
TEST(DbProtocolTest, EveryReplyReadsBackWithItsFields) {
  const DbReply sent = fullReply();
  for (bool binary : {true, false}) {
    StreamPair link(binary);
    for (int32_t code = 0; code < DbCode::kCount; ++code) {
      const DbForm form = code == DbCode::MESSAGE ? DbForm::kMessage : dbReplyForm(code);
      if (form == DbForm::kNone) continue;
      SCOPED_TRACE(std::string(dbRequestName(code)) + (binary ? " binary" : " text"));
      ASSERT_TRUE(dbWriteReply(link.out, code, sent));
      RpcHdr h;
      ASSERT_TRUE(link.next(h));
      EXPECT_EQ(h.request, code);
      EXPECT_EQ(h.reference, 740u);
      DbReply got;
      ASSERT_TRUE(dbReadReply(link.in, h, form, got));
      EXPECT_EQ(got.error, 0);
      expectSameFields(form, got, sent);

      DbReply failed;
      if (hasErrorField(form)) failed.error = 23;
      ASSERT_TRUE(dbWriteReply(link.out, code, failed));
      ASSERT_TRUE(link.next(h));
      DbReply back;
      ASSERT_TRUE(dbReadReply(link.in, h, form, back));
      EXPECT_EQ(back.error, failed.error);
      EXPECT_EQ(back.count, 0);
      EXPECT_EQ(back.ids.count(), 0);
      EXPECT_EQ(back.idVector.count(), 0);
      EXPECT_EQ(back.links.count(), 0);
      EXPECT_EQ(back.text.length(), 0);
      if (form == DbForm::kQuery) {
        EXPECT_EQ(back.flag, 0u);
      }
    }
  }
}

// Raw argument bytes after a well-framed header, in either encoding.
std::string num(bool binary, uint32_t v) {
  if (!binary) return std::to_string(v) + " ";
  std::string b(4, '\0');
  std::memcpy(&b[0], &v, 4);  // the receiver's order: this host's
  return b;
}
std::string request(bool binary, int32_t code, const std::string& body) {
  if (binary)
    return num(true, static_cast<uint32_t>(12 + body.size())) + num(true, 740) + num(true, code) +
           body;
  const std::string rest = "740 " + std::to_string(code) + " " + body;
  char len[16];
  std::snprintf(len, sizeof len, "%10zu ", 11 + rest.size());
  return len + rest;
}

long maxResidentKb() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Malformed arguments fail the decoding, leave the next request readable,
// and never allocate from a count the request cannot hold (a count of
// 0x7fffffff ids would need 8 GiB).
TEST(DbProtocolTest, MalformedArgumentsFailWithoutAllocatingFromTheCount) {
  struct Case {
    const char* what;
    int32_t code;
    std::string (*body)(bool binary);
  };
  const std::vector<Case> cases = {
      {"no argument at all", DbCode::GETOBJECT, [](bool) { return std::string(); }},
      {"second number missing", DbCode::ZR_RETRIEVE_OBJECT, [](bool b) { return num(b, 2); }},
      {"text without its NUL", DbCode::GETOBJBYQUERY, [](bool) { return std::string("Name=x"); }},
      {"last text without its NUL", DbCode::IDENTIFY,
       [](bool b) { return num(b, 0) + std::string("u\0p\0i\0h", 7); }},
      {"counted text longer than its count", DbCode::USERINGROUPS,
       [](bool b) {
         return num(b, 3) + std::string("abcd\0", 5) + num(b, 2) + std::string("g\0", 2);
       }},
      // The count covers the mode that follows, which would read as usual.
      {"counted text shorter than its count", DbCode::ZR_GET_GROUPS_OF_USER,
       [](bool b) { return num(b, 5) + std::string("ab\0", 3) + num(b, 1); }},
      {"count past the request", DbCode::ZR_GET_GROUPS_OF_USER,
       [](bool b) { return num(b, 0x7fffffff) + std::string("a\0", 2) + num(b, 1); }},
      {"count 0", DbCode::ZR_GET_GROUPS_OF_USER,
       [](bool b) { return num(b, 0) + std::string("\0", 1) + num(b, 1); }},
      {"negative array count", DbCode::GETOBJECTS,
       [](bool b) {
         return num(b, 0) + (b ? num(b, 0xffffffffu) : std::string("-1 ")) + num(b, 5);
       }},
      {"oversize array count", DbCode::GETOBJECTS,
       [](bool b) { return num(b, 0) + num(b, 0x7fffffff) + num(b, 5) + num(b, 6); }},
      {"array cut short", DbCode::INCOLLSCLUSTER,
       [](bool b) { return num(b, 1) + num(b, 9) + num(b, 3) + num(b, 1); }},
  };
  const long before = maxResidentKb();
  for (bool binary : {true, false}) {
    zrtest::RpcLink link(binary);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " text"));
      link.peerSends(request(binary, c.code, c.body(binary)) +
                     request(binary, DbCode::GETOBJECT, num(binary, 0x80000001u)));
      RpcHdr h;
      ASSERT_TRUE(link.readHeader(h));
      ASSERT_EQ(h.request, c.code);
      DbRequest q;
      EXPECT_FALSE(dbReadRequest(link.s, h, q));
      EXPECT_TRUE(link.s.fail());
      // The next request is read as usual.
      ASSERT_TRUE(link.readHeader(h));
      ASSERT_EQ(h.request, DbCode::GETOBJECT);
      ASSERT_TRUE(dbReadRequest(link.s, h, q));
      EXPECT_EQ(q.u(0), 0x80000001u);
    }
  }
  EXPECT_LT(maxResidentKb() - before, 256 * 1024) << "a count was allocated for";
}

// A code without a request has no arguments to read: the decoding fails
// and the caller skips the request by its length.
TEST(DbProtocolTest, CodesWithoutRequestFail) {
  zrtest::RpcLink link(true);
  for (int32_t code : {16, 35, 83, 89, -1}) {
    link.peerSends(request(true, code, num(true, 1)));
    RpcHdr h;
    ASSERT_TRUE(link.readHeader(h));
    DbRequest q;
    EXPECT_FALSE(dbReadRequest(link.s, h, q)) << code;
    EXPECT_EQ(dbReplyForm(code), DbForm::kNone) << code;
  }
}

}  // namespace
