// stashkeep: a stand-in for the document cache server, for tests and
// scripts/run. One process, one poll loop; each control connection is
// served one whole request at a time (the client sends one and waits), its
// reply sent without delay (no Nagle).
//
// Options:
//   -registry FILE     the registry file to write once listening (required):
//                      "127.0.0.1", a NUL byte, the port in decimal
//   -dir DIR           working directory (required): DIR/files is the store
//                      of stored files (GETQN, SENDQN, ISSTOREDQN), DIR/requests
//                      the record of every request read, one line each:
//                      "req=<code> ref=<reference>" and the fields as
//                      " name=value"
//   -port N            control port on 127.0.0.1 (0: the kernel chooses)
//   -fd N              an inherited listening socket instead of -port
//   -version N         the version announced in IAMHERE (19)
//   -passive-port N    the passive port for data connections (4712; 0: the
//                      kernel chooses; -1: none)
//   -rc FILE           a suite configuration file whose lines of the section
//                      STASHKEEP (and the environment, DC_PASSIVEPORT and the
//                      rest) set what the command line does not: the port
//                      (4711) and the passive port (DcBaseConfiguration)
// RECEIVE of a client endpoint whose passive connection is kept reads the
// upload from that connection (its header, then as many bytes as its "sz="
// gives, or to the end of the stream without one) and connects to nothing;
// the bytes wait in the connection until then. Any other RECEIVE connects.
// Misbehaviour for tests (CODE is a request code):
//   -no-iamhere        never announce
//   -second-iamhere N  after the INIT's OK, announce version N again
//   -init-error C      answer INIT with ERROR code C
//   -close-on CODE     close the connection after reading such a request
//   -bad-ref-on CODE   answer such a request under a reference not pending
//   -bad-reply-on CODE answer such a request with reply INT (7), which no
//                      request of the client expects
//   -no-reply-on CODE  never answer such a request
//   -malformed-on CODE answer such a request with its expected reply code
//                      and no fields
//   -body-first 1      write a delivery's whole body into a passive
//                      connection before answering, as a cache server may:
//                      its client must read while it awaits the answer
//   -remote-answer F   answer GETREMOTE with DATA holding the file's bytes
//                      (otherwise ERROR 25, as for every remote document);
//                      SENDREMOTE delivers the same bytes as SEND does
// GETCGI answers DATA with a canned output that holds the record and the
// additional data received (cgiOutput); SENDCGI delivers that output as
// SEND does (header with the request's reference number, then the bytes).
// GETREMOTE of a remote collection answers its children (remoteChildrenListing).
// Ends on SIGTERM; removes nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Dispatch/transparentio.h"
#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrpcreader.h"
#include "common/Dispatch/zrrpcwriter.h"
#include "common/doccache/stub/protversions.h"
#include "common/kestova/zrdcheader.h"
#include "common/utils/buffer.h"
#include "common/utils/socket.h"
#include "server/stashkeep/config/config.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void onTerm(int) { g_stop = 1; }

struct Options {
  std::string registry;
  std::string dir;
  int port = 0;
  int fd = -1;
  int version = 19;
  int passivePort = 4712;
  bool noIamhere = false;
  int secondIamhere = -1;
  int initError = -1;
  int closeOn = -1;
  int badRefOn = -1;
  int badReplyOn = -1;
  int noReplyOn = -1;
  int malformedOn = -1;
  bool bodyFirst = false;
  std::string remoteAnswer;
  std::string rc;
  bool portGiven = false;
  bool passivePortGiven = false;
};

Options g_opt;
std::map<uint32_t, std::string> g_docs;
uint32_t g_nextDoc = 1;
bool g_frozen = false;
int32_t g_freezeCount = 0;
FILE* g_record = nullptr;
int g_passiveFd = -1;
int g_passivePort = -1;
// Data connections on the passive port, by the client's endpoint.
std::map<std::pair<uint32_t, int>, int> g_passive;

void record(const std::string& line) {
  if (g_record == nullptr) return;
  std::fputs(line.c_str(), g_record);
  std::fputc('\n', g_record);
  std::fflush(g_record);
}

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}
std::string num(long v) { return std::to_string(v); }

int listenOn(int port, int* chosen) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *chosen = ntohs(a.sin_port);
  return fd;
}

