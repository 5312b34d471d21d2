// Value streams of the request connections: typed values over one standard
// stream buffer, in one of two encodings agreed per connection.
//
//   iosb       the encoding state (binary, swap), a virtual base shared by
//              both halves; text mode with no swap at construction.
//   istreamb   std::istream + iosb: the input operators.
//   ostreamb   std::ostream + iosb: the output operators.
//   iostreamb  both halves: one stream buffer (not owned), one iosb, one
//              format and error state; negotiate() agrees on the encoding.
//
// Bytes on the wire (values follow each other with nothing else between):
//   char, unsigned char       1 raw byte, both modes
//   16-/32-bit integers       binary: 2/4 bytes in the RECEIVER's byte order
//                             (the sender reverses them when swap is set; the
//                             receiver never converts);
//                             text: decimal, then one blank
//   float, double             text in both modes: general notation with the
//                             stream's precision (6 at construction), then
//                             one blank; infinities and NaNs as [-]inf and
//                             [-]nan, and read back as such
//   strings                   their characters, then one NUL, both modes
// In text mode a field width w > 0 right-aligns the value in w-1 columns, so
// that with the blank it fills exactly w bytes; binary integers reset the
// width. The 32-bit operators take int32_t/uint32_t: C++ long is 64 bits here
// and is refused at compile time. Strings are read with a bound only: a byte
// limit (getString) or, for operator>>(char*), the field width.
//
// Negotiation (both ends, each writing before it reads): "T" or "F" for
// binary or text, then, only when both said "T", the byte-order letter "l"
// (little-endian) or "B". Any other byte puts the stream in the bad state.
//
// A value is written unless the stream has fail or bad set (an eof seen by
// the input half does not stop output); then nothing is written, not even
// the separator. Once a value is under way its separator always follows.
//
// Failures are reported through the stream state only (no exceptions):
// reading past the end gives eof+fail and leaves the target unchanged; a
// text conversion error gives fail and consumes no separator. A text number
// needs its separator: one that ends exactly at the end of data may have
// been cut short and is not taken (eof+fail). Over a request stream the end
// of the request being read is the end of data (rpcstream.h).
#ifndef ZR_COMMON_DISPATCH_IOSTREAMB_H
#define ZR_COMMON_DISPATCH_IOSTREAMB_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

class RString;

// The RPC trace switch: process-wide, off at start. Turns on the traces of
// the value streams and of the request buffers (rpcbuf) together; each half
// can also be set alone (iosb::debug, rpcbuf::debug). The traces also appear
// while verbose_flag is set.
void rpc_trace(bool on);

class iosb {
 public:
  bool binary() const { return binary_; }
  void setBinary(bool on) { binary_ = on; }
  // True when the peer's byte order differs from this host's.
  bool swap() const { return swap_; }
  void setSwap(bool on) { swap_ = on; }

  // The value-stream half of the RPC trace switch.
  static void debug(bool on);
  static bool debugging();

  // 'l' on a little-endian host, 'B' on a big-endian one.
  static char byteOrderLetter();

 protected:
  iosb() : binary_(false), swap_(false) {}
  ~iosb() {}

 private:
  bool binary_;
  bool swap_;
};

class istreamb : public std::istream, public virtual iosb {
 public:
  // Without a buffer the stream starts bad.
  istreamb();
  explicit istreamb(std::streambuf* sb);

  using iosb::binary;
  using iosb::swap;

  istreamb& operator>>(char& c);
  istreamb& operator>>(unsigned char& c);
  istreamb& operator>>(short& v);
  istreamb& operator>>(unsigned short& v);
  istreamb& operator>>(int32_t& v);
  istreamb& operator>>(uint32_t& v);
  istreamb& operator>>(float& v);
  istreamb& operator>>(double& v);
  istreamb& operator>>(long&) = delete;           // 64 bits: use int32_t
  istreamb& operator>>(unsigned long&) = delete;  // 64 bits: use uint32_t

