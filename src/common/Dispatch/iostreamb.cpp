#include "common/Dispatch/iostreamb.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/Dispatch/floattext.h"
#include "common/Dispatch/rpcbuf.h"
#include "common/utils/str.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/Dispatch/iostreamb";

bool g_streamDebug = false;

}  // namespace

void rpc_trace(bool on) {
  iosb::debug(on);
  rpcbuf::debug(on);
}

// ---------------------------------------------------------------------------
// iosb

void iosb::debug(bool on) { g_streamDebug = on; }

bool iosb::debugging() { return g_streamDebug; }

char iosb::byteOrderLetter() {
  const uint32_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first != 0 ? 'l' : 'B';
}

// ---------------------------------------------------------------------------
// istreamb

istreamb::istreamb() : std::istream(nullptr) {}

istreamb::istreamb(std::streambuf* sb) : std::istream(sb) {}

istreamb& istreamb::operator>>(char& c) {
  if (!good()) {
    setstate(failbit);
    return *this;
  }
  int r = rdbuf()->sbumpc();
  if (r == traits_type::eof())
    setstate(eofbit | failbit);
  else
    c = traits_type::to_char_type(r);
  return *this;
}

istreamb& istreamb::operator>>(unsigned char& c) {
  char v = 0;
  *this >> v;
  if (!fail()) c = static_cast<unsigned char>(v);
  return *this;
}

// Text integers: the standard extraction into a temporary, then exactly one
// separator. A number that reaches the end of data has no separator: it was
// cut short (it might have gone on), so the read fails.
template <typename T>
istreamb& istreamb::getText(T& v) {
  T tmp{};
  std::istream::operator>>(tmp);
  if (!good()) {
    setstate(failbit);
    return *this;
  }
  v = tmp;
  rdbuf()->sbumpc();  // there is one: the extraction stopped before it
  return *this;
}

// Binary: exactly sizeof(T) bytes, already in host order (the sender swaps).
template <typename T>
istreamb& istreamb::getInteger(T& v) {
  if (!binary()) return getText(v);
  if (!good()) {
    setstate(failbit);
    return *this;
  }
  char raw[sizeof(T)];
  if (rdbuf()->sgetn(raw, sizeof raw) != static_cast<std::streamsize>(sizeof raw)) {
    setstate(eofbit | failbit);
    return *this;
  }
  std::memcpy(&v, raw, sizeof raw);
  return *this;
}

namespace {

// The bytes of a stream buffer, for zrfloattext::scan.
struct BufferSource {
  std::streambuf* sb;
  int peek() const {
    const int c = sb->sgetc();
    return c == std::char_traits<char>::eof() ? -1 : c;
  }
  void next() { sb->sbumpc(); }
};

}  // namespace

// Text in both modes, as the writer's "%g" gives it (inf and nan included),
// then exactly one separator. A value whose separator is missing at the end
// of data was cut short: eof and fail.
template <typename T>
istreamb& istreamb::getFloat(T& v) {
  if (!good()) {
    setstate(failbit);
    return *this;
  }
  sentry ok(*this);  // leading whitespace, as for the other numbers
  if (!ok) {
    setstate(failbit);
    return *this;
  }
  BufferSource in{rdbuf()};
  char text[zrfloattext::kMaxText];
  T tmp{};
  const bool scanned = zrfloattext::scan(in, text);
  if (in.peek() < 0) {
    setstate(eofbit | failbit);
    return *this;
  }
  if (!scanned || !zrfloattext::convert(text, tmp)) {
    setstate(failbit);
    return *this;
  }
  v = tmp;
  in.next();
  return *this;
}

istreamb& istreamb::operator>>(short& v) { return getInteger(v); }
istreamb& istreamb::operator>>(unsigned short& v) { return getInteger(v); }
istreamb& istreamb::operator>>(int32_t& v) { return getInteger(v); }
istreamb& istreamb::operator>>(uint32_t& v) { return getInteger(v); }
istreamb& istreamb::operator>>(float& v) { return getFloat(v); }
istreamb& istreamb::operator>>(double& v) { return getFloat(v); }

istreamb& istreamb::operator>>(char* s) {
  std::streamsize w = width();
  width(0);
  ZR_ASSERT(w > 0, "istreamb::operator>>(char*): string read without a field width", kPath);
  return getString(s, static_cast<std::size_t>(w));
}

istreamb& istreamb::operator>>(unsigned char* s) { return *this >> reinterpret_cast<char*>(s); }