int connectTo(const RString& host, int32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.chars(), &a.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string headerBytes(const ZRDcHeader& h) {
  OBuffer b;
  h.write(b);
  return std::string(b.data(), static_cast<size_t>(b.length()));
}

// Reads a peer's header byte by byte; false when it fails or the stream ends.
bool readHeader(int fd, ZRDcHeader& h) {
  char c;
  while (!h.complete() && h.good()) {
    if (read(fd, &c, 1) != 1) return false;
    h.add(c);
  }
  return h.complete();
}

std::string readToEnd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The kept passive connection of a client endpoint, taken out of the
// table; -1 when there is none.
int takePassive(const RString& host, int32_t port) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.chars(), &addr) != 1) return -1;
  auto it = g_passive.find(std::make_pair(static_cast<uint32_t>(addr.s_addr), port));
  if (it == g_passive.end()) return -1;
  const int fd = it->second;
  g_passive.erase(it);
  return fd;
}

// At most n bytes: fewer when the stream ends first.
std::string readCount(int fd, int32_t n) {
  std::string out;
  char buf[65536];
  while (static_cast<int32_t>(out.size()) < n) {
    const size_t want = std::min(sizeof buf, static_cast<size_t>(n) - out.size());
    const ssize_t got = read(fd, buf, want);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// The connection a delivery goes to: the passive connection of that
// endpoint when there is one (*passive true), else a new connection.
int deliveryConnection(const RString& host, int32_t port, bool* passive) {
  const int kept = takePassive(host, port);
  *passive = kept >= 0;
  return *passive ? kept : connectTo(host, port);
}

// Writes the header (ref, sz), then the body (writeBody(fd)), then closes
// fd. A client of a passive connection asked for the delivery and reads it
// only after our answer, so its body is written by a child of ours: the
// answer goes out at once and a document larger than the socket buffers
// cannot hold both sides. The child's result is not waited for. With
// -body-first the body is written before the answer all the same.
template <typename WriteBody>
bool sendDelivery(int fd, bool passive, int32_t refno, int64_t size, WriteBody writeBody) {
  ZRDcHeader h(0);
  h.refno(refno);
  h.size(static_cast<int32_t>(size));
  const std::string head = headerBytes(h);
  if (!writeAll(fd, head.data(), head.size())) {
    close(fd);
    return false;
  }
  if (passive && !g_opt.bodyFirst) {
    const pid_t child = fork();
    if (child == 0) _exit(writeBody(fd) ? 0 : 1);
    if (child > 0) {
      close(fd);
      return true;
    }
  }
  const bool ok = writeBody(fd);
  close(fd);
  return ok;
}

// Delivers a document: into the passive connection of that endpoint when
// there is one, else over a new connection; header (ref, sz), bytes, close.
bool deliver(const RString& host, int32_t port, int32_t refno, const std::string& bytes) {
  bool passive = false;
  const int fd = deliveryConnection(host, port, &passive);
  if (fd < 0) return false;
  return sendDelivery(fd, passive, refno, int64_t(bytes.size()),
                      [&bytes](int out) { return writeAll(out, bytes.data(), bytes.size()); });
}

// The canned output of a CGI object: its record and the additional data,
// each behind a line that names it.
std::string cgiOutput(const std::string& record, const std::string& additional) {
  return "CGI-Record:\n" + record + "\nCGI-Additional:\n" + additional + "\n";
}

std::string checksumOf(const std::string& bytes) {
  uint32_t sum = 0;
  for (unsigned char c : bytes) sum = sum * 31 + c;
  char text[16];
  std::snprintf(text, sizeof text, "%08x", sum);
  return text;
}

std::string storedFile(const QuentaPath& path) { return g_opt.dir + "/files/" + str(path.file()); }

// Delivers a stored file as deliver() does, streaming it in blocks rather
// than reading it whole first, so that large documents cost no copies.
// False when the file cannot be opened (*opened false) or the client
// cannot be reached or written.
bool deliverFile(const RString& host, int32_t port, int32_t refno, const std::string& name,
                 bool* opened) {
  const int in = open(name.c_str(), O_RDONLY);
  struct stat st;
  *opened = in >= 0 && fstat(in, &st) == 0;
  if (!*opened) {
    if (in >= 0) close(in);
    return false;
  }
  bool passive = false;
  const int fd = deliveryConnection(host, port, &passive);
  if (fd < 0) {
    close(in);
    return false;
  }
  const bool ok = sendDelivery(fd, passive, refno, int64_t(st.st_size), [in](int out) {
    std::vector<char> block(1 << 20);
    ssize_t n;
    bool written = true;
    while (written && (n = read(in, block.data(), block.size())) > 0)
      written = writeAll(out, block.data(), static_cast<size_t>(n));
    return written;
  });
  close(in);
  return ok;
}

bool readFile(const std::string& name, std::string& out) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  out.clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

// The bytes of a range: type 0 from begin to end (inclusive, -1 the last
// byte); any other type the last end bytes.
std::string rangeOf(const std::string& bytes, const ZRRangeSpec& r, int32_t& beg, int32_t& end) {
  const int32_t size = static_cast<int32_t>(bytes.size());
  if (r.type == 0) {
    beg = r.begin < 0 ? 0 : (r.begin > size ? size : r.begin);
    end = (r.end < 0 || r.end >= size) ? size - 1 : r.end;
  } else {
    const int32_t n = r.end < 0 ? 0 : (r.end > size ? size : r.end);
    beg = size - n;
    end = size - 1;
  }
  if (end < beg) return std::string();
  return bytes.substr(static_cast<size_t>(beg), static_cast<size_t>(end - beg + 1));
}

// The remote-children answer (GETREMOTE of an object record holding
// "DocumentType=collection"): three child records, each the collection's
// "Protocol=", "Host=" and "Port=" lines with its own "Path=" (the
// collection's path and "/child<n>") and "Title=en:child<n>", objects parted
// by an empty line. Empty for any other record.
std::string remoteChildrenListing(const std::string& object) {
  std::map<std::string, std::string> values;
  size_t pos = 0;
  while (pos < object.size()) {
    size_t nl = object.find('\n', pos);
    if (nl == std::string::npos) nl = object.size();
    const std::string line = object.substr(pos, nl - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && values.count(line.substr(0, eq)) == 0)
      values[line.substr(0, eq)] = line.substr(eq + 1);
    pos = nl + 1;
  }
  if (values["DocumentType"] != "collection") return std::string();
  std::string out;
  for (int n = 1; n <= 3; ++n) {
    if (n > 1) out += "\n";
    out += "Type=Document\nDocumentType=Remote\n";
    for (const char* name : {"Protocol", "Host", "Port"})
      if (values.count(name)) out += std::string(name) + "=" + values[name] + "\n";
    out += "Path=" + values["Path"] + "/child" + num(n) + "\nTitle=en:child" + num(n) + "\n";
  }
  return out;
}

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd), proto_(nullptr) {}
  ~Connection() {
    delete proto_;
    if (reader_.ok()) reader_ = nullptr;
  }

  bool open() {
    SocketPtr socket = new Socket(fd_);
    io_ = new TransparentSocketIO(socket);
    ZRIVRpcNegotiater* neg = new ZRIVRpcNegotiater(true, io_);
    neg_ = neg;
    if (neg->doIt(nullptr) != ZRRpcNegotiater::NEG_DONE) return false;
    reader_ = new ZRRpcReader(io_, neg_);
    writer_ = new ZRRpcWriter(io_, neg_);
    medium_ = new ProtocolZRRpcRequest(writer_);
    setVersion_(g_opt.version);
    if (!g_opt.noIamhere) proto_->writeIAMHERE(g_opt.version);
    return true;
  }

  int fd() const { return fd_; }

  // Serves one request; false when the connection is to be closed.
  bool serve() {
    ZRRpcIRequestPtr q;
    if (!reader_->read(q)) return false;
    medium_->setIRequest(q);
    const int32_t code = static_cast<int32_t>(q->req());
    ref_ = static_cast<int32_t>(q->reference());
    line_ = "req=" + num(code) + " ref=" + num(ref_);
    recorded_ = false;
    const bool keep = handle_(code);
    commit_();
    return keep;
  }

 private:
  void setVersion_(int32_t v) {
    delete proto_;
    proto_ = ProtocolBase::protocol(ProtocolMediumPtr(medium_.ptr()), v);
  }
  // Records the request before its reply leaves, so that a client that
  // has its reply finds the request in the record.
  void commit_() {
    if (!recorded_) record(line_);
    recorded_ = true;
  }
  ProtocolArgs args_() {
    commit_();
    return ProtocolArgs(code_ == g_opt.badRefOn ? ref_ + 100000 : ref_);
  }
  void field_(const char* name, const std::string& value) {
    line_ += " ";
    line_ += name;
    line_ += "=";
    line_ += value;
  }
  void error_(int code) {
    proto_->writeERROR(args_(), DcError(static_cast<DcErrorBase::DcCode>(code)));
  }
  void lrn_(const LRN& l) {
    field_("lrn", num(l.number));
    field_("second", num(l.second));
  }
  void range_(const ZRRangeSpec& r) {
    field_("range", num(r.type) + "," + num(r.begin) + "," + num(r.end));
  }
  void thelrn_(uint32_t n, const std::string& bytes) {
    proto_->writeTHELRN(args_(), LRN(n, -1), RString(checksumOf(bytes).c_str()));
  }
  uint32_t store_(std::string bytes) {
    const uint32_t n = g_nextDoc++;
    g_docs[n] = std::move(bytes);
    return n;
  }
  void data_(const std::string& bytes) {
    proto_->writeDATA(args_(), bytes.data(), static_cast<int32_t>(bytes.size()));
  }

  // Reads the request's fields, records them and answers; false closes.
  bool handle_(int32_t code) {
    code_ = code;
    if (code == ProtocolBase::kINIT) {
      int32_t v = -1;
      proto_->readINIT(v);
      field_("version", num(v));
      if (g_opt.initError >= 0) {
        error_(g_opt.initError);
        return true;
      }
      proto_->writeOK(args_());
      if (g_opt.secondIamhere >= 0) {
        proto_->writeIAMHERE(g_opt.secondIamhere);
        setVersion_(g_opt.secondIamhere);
      }
      return true;
    }
    if (code == g_opt.closeOn) return commit_(), false;
    if (code == g_opt.noReplyOn) return true;
    if (code == g_opt.badReplyOn) {
      commit_();
      medium_->begin(ProtocolArgs(ref_, ProtocolBase::kINT));
      medium_->write(static_cast<int32_t>(0));
      medium_->flush();
      return true;
    }
    if (code == g_opt.malformedOn) {
      commit_();
      medium_->begin(ProtocolArgs(ref_, expected_(code)));
      medium_->flush();
      return true;
    }
    switch (code) {
      case ProtocolBase::kPUT: {
        DataPtr content;
        int32_t type = 0;
        if (proto_->readPUT(content, type).failed()) return error_(5), true;
        const int32_t size = content.ok() ? content->size() : 0;
        field_("type", num(type));
        field_("size", num(size));
        if (g_frozen) return error_(DcErrorBase::kFreezeLock), true;
        std::string bytes;
        if (size > 0) bytes.assign(content->data(), static_cast<size_t>(size));
        content = nullptr;
        const std::string sum = checksumOf(bytes);
        const uint32_t n = store_(std::move(bytes));
        proto_->writeTHELRN(args_(), LRN(n, -1), RString(sum.c_str()));
        return true;
      }
      case ProtocolBase::kGET: {
        LRN doc;
        ZRRangeSpec r;
        if (proto_->readGET(doc, r).failed()) return error_(5), true;
        lrn_(doc);
        range_(r);
        auto it = g_docs.find(doc.number);
        if (it == g_docs.end()) return error_(DcErrorBase::kBadDocNumber), true;
        if (proto_->version() >= 18 && !r.isWhole()) {
          int32_t beg = 0, end = 0;
          const std::string part = rangeOf(it->second, r, beg, end);
          ZRDcHeader h(0);
          h.size(static_cast<int32_t>(it->second.size()));
          h.begOffset(beg);
          h.endOffset(end);
          DataPtr d;
          if (!part.empty()) {
            char* b = new char[part.size()];
            std::memcpy(b, part.data(), part.size());
            d = new Data(b, static_cast<int32_t>(part.size()));
          }
          proto_->writeCHUNK(args_(), h, d);
          return true;
        }
        data_(it->second);
        return true;
      }
      case ProtocolBase::kGETQN: {
        QuentaPath path;
        ZRRangeSpec r;
        if (proto_->readGETQN(path, r).failed()) return error_(5), true;
        field_("path", str(path.file()));
        if (!path.valid()) return error_(DcErrorBase::kBadPath), true;
        std::string bytes;
        if (!readFile(storedFile(path), bytes)) return error_(DcErrorBase::kFileOpen), true;
        data_(bytes);
        return true;
      }
      case ProtocolBase::kREMOVE: {
        LRN doc;
        if (proto_->readREMOVE(doc).failed()) return error_(5), true;
        lrn_(doc);
        if (g_docs.erase(doc.number) == 0) return error_(DcErrorBase::kBadDocNumber), true;
        proto_->writeOK(args_());
        return true;
      }
      case ProtocolBase::kDUPLICATE: {
        LRN doc;
        if (proto_->readDUPLICATE(doc).failed()) return error_(5), true;
        lrn_(doc);
        auto it = g_docs.find(doc.number);
        if (it == g_docs.end()) return error_(DcErrorBase::kBadDocNumber), true;
        const std::string bytes = it->second;
        thelrn_(store_(bytes), bytes);
        return true;
      }
      case ProtocolBase::kMAKELINK: {
        RString path;
        if (proto_->readMAKELINK(path).failed()) return error_(5), true;
        field_("text", str(path));
        thelrn_(store_(str(path)), str(path));
        return true;
      }
      case ProtocolBase::kINCORPORATE: {
        RString path;
        int32_t type = 0;
        if (proto_->readINCORPORATE(path, type).failed()) return error_(5), true;
        field_("text", str(path));
        field_("type", num(type));
        thelrn_(store_(str(path)), str(path));
        return true;
      }
      case ProtocolBase::kISSTOREDKV: {
        LRN doc;
        if (proto_->readISSTOREDKV(doc).failed()) return error_(5), true;
        lrn_(doc);
        proto_->writeBOOL(args_(), g_docs.count(doc.number) != 0);
        return true;
      }
      case ProtocolBase::kISSTOREDQN: {
        QuentaPath path;
        if (proto_->readISSTOREDQN(path).failed()) return error_(5), true;
        field_("path", str(path.file()));
        if (!path.valid()) return error_(DcErrorBase::kBadPath), true;
        struct stat st;
        proto_->writeBOOL(args_(), stat(storedFile(path).c_str(), &st) == 0);
        return true;
      }
      case ProtocolBase::kSEND: {
        RString host;
        int32_t port = 0, refno = 0;
        LRN doc;
        ZRRangeSpec r;
        if (proto_->readSEND(host, port, doc, r, refno).failed()) return error_(5), true;
        field_("host", str(host));
        field_("port", num(port));
        lrn_(doc);
        range_(r);
        field_("refno", num(refno));
        auto it = g_docs.find(doc.number);
        if (it == g_docs.end()) return error_(DcErrorBase::kBadDocNumber), true;
        if (!deliver(host, port, refno, it->second))
          return error_(DcErrorBase::kClientConnect), true;
        proto_->writeOK(args_());
        return true;
      }
      case ProtocolBase::kSENDQN: {
        RString host;
        int32_t port = 0, refno = 0;
        QuentaPath path;
        ZRRangeSpec r;
        if (proto_->readSENDQN(host, port, path, r, refno).failed()) return error_(5), true;
        field_("host", str(host));
        field_("port", num(port));
        field_("path", str(path.file()));
        field_("refno", num(refno));
        if (!path.valid()) return error_(DcErrorBase::kBadPath), true;
        bool opened = false;
        if (!deliverFile(host, port, refno, storedFile(path), &opened))
          return error_(opened ? DcErrorBase::kClientConnect : DcErrorBase::kFileOpen), true;
        proto_->writeOK(args_());
        return true;
      }
      case ProtocolBase::kRECEIVE: {
        RString host;
        int32_t port = 0, type = 0;
        if (proto_->readRECEIVE(host, port, type).failed()) return error_(5), true;
        field_("host", str(host));
        field_("port", num(port));
        field_("type", num(type));
        if (g_frozen) return error_(DcErrorBase::kFreezeLock), true;
        // An upload that came in on the passive port is read from the kept
        // connection (its bytes waited there); anything else is fetched.
        int fd = takePassive(host, port);
        const bool kept = fd >= 0;
        if (!kept) fd = connectTo(host, port);
        if (fd < 0) return error_(DcErrorBase::kClientConnect), true;
        ZRDcHeader h;
        const bool ok = readHeader(fd, h);
        std::string bytes;
        if (ok) bytes = kept && h.size() > 0 ? readCount(fd, h.size()) : readToEnd(fd);
        close(fd);
        if (!ok) return error_(DcErrorBase::kNoHeader), true;
        thelrn_(store_(bytes), bytes);
        return true;
      }
      case ProtocolBase::kGETSTAT: {
        proto_->readGETSTAT();
        std::string text = "Documents=" + num(static_cast<long>(g_docs.size())) + "\n";
        text += "Frozen=" + std::string(g_frozen ? "1" : "0") + "\n";
        text += "PassiveAddr=127.0.0.1\nPassivePort=" + num(g_passivePort) + "\n";
        data_(text);
        return true;
      }
      case ProtocolBase::kFREEZELOCAL:
        proto_->readFREEZELOCAL();
        g_frozen = true;
        proto_->writeLONG(args_(), ++g_freezeCount);
        return true;
      case ProtocolBase::kTHAWLOCAL:
        proto_->readTHAWLOCAL();
        g_frozen = false;
        proto_->writeLONG(args_(), g_freezeCount);
        return true;
      case ProtocolBase::kPROXY: {
        INETAddress first, second;
        int32_t number = 0;
        if (proto_->readPROXY(first, second, number).failed()) return error_(5), true;
        const std::string firstText = first.ipString();
        field_("first", firstText + ":" + num(first.port()));
        field_("second", std::string(second.ipString()) + ":" + num(second.port()));
        field_("number", num(number));
        return proxy_(first, second);
      }
      case ProtocolBase::kGETGOPHER: {
        RString host, selector, extra;
        int32_t port = 0, type = 0;
        bool flag = false;
        if (proto_->readGETGOPHER(host, port, type, selector, flag, extra).failed())
          return error_(5), true;
        field_("host", str(host));
        field_("port", num(port));
        field_("type", num(type));
        field_("selector", str(selector));
        field_("flag", num(flag));
        field_("extra", str(extra));
        return error_(DcErrorBase::kNotImplemented), true;
      }
      case ProtocolBase::kGETREMOTE: {
        Object object;
        RString additional;
        if (proto_->readGETREMOTE(object, additional).failed()) return error_(5), true;
        field_("object", oneLine_(object));
        field_("additional", str(additional));
        if (const std::string list = remoteChildrenListing(str(object.text())); !list.empty())
          return data_(list), true;
        std::string answer;
        if (g_opt.remoteAnswer.empty() || !readFile(g_opt.remoteAnswer, answer))
          return error_(DcErrorBase::kNotImplemented), true;
        data_(answer);
        return true;
      }
      case ProtocolBase::kSENDREMOTE: {
        RString host, additional;
        int32_t port = 0, refno = 0;
        Object object;
        if (proto_->readSENDREMOTE(host, port, object, additional, refno).failed())
          return error_(5), true;
        fieldsOfSend_(host, port, object, additional, refno);
        std::string answer;
        if (g_opt.remoteAnswer.empty() || !readFile(g_opt.remoteAnswer, answer))
          return error_(DcErrorBase::kNotImplemented), true;
        if (!deliver(host, port, refno, answer)) return error_(DcErrorBase::kClientConnect), true;
        proto_->writeOK(args_());
        return true;
      }
      case ProtocolBase::kGETCGI: {
        Object object;
        RString additional;
        if (proto_->readGETCGI(object, additional).failed()) return error_(5), true;
        field_("object", oneLine_(object));
        field_("additional", str(additional));
        data_(cgiOutput(str(object.text()), str(additional)));
        return true;
      }
      case ProtocolBase::kSENDCGI: {
        RString host, additional;
        int32_t port = 0, refno = 0;
        Object object;
        if (proto_->readSENDCGI(host, port, object, additional, refno).failed())
          return error_(5), true;
        fieldsOfSend_(host, port, object, additional, refno);
        if (!deliver(host, port, refno, cgiOutput(str(object.text()), str(additional))))
          return error_(DcErrorBase::kClientConnect), true;
        proto_->writeOK(args_());
        return true;
      }
      default:
        return error_(DcErrorBase::kNotImplemented), true;
    }
  }

  // A record's text on one line of the request record ("|" for newlines).
  static std::string oneLine_(const Object& object) {
    std::string text = str(object.text());
    for (char& c : text)
      if (c == '\n') c = '|';
    return text;
  }
  void fieldsOfSend_(const RString& host, int32_t port, const Object& object,
                     const RString& additional, int32_t refno) {
    field_("host", str(host));
    field_("port", num(port));
    field_("object", oneLine_(object));
    field_("additional", str(additional));
    field_("refno", num(refno));
  }

  int32_t expected_(int32_t code) const {
    switch (code) {
      case ProtocolBase::kPUT:
      case ProtocolBase::kMAKELINK:
      case ProtocolBase::kINCORPORATE:
      case ProtocolBase::kDUPLICATE:
      case ProtocolBase::kRECEIVE:
        return ProtocolBase::kTHELRN;
      case ProtocolBase::kGET:
      case ProtocolBase::kGETQN:
      case ProtocolBase::kGETSTAT:
        return ProtocolBase::kDATA;
      case ProtocolBase::kISSTOREDKV:
      case ProtocolBase::kISSTOREDQN:
        return ProtocolBase::kBOOL;
      case ProtocolBase::kFREEZELOCAL:
      case ProtocolBase::kTHAWLOCAL:
        return ProtocolBase::kLONG;
      case ProtocolBase::kPROXY:
        return ProtocolBase::kADDRESS;
      default:
        return ProtocolBase::kOK;
    }
  }

  // Connects to the second address, sends a header, reads the answer's
  // header, answers ADDRESS with its own end, then relays what arrives to
  // a new connection to the first address (in a child, so the server goes
  // on serving).
  bool proxy_(const INETAddress& first, const INETAddress& second) {
    const int out = connectTo(RString(second.ipString()), second.port());
    if (out < 0) return error_(DcErrorBase::kConnect), true;
    ZRDcHeader h(0);
    const std::string head = headerBytes(h);
    ZRDcHeader answer;
    if (!writeAll(out, head.data(), head.size()) || !readHeader(out, answer)) {
      close(out);
      return error_(DcErrorBase::kNoHeader), true;
    }
    sockaddr_in own{};
    socklen_t n = sizeof own;
    getsockname(out, reinterpret_cast<sockaddr*>(&own), &n);
    proto_->writeADDRESS(args_(), INETAddress(own));
    const std::string firstHost = first.ipString();
    const int firstPort = first.port();
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string bytes = readToEnd(out);
      const int in = connectTo(RString(firstHost.c_str()), firstPort);
      if (in >= 0) {
        writeAll(in, bytes.data(), bytes.size());
        close(in);
      }
      _exit(0);
    }
    close(out);
    return true;
  }

  int fd_;
  TransparentIOPtr io_;
  ZRRpcNegotiaterPtr neg_;
  ZRRpcReaderPtr reader_;
  ZRRpcWriterPtr writer_;
  SmartPtr<ProtocolZRRpcRequest> medium_;
  ProtocolBase* proto_;
  int32_t ref_ = 0;
  int32_t code_ = -1;
  std::string line_;
  bool recorded_ = false;
};

