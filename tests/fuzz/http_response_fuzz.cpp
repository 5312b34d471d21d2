// HTTP response heads from a server, fed as a client reads them: in chunks
// of sizes the input chooses, under a head limit it chooses. The outcome
// must not depend on the chunk sizes; a complete head fits the limit, ends
// in a line feed, has a three-digit status and, written back with the usual
// separators, parses to the same words and fields (cookies compared as a
// "Cookie" line cuts them).
#include <string>
#include <vector>

#include "common/http/httpresponse.h"
#include "kit/fuzzkit.h"

namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::vector<std::string> fieldsOf(const HeaderFields& f) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < f.count(); ++i) {
    for (int32_t k = 0; k < f[i].values.count(); ++k)
      out.push_back(str(f[i].name) + '\0' + str(f[i].values[k]));
  }
  return out;
}

bool sameHead(const HTTPResponse& a, const HTTPResponse& b) {
  return str(a.version()) == str(b.version()) && str(a.status()) == str(b.status()) &&
         str(a.reason()) == str(b.reason()) &&
         fieldsOf(a.header().fields()) == fieldsOf(b.header().fields());
}

// The cookies of a head, each value cut at ";" as a "Cookie" line is: a
// "cookie" line (other spelling) is stored whole into the same field, and
// written back under the first spelling it is cut.
std::vector<std::string> cookiesOf(const HttpMessageHeader& h) {
  std::vector<std::string> out;
  const RStringArray values = h.cookies();
  for (int32_t i = 0; i < values.count(); ++i) {
    const std::string v = str(values[i]);
    for (size_t from = 0; from <= v.size();) {
      size_t end = v.find(';', from);
      if (end == std::string::npos) end = v.size();
      size_t b = from;
      while (b < end && http_is_blank(v[b])) ++b;
      if (b < end) out.push_back(v.substr(b, end - b));
      from = end + 1;
    }
  }
  return out;
}

// As sameHead, the cookies compared as cut.
bool sameWrittenHead(const HTTPResponse& a, const HTTPResponse& b) {
  HeaderFields fa(a.header().fields()), fb(b.header().fields());
  fa.remove(kHttpCookie);
  fb.remove(kHttpCookie);
  return str(a.version()) == str(b.version()) && str(a.status()) == str(b.status()) &&
         str(a.reason()) == str(b.reason()) && fieldsOf(fa) == fieldsOf(fb) &&
         cookiesOf(a.header()) == cookiesOf(b.header());
}

int32_t feedInChunks(HTTPResponse& r, const std::string& wire, const std::string& sizes) {
  int32_t accepted = 0;
  size_t off = 0;
  for (size_t i = 0; off < wire.size() && r.ok() && !r.complete(); ++i) {
    size_t n = sizes.empty() ? wire.size() : 1 + static_cast<uint8_t>(sizes[i % sizes.size()]) % 64;
    if (n > wire.size() - off) n = wire.size() - off;
    const int32_t a = r.add_data(wire.data() + off, static_cast<int32_t>(n));
    if (a < 0 || static_cast<size_t>(a) > n) __builtin_trap();
    if (static_cast<size_t>(a) < n && r.ok() && !r.complete()) __builtin_trap();
    accepted += a;
    off += n;
  }
  return accepted;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint32_t limitChoice = in.word();
  const std::string sizes = in.bytes(in.byte() % 8);
  const std::string wire = in.rest();
  const int32_t limit =
      (limitChoice & 1) ? 1 + static_cast<int32_t>((limitChoice >> 1) % 2048) : kHttpHeadLimit;

  HTTPResponse chunked;
  chunked.setHeadLimit(limit);
  const int32_t accepted = feedInChunks(chunked, wire, sizes);

  HTTPResponse whole;
  whole.setHeadLimit(limit);
  const int32_t acceptedWhole = whole.add_data(wire.data(), static_cast<int32_t>(wire.size()));
  if (accepted != acceptedWhole || chunked.state() != whole.state()) __builtin_trap();
  if (!sameHead(chunked, whole)) __builtin_trap();
  if (accepted > limit) __builtin_trap();
  if (chunked.ok() && !chunked.complete() && static_cast<size_t>(accepted) != wire.size())
    __builtin_trap();
  if (!chunked.complete()) return 0;

  if (accepted < 1 || wire[static_cast<size_t>(accepted) - 1] != '\n') __builtin_trap();
  const std::string status = str(chunked.status());
  if (status.size() != 3 || !isDigit(status[0]) || !isDigit(status[1]) || !isDigit(status[2]))
    __builtin_trap();
  if (str(chunked.version()).compare(0, 5, "HTTP/") != 0 || chunked.version().length() < 6)
    __builtin_trap();

  const RString text = chunked.text(" ", " ", "\r\n", ": ", "\r\n", "\r\n");
  HTTPResponse again;
  again.setHeadLimit(text.length());
  if (again.add_data(text.chars(), text.length()) != text.length() || !again.complete())
    __builtin_trap();
  if (!sameWrittenHead(chunked, again)) __builtin_trap();
  return 0;
}