  // A string into a char buffer, bounded by the field width: at most
  // width-1 characters are stored, then a NUL. A width of 0 (no bound) is a
  // programming error (fatal assertion); prefer getString.
  istreamb& operator>>(char* s);
  istreamb& operator>>(unsigned char* s);
  // Strings are read with an explicit bound only (getString).
  istreamb& operator>>(std::string&) = delete;

  // Bounded string reads: characters up to the next NUL, which is consumed
  // and not stored.
  //   buffer form: at most size-1 characters stored, always NUL-terminated;
  //     size 0 stores nothing and fails.
  //   string forms: at most limit bytes consumed, the NUL included; a
  //     request function passes the request's remaining argument bytes
  //     (rpcstream::remaining) so a peer cannot make it read further.
  // A string that does not fit adds the fail bit (the rest is left unread);
  // end of data before the NUL gives eof+fail.
  istreamb& getString(char* buf, std::size_t size);
  istreamb& getString(std::string& out, int64_t limit);
  istreamb& getString(RString& out, int64_t limit);

  istreamb& operator>>(istreamb& (*f)(istreamb&)) { return f(*this); }
  istreamb& operator>>(std::istream& (*f)(std::istream&));
  istreamb& operator>>(std::ios& (*f)(std::ios&));
  istreamb& operator>>(std::ios_base& (*f)(std::ios_base&));

 private:
  template <typename T>
  istreamb& getInteger(T& v);
  template <typename T>
  istreamb& getText(T& v);
  template <typename T>
  istreamb& getFloat(T& v);
};

class ostreamb : public std::ostream, public virtual iosb {
 public:
  // Without a buffer the stream starts bad.
  ostreamb();
  explicit ostreamb(std::streambuf* sb);

  using iosb::binary;
  using iosb::swap;

  ostreamb& operator<<(char c);
  ostreamb& operator<<(unsigned char c);
  ostreamb& operator<<(short v);
  ostreamb& operator<<(unsigned short v);
  ostreamb& operator<<(int32_t v);
  ostreamb& operator<<(uint32_t v);
  ostreamb& operator<<(float v);
  ostreamb& operator<<(double v);
  ostreamb& operator<<(long) = delete;           // 64 bits: use int32_t
  ostreamb& operator<<(unsigned long) = delete;  // 64 bits: use uint32_t
  // Characters then NUL; a null pointer is written as the empty string.
  ostreamb& operator<<(const char* s);
  ostreamb& operator<<(const unsigned char* s);
  ostreamb& operator<<(const std::string& s);

  // Sends what the buffer holds (pubsync); bad bit when that fails. Unlike
  // std::ostream::flush it also flushes a stream whose input side saw eof.
  ostreamb& flush();

  ostreamb& operator<<(ostreamb& (*f)(ostreamb&)) { return f(*this); }
  // std::flush is routed to flush() above; other functions are applied.
  ostreamb& operator<<(std::ostream& (*f)(std::ostream&));
  ostreamb& operator<<(std::ios& (*f)(std::ios&));
  ostreamb& operator<<(std::ios_base& (*f)(std::ios_base&));

 private:
  bool writable() const;
  void putBinary(const void* p, int n);
  void putText(const char* text, std::size_t n, char sep);
  template <typename T>
  ostreamb& putInteger(T v);
  ostreamb& putString(const char* s, std::size_t n);
};

class iostreamb : public istreamb, public ostreamb {
 public:
  // Both halves declare these; one set for the whole stream.
  typedef std::istream::char_type char_type;
  typedef std::istream::traits_type traits_type;
  typedef std::istream::int_type int_type;
  typedef std::istream::pos_type pos_type;
  typedef std::istream::off_type off_type;

  // Without a buffer the stream starts bad.
  iostreamb();
  explicit iostreamb(std::streambuf* sb);

  using iosb::binary;
  using iosb::swap;

  // The blocking encoding and byte-order exchange on a fresh connection;
  // the caller tests fail/bad afterwards. swap is never reset here.
  void negotiate(bool wantBinary);
};

#endif