// A client of the passive port: its header, then our header with its
// endpoint and ours; the connection is kept for a delivery.
void acceptPassive() {
  sockaddr_in peer{};
  socklen_t n = sizeof peer;
  const int fd = accept(g_passiveFd, reinterpret_cast<sockaddr*>(&peer), &n);
  if (fd < 0) return;
  ZRDcHeader theirs;
  if (!readHeader(fd, theirs)) {
    close(fd);
    return;
  }
  sockaddr_in own{};
  n = sizeof own;
  getsockname(fd, reinterpret_cast<sockaddr*>(&own), &n);
  ZRDcHeader h(0);
  h.yourTCP(INETAddress(peer));
  h.myTCP(INETAddress(own));
  const std::string head = headerBytes(h);
  if (!writeAll(fd, head.data(), head.size())) {
    close(fd);
    return;
  }
  const auto key = std::make_pair(static_cast<uint32_t>(peer.sin_addr.s_addr),
                                  static_cast<int>(ntohs(peer.sin_port)));
  auto old = g_passive.find(key);
  if (old != g_passive.end()) close(old->second);
  g_passive[key] = fd;
}

bool writeRegistry(const std::string& file, int port) {
  const std::string tmp = file + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
  if (fd < 0) return false;
  std::string bytes("127.0.0.1");
  bytes += '\0';
  bytes += std::to_string(port);
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok && rename(tmp.c_str(), file.c_str()) == 0;
}