istreamb& istreamb::getString(char* buf, std::size_t size) {
  if (size == 0) {
    setstate(failbit);
    return *this;
  }
  const std::size_t maxSize = static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max());
  // The standard getline stops at the NUL (consumed, not stored), or fails
  // without consuming more once size-1 characters are stored.
  getline(buf, static_cast<std::streamsize>(std::min(size, maxSize)), '\0');
  if (eof()) setstate(failbit);
  return *this;
}

istreamb& istreamb::getString(std::string& out, int64_t limit) {
  out.clear();
  if (!good() || limit <= 0) {
    setstate(failbit);
    return *this;
  }
  // A string that lies whole in a request buffer's bytes is taken where it
  // lies: one search and one copy.
  if (rpcbuf* rb = dynamic_cast<rpcbuf*>(rdbuf())) {
    const int64_t n = std::min<int64_t>(rb->buffered(), limit);
    const char* p = rb->bufferedBytes();
    const void* nul = n > 0 ? std::memchr(p, '\0', static_cast<std::size_t>(n)) : nullptr;
    if (nul != nullptr) {
      const int64_t len = static_cast<const char*>(nul) - p;
      out.assign(p, static_cast<std::size_t>(len));
      rb->skipBuffered(len + 1);
      return *this;
    }
  }
  // Room for what is already buffered (never for what the peer claims).
  std::streamsize avail = rdbuf()->in_avail();
  if (avail > 0) out.reserve(static_cast<std::size_t>(std::min<int64_t>(avail, limit)));
  int64_t left = limit;
  char chunk[8192];
  for (;;) {
    std::streamsize n = static_cast<std::streamsize>(std::min<int64_t>(left, sizeof chunk));
    getline(chunk, n, '\0');
    std::streamsize got = gcount();
    if (!fail() && !eof()) {  // the NUL was found and consumed (counted in got)
      out.append(chunk, static_cast<std::size_t>(got - 1));
      return *this;
    }
    out.append(chunk, static_cast<std::size_t>(got));
    if (eof() || bad() || got == 0) {  // end of data, or the limit is reached
      setstate(failbit);
      return *this;
    }
    // A full chunk without the NUL: go on with the next one.
    clear();
    left -= got;
  }
}

istreamb& istreamb::getString(RString& out, int64_t limit) {
  // Taken straight from a request buffer's bytes when the whole string lies
  // there (an RString cannot take over a std::string's characters).
  rpcbuf* rb = dynamic_cast<rpcbuf*>(rdbuf());
  if (rb != nullptr && good() && limit > 0) {
    const int64_t n = std::min<int64_t>(rb->buffered(), limit);
    const char* p = rb->bufferedBytes();
    const void* nul = n > 0 ? std::memchr(p, '\0', static_cast<std::size_t>(n)) : nullptr;
    if (nul != nullptr && static_cast<const char*>(nul) - p <= std::numeric_limits<int>::max()) {
      const int64_t len = static_cast<const char*>(nul) - p;
      out = RString(p, static_cast<int>(len));
      rb->skipBuffered(len + 1);
      return *this;
    }
  }
  std::string s;
  getString(s, limit);
  out = RString(s.data(), static_cast<int>(s.size()));
  return *this;
}

istreamb& istreamb::operator>>(std::istream& (*f)(std::istream&)) {
  f(*this);
  return *this;
}

istreamb& istreamb::operator>>(std::ios& (*f)(std::ios&)) {
  f(*this);
  return *this;
}

istreamb& istreamb::operator>>(std::ios_base& (*f)(std::ios_base&)) {
  f(*this);
  return *this;
}

// ---------------------------------------------------------------------------
// ostreamb

ostreamb::ostreamb() : std::ostream(nullptr) {}

ostreamb::ostreamb(std::streambuf* sb) : std::ostream(sb) {}

// Values are written unless the stream failed; an eof seen by the input half
// of a connection stream does not stop its output.
bool ostreamb::writable() const {
  return rdbuf() != nullptr && (rdstate() & (failbit | badbit)) == 0;
}

void ostreamb::putBinary(const void* p, int n) {
  width(0);
  if (!writable()) return;
  char raw[4];
  std::memcpy(raw, p, static_cast<std::size_t>(n));
  if (swap()) std::reverse(raw, raw + n);
  if (rdbuf()->sputn(raw, n) != n) setstate(badbit);
}

