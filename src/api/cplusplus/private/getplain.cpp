#include "api/cplusplus/private/getplain.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "api/cplusplus/private/contenttio.h"
#include "common/doccache/common/dcfactory.h"
#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/private/getplain.cpp";

ContentImplPtr makeContent(const TransparentBReadIOPtr& reader, int32_t size) {
  if (size >= 1) return ContentImplPtr(new ContentImpl_TIO_NoCleanup(reader, size));
  return ContentImplPtr(new ContentImpl_TIO_NoCleanup(reader));
}

// Takes what the cache server writes into the data connection while the
// session's answer to the pipe request is awaited: a cache server may write
// the whole document before it answers the session, and would wait for
// ever on a connection nobody reads. Registered, the connection is
// non-blocking; the bytes are kept in their order.
class Drain : public TransparentIOUser {
 public:
  explicit Drain(const DcConnectionPtr& connection) : connection_(connection) {
    connection_->registerInput(this);
  }
  ~Drain() override { stop(); }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  void stop() {
    if (watching_) connection_->registerInput(nullptr);
    watching_ = false;
  }
  const std::string& bytes() const { return bytes_; }

  void inputReady(TransparentIO*) override {
    char buffer[16384];
    const int n = connection_->read(buffer, int(sizeof buffer));
    if (n > 0) {
      bytes_.append(buffer, size_t(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // The end, or a failure, shows again to the blocking reads after.
      stop();
    }
  }
  void outputReady(TransparentIO*) override {}

 private:
  DcConnectionPtr connection_;
  bool watching_ = true;
  std::string bytes_;
};

}  // namespace

ErrorPrivate get_plain(KvStub& stub, const RString& record, ContentImplPtr& content) {
  INETAddress passive;
  if (!stub.stashkeepAddress(passive)) return make_api_error(5);

  DcConnectionPtr connection = DcConnectionFactory::instance()->make(passive, nullptr);
  const int32_t kind = connection->errorKind();
  if (kind >= 1 && kind <= 4) return make_api_error_quote(6, DcConnection::errorText(kind));
  if (kind == 5)
    zr_assert_fail("get_plain(): invalid error returned making DcConnection", kPath, __LINE__);
  if (kind != 0) zr_assert_fail("get_plain(): should never get here", kPath, __LINE__);

  const INETAddress self = connection->attributes().thisAddress;
  const RString dotted(self.ipString());
  if (verbose_flag)
    std::fprintf(stderr, "get_plain(): this is host \"%s\", port \"%d\"\n", dotted.chars(),
                 self.port());
  ObjectID id;
  if (!objectIDOf(record, id)) id = ObjectID();
  Drain early(connection);
  const bool piped = stub.pipeWholeDocumentRef(dotted, self.port(), id, 1);
  early.stop();
  if (!piped) return make_interface_error(stub.error());

  TransparentIOPtr io(connection.ptr());
  TransparentBReadIOPtr reader(new TransparentBReadIO(io));
  if (!early.bytes().empty()) reader->putBack(early.bytes().data(), int(early.bytes().size()));
  ZRDcHeader header;
  // Every byte read while the header is incomplete, to give back whole
  // when the bytes turn out not to be a header.
  std::string collected;
  for (;;) {
    char buffer[kPlainHeaderChunk];
    const int n = reader->read(buffer, kPlainHeaderChunk);
    if (n < 0) {
      if (verbose_flag) std::fprintf(stderr, "get_plain(): (reading header) read returned %d\n", n);
      return make_api_error_quote(8, "read error");
    }
    if (n == 0) {
      if (verbose_flag) std::fprintf(stderr, "get_plain(): (reading header) eof\n");
      return make_api_error_quote(8, "eof");
    }
    const int32_t taken = header.add(buffer, n);
    collected.append(buffer, static_cast<size_t>(n));
    if (!header.good()) {
      if (verbose_flag)
        std::fprintf(stderr, "get_plain(): header error, putting back %d bytes\n",
                     static_cast<int>(collected.size()));
      reader->putBack(collected.data(), static_cast<int>(collected.size()));
      content = makeContent(reader, -1);
      return ErrorPrivate();
    }
    if (header.complete()) {
      const int rest = n - taken;
      if (verbose_flag)
        std::fprintf(stderr, "get_plain(): got header, putting back %d bytes\n", rest);
      if (rest > 0) reader->putBack(buffer + taken, rest);
      if (verbose_flag) std::fprintf(stderr, "get_plain(): size: %d\n", header.size());
      content = makeContent(reader, header.size());
      return ErrorPrivate();
    }
    if (static_cast<int32_t>(collected.size()) > kPlainMaxHeader) {
      if (verbose_flag)
        std::fprintf(stderr,
                     "get_plain(): collected more (i.e., %d) than max. header size (which is %d)\n",
                     static_cast<int>(collected.size()), kPlainMaxHeader);
      return make_api_error_quote(8, "header size exceeded");
    }
  }
}