bool parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    const int n = std::atoi(v.c_str());
    if (a == "-registry")
      g_opt.registry = v;
    else if (a == "-dir")
      g_opt.dir = v;
    else if (a == "-port")
      g_opt.port = n, g_opt.portGiven = true;
    else if (a == "-fd")
      g_opt.fd = n;
    else if (a == "-version")
      g_opt.version = n;
    else if (a == "-passive-port")
      g_opt.passivePort = n, g_opt.passivePortGiven = true;
    else if (a == "-rc")
      g_opt.rc = v;
    else if (a == "-no-iamhere")
      g_opt.noIamhere = n != 0;
    else if (a == "-second-iamhere")
      g_opt.secondIamhere = n;
    else if (a == "-init-error")
      g_opt.initError = n;
    else if (a == "-close-on")
      g_opt.closeOn = n;
    else if (a == "-bad-ref-on")
      g_opt.badRefOn = n;
    else if (a == "-bad-reply-on")
      g_opt.badReplyOn = n;
    else if (a == "-no-reply-on")
      g_opt.noReplyOn = n;
    else if (a == "-malformed-on")
      g_opt.malformedOn = n;
    else if (a == "-body-first")
      g_opt.bodyFirst = n != 0;
    else if (a == "-remote-answer")
      g_opt.remoteAnswer = v;
    else
      return false;
  }
  return !g_opt.registry.empty() && !g_opt.dir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse(argc, argv)) {
    std::fprintf(
        stderr,
        "usage: stashkeep -registry FILE -dir DIR [-port N | -fd N] [-version N]\n"
        "       [-passive-port N] [-no-iamhere 1] [-second-iamhere N] [-init-error C]\n"
        "       [-close-on CODE] [-bad-ref-on CODE] [-bad-reply-on CODE]\n"
        "       [-no-reply-on CODE] [-malformed-on CODE] [-remote-answer FILE] [-rc FILE]\n");
    return 2;
  }
  // A connection per session: as many as the hard limit allows.
  raise_descriptor_limit(INT32_MAX);
  // The server's settings: the configuration's, where the command line
  // names none.
  DcBaseConfiguration* conf = new DcBaseConfiguration("STASHKEEP", "stashkeep");
  if (!g_opt.rc.empty()) conf->parseRC(g_opt.rc.c_str());
  DcBaseConfiguration::instance(conf);
  if (!g_opt.portGiven) g_opt.port = conf->port();
  if (!g_opt.passivePortGiven) g_opt.passivePort = conf->passivePort();
  struct sigaction sa {};
  sa.sa_handler = onTerm;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_IGN);  // relay children are not waited for
  // Large documents come and go: keep freed memory for the next one instead
  // of giving it back and faulting it in again.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mkdir(g_opt.dir.c_str(), 0775);
  mkdir((g_opt.dir + "/files").c_str(), 0775);
  g_record = std::fopen((g_opt.dir + "/requests").c_str(), "a");

  int port = 0;
  int lfd = g_opt.fd;
  if (lfd >= 0) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  } else {
    lfd = listenOn(g_opt.port, &port);
  }
  if (lfd < 0) {
    std::perror("stashkeep: listen");
    return 1;
  }
  if (g_opt.passivePort >= 0) {
    g_passiveFd = listenOn(g_opt.passivePort, &g_passivePort);
    if (g_passiveFd < 0) std::perror("stashkeep: passive port");
  }
  if (!writeRegistry(g_opt.registry, port)) {
    std::perror("stashkeep: registry");
    return 1;
  }

  std::vector<std::unique_ptr<Connection>> conns;
  while (!g_stop) {
    std::vector<pollfd> fds;
    fds.push_back({lfd, POLLIN, 0});
    if (g_passiveFd >= 0) fds.push_back({g_passiveFd, POLLIN, 0});
    const size_t first = fds.size();
    for (auto& c : conns) fds.push_back({c->fd(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 500) <= 0) continue;
    std::vector<std::unique_ptr<Connection>> keep;
    for (size_t i = 0; i < conns.size(); ++i) {
      const short ev = fds[first + i].revents;
      if (ev != 0 && !conns[i]->serve()) continue;  // dropped: closes the socket
      keep.push_back(std::move(conns[i]));
    }
    conns.swap(keep);
    if (fds[0].revents & POLLIN) {
      const int fd = accept(lfd, nullptr, nullptr);
      if (fd >= 0) {
        // A reply goes out in several writes (pieces of the request layer);
        // with Nagle's rule the last piece would wait for the client's
        // delayed acknowledgement of the ones before (some 40 ms a reply).
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::unique_ptr<Connection> c(new Connection(fd));
        if (c->open()) conns.push_back(std::move(c));
      }
    }
    if (g_passiveFd >= 0 && (fds[1].revents & POLLIN)) acceptPassive();
  }
  return 0;
}