// Text form: right-aligned in width-1 columns when a width is set, then the
// separator. A stream that had already failed before the value writes
// nothing at all: a lone separator would reach the peer on the next flush
// outside any request and put the connection out of step.
void ostreamb::putText(const char* text, std::size_t n, char sep) {
  std::streamsize w = width();
  width(0);
  std::streambuf* sb = rdbuf();
  if (!writable()) return;
  {
    if (w > 1 && static_cast<std::size_t>(w - 1) > n) {
      const char f = fill();
      for (std::size_t pad = static_cast<std::size_t>(w - 1) - n; pad > 0; --pad) {
        if (sb->sputc(f) == traits_type::eof()) {
          setstate(badbit);
          break;
        }
      }
    }
    if (!bad() &&
        sb->sputn(text, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
      setstate(badbit);
  }
  if (sb != nullptr && sb->sputc(sep) == traits_type::eof()) setstate(badbit);
}

template <typename T>
ostreamb& ostreamb::putInteger(T v) {
  if (binary()) {
    putBinary(&v, static_cast<int>(sizeof v));
    return *this;
  }
  char digits[16];
  std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
  putText(digits, static_cast<std::size_t>(r.ptr - digits), ' ');
  return *this;
}

ostreamb& ostreamb::operator<<(char c) {
  if (writable() && rdbuf()->sputc(c) == traits_type::eof()) setstate(badbit);
  return *this;
}

ostreamb& ostreamb::operator<<(unsigned char c) { return *this << static_cast<char>(c); }
ostreamb& ostreamb::operator<<(short v) { return putInteger(v); }
ostreamb& ostreamb::operator<<(unsigned short v) { return putInteger(v); }
ostreamb& ostreamb::operator<<(int32_t v) { return putInteger(v); }
ostreamb& ostreamb::operator<<(uint32_t v) { return putInteger(v); }
ostreamb& ostreamb::operator<<(float v) { return *this << static_cast<double>(v); }

ostreamb& ostreamb::operator<<(double v) {
  // General notation, as the standard formatting gives it (printf %g).
  std::streamsize p = precision();
  if (p < 0) p = 6;
  if (p > 100) p = 100;
  char text[160];
  int n = std::snprintf(text, sizeof text, "%.*g", static_cast<int>(p), v);
  if (n < 0) n = 0;
  putText(text, std::min(static_cast<std::size_t>(n), sizeof text - 1), ' ');
  return *this;
}

ostreamb& ostreamb::putString(const char* s, std::size_t n) {
  putText(s, n, '\0');
  return *this;
}

ostreamb& ostreamb::operator<<(const char* s) {
  return s ? putString(s, std::strlen(s)) : putString("", 0);
}

ostreamb& ostreamb::operator<<(const unsigned char* s) {
  return *this << reinterpret_cast<const char*>(s);
}

// Stops at an embedded NUL: the wire form cannot carry one.
ostreamb& ostreamb::operator<<(const std::string& s) {
  return putString(s.c_str(), std::strlen(s.c_str()));
}

ostreamb& ostreamb::flush() {
  if (rdbuf() != nullptr && rdbuf()->pubsync() == -1) setstate(badbit);
  return *this;
}

ostreamb& ostreamb::operator<<(std::ostream& (*f)(std::ostream&)) {
  if (f == static_cast<std::ostream& (*)(std::ostream&)>(std::flush)) return flush();
  f(*this);
  return *this;
}

ostreamb& ostreamb::operator<<(std::ios& (*f)(std::ios&)) {
  f(*this);
  return *this;
}

ostreamb& ostreamb::operator<<(std::ios_base& (*f)(std::ios_base&)) {
  f(*this);
  return *this;
}

// ---------------------------------------------------------------------------
// iostreamb

iostreamb::iostreamb() : istreamb(), ostreamb() {}

iostreamb::iostreamb(std::streambuf* sb) : istreamb(sb), ostreamb(sb) {}

void iostreamb::negotiate(bool wantBinary) {
  zr_tracef_or(g_streamDebug, "iostreamb::negotiate()");
  if (!good()) {
    zr_tracef_or(g_streamDebug, "iostreamb::negotiate(): !good()");
    return;
  }
  // The bytes go to the buffer directly: a side that asked for binary still
  // sends its order letter after a failed first read.
  std::streambuf* sb = rdbuf();
  const int eof = traits_type::eof();

  setBinary(wantBinary);
  if (sb->sputc(wantBinary ? 'T' : 'F') == eof || sb->pubsync() == -1) setstate(badbit);
  int c = sb->sbumpc();
  if (c == eof)
    setstate(eofbit | failbit);
  else if (c == 'F')
    setBinary(false);
  else if (c != 'T')
    setstate(badbit);
  if (!binary()) return;

  const char mine = byteOrderLetter();
  if (sb->sputc(mine) == eof || sb->pubsync() == -1) setstate(badbit);
  c = sb->sbumpc();
  if (c == eof)
    setstate(eofbit | failbit);
  else if (c != 'l' && c != 'B')
    setstate(badbit);
  else if (c != mine)
    setSwap(true);
}
