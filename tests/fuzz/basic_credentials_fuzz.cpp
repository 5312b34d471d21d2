// Basic credentials from the "Authorization" field of a peer's request:
// the scheme is the text before the first blank, the rest decodes whole
// (never cut short, whatever its length) into the user before the first ":"
// and the password after it. The decoding is checked against a plain
// reading of the Base64 rules of common/http/base64.h.
#include <cstring>
#include <string>

#include "common/http/base64.h"
#include "common/http/httprequest.h"
#include "kit/fuzzkit.h"

namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

int alphabetPosition(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Leading blanks and tabs skipped, then the run of alphabet characters up
// to the first other byte; groups of four give three bytes, a last group of
// one or two characters one byte, of three characters two bytes. The byte
// of a lone last character is not defined by the encoding: loose is set and
// that byte is left for the caller to ignore.
std::string referenceDecode(const std::string& text, bool& loose) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string out;
  uint32_t bits = 0;
  int have = 0;
  int inGroup = 0;
  for (; i < text.size(); ++i) {
    const int p = alphabetPosition(static_cast<unsigned char>(text[i]));
    if (p < 0) break;
    bits = (bits << 6) | static_cast<uint32_t>(p);
    have += 6;
    inGroup = (inGroup + 1) % 4;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xff);
    }
  }
  loose = inGroup == 1;
  if (loose) out += '?';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const RString value(text.data(), static_cast<int>(text.size()));

  RString scheme("unset"), user("unset"), password("unset");
  const bool ok = HTTPRequest::parseAuthorization(value, scheme, user, password);
  if (ok != !text.empty()) __builtin_trap();
  if (!ok) return 0;

  const size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    if (str(scheme) != text || user.length() != 0 || password.length() != 0) __builtin_trap();
    return 0;
  }
  if (str(scheme) != text.substr(0, blank)) __builtin_trap();
  // The decoder reads a C string: the rest ends at its first NUL.
  const std::string rest = text.substr(blank + 1);
  bool loose = false;
  const std::string want = referenceDecode(rest.substr(0, rest.find('\0')), loose);
  const std::string decoded =
      str(base64_decode_string(RString(rest.data(), static_cast<int>(rest.size()))));
  if (decoded.size() != want.size()) __builtin_trap();
  const size_t defined = loose ? want.size() - 1 : want.size();
  if (decoded.compare(0, defined, want, 0, defined) != 0) __builtin_trap();
  // The whole run, split at its first ":".
  const size_t colon = decoded.find(':');
  const std::string wantUser = colon == std::string::npos ? decoded : decoded.substr(0, colon);
  const std::string wantPassword = colon == std::string::npos ? "" : decoded.substr(colon + 1);
  if (str(user) != wantUser || str(password) != wantPassword) __builtin_trap();
  return 0;
}
