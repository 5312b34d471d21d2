// What the two HTTP head targets share: a head fed in chunks as a socket
// reader feeds it, the same bytes fed whole, and comparisons of the words
// and fields of two heads. Header only; the targets link zr_http.
#ifndef ZR_TESTS_FUZZ_KIT_HTTPHEAD_H
#define ZR_TESTS_FUZZ_KIT_HTTPHEAD_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/http/hdrfields.h"
#include "common/http/httphdr.h"

namespace zrfuzz {

inline std::string text(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Field names and values in list order, one text per value.
inline std::vector<std::string> fieldsOf(const HeaderFields& f) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < f.count(); ++i) {
    for (int32_t k = 0; k < f[i].values.count(); ++k)
      out.push_back(text(f[i].name) + '\0' + text(f[i].values[k]));
  }
  return out;
}

// The cookies of a head, each value cut at ";" as a "Cookie" line is: a
// "cookie" line (other spelling) is stored whole into the same field, and
// written back under the first spelling it is cut.
inline std::vector<std::string> cookiesOf(const HttpMessageHeader& h) {
  std::vector<std::string> out;
  const RStringArray values = h.cookies();
  for (int32_t i = 0; i < values.count(); ++i) {
    const std::string v = text(values[i]);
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

// The fields of two heads are the same; with cut, cookies compared as cut.
template <class Head>
bool sameFields(const Head& a, const Head& b, bool cut) {
  if (!cut) return fieldsOf(a.header().fields()) == fieldsOf(b.header().fields());
  HeaderFields fa(a.header().fields()), fb(b.header().fields());
  fa.remove(kHttpCookie);
  fb.remove(kHttpCookie);
  return fieldsOf(fa) == fieldsOf(fb) && cookiesOf(a.header()) == cookiesOf(b.header());
}

// Feeds wire in chunks (sizes cycle through sizes, each 1..64) as a reader
// of a socket would; returns the characters accepted.
template <class Head>
int32_t feedInChunks(Head& r, const std::string& wire, const std::string& sizes) {
  int32_t accepted = 0;
  size_t off = 0;
  for (size_t i = 0; off < wire.size() && r.ok() && !r.complete(); ++i) {
    size_t n = sizes.empty() ? wire.size() : 1 + static_cast<uint8_t>(sizes[i % sizes.size()]) % 64;
    if (n > wire.size() - off) n = wire.size() - off;
    const int32_t a = r.add_data(wire.data() + off, static_cast<int32_t>(n));
    if (a < 0 || static_cast<size_t>(a) > n) __builtin_trap();
    // A chunk is taken whole unless the head ended or failed within it.
    if (static_cast<size_t>(a) < n && r.ok() && !r.complete()) __builtin_trap();
    accepted += a;
    off += n;
  }
  return accepted;
}

// Reads wire into chunked (in chunks) and whole (at once), both under limit,
// and checks that the outcome does not depend on the chunks; sameWords
// compares the first lines. Returns the characters accepted.
template <class Head, class SameWords>
int32_t readBothWays(Head& chunked, Head& whole, const std::string& wire, const std::string& sizes,
                     int32_t limit, SameWords sameWords) {
  chunked.setHeadLimit(limit);
  whole.setHeadLimit(limit);
  const int32_t accepted = feedInChunks(chunked, wire, sizes);
  const int32_t acceptedWhole = whole.add_data(wire.data(), static_cast<int32_t>(wire.size()));
  if (accepted != acceptedWhole || chunked.state() != whole.state()) __builtin_trap();
  if (!sameWords(chunked, whole) || !sameFields(chunked, whole, false)) __builtin_trap();
  if (accepted > limit) __builtin_trap();
  if (chunked.ok() && !chunked.complete() && static_cast<size_t>(accepted) != wire.size())
    __builtin_trap();
  if (chunked.complete() && (accepted < 1 || wire[static_cast<size_t>(accepted) - 1] != '\n'))
    __builtin_trap();
  return accepted;
}

// Reads the written-back text of a complete head into again and checks it
// gives the same words and fields.
template <class Head, class SameWords>
void readWrittenBack(const Head& head, const RString& written, SameWords sameWords) {
  Head again;
  again.setHeadLimit(written.length() > 0 ? written.length() : 1);
  if (again.add_data(written.chars(), written.length()) != written.length() || !again.complete())
    __builtin_trap();
  if (!sameWords(head, again) || !sameFields(head, again, true)) __builtin_trap();
}

}  // namespace zrfuzz

#endif
