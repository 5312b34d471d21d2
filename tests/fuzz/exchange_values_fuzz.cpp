// The exchange file's value texts as its readers meet them: CONTENT text
// through the base64 filter in pieces, and attribute and index values through
// ZRXUL32::parse and ZRXUL64::parse.
//
// Input: one byte of flags, a four-byte seed for the piece sizes, then the
// text. The text is decoded in pieces (empty ones too) and the result is
// compared with a plain byte-by-byte decoder over the same pieces; a text
// without a pad gives the same bytes in one call. The decoded bytes are
// encoded in pieces (the body ended by the last piece or by an empty call)
// and must read back whole, at the text length the line rule gives. The first
// 8 and 17 bytes of the text, and the whole text, are parsed as numbers and
// checked against the format's rule; the text is also read as object text
// into a version record, whose record text must keep every line it took.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/exchange/utils/zrxvalues.h"
#include "kit/fuzzkit.h"

namespace {

std::string filter(ZRBase64Filter& f, bool encode, const std::string& piece, bool last) {
  Ref<ZRByteString> block = new ZRByteString(piece.data(), static_cast<int32_t>(piece.size()));
  if (!(encode ? f.encode(block, last) : f.decode(block, last))) __builtin_trap();
  if (block->length() < 0) __builtin_trap();
  return block->length() > 0 ? std::string(block->data(), static_cast<size_t>(block->length()))
                             : std::string();
}

// The decoding rule one byte at a time, state carried over the pieces.
std::string plainDecode(const std::vector<std::string>& ps) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned q[4] = {0, 0, 0, 0};
  int count = 0;
  std::string out;
  for (const std::string& p : ps) {
    for (char c : p) {
      const char* at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
      const bool pad = c == '=';
      if (!pad && at == nullptr) continue;
      if (!pad) {
        q[count++] = static_cast<unsigned>(at - kAlphabet);
        if (count < 4) continue;
      } else {
        for (int s = count; s < 4; ++s) q[s] = 0;
      }
      const char b[3] = {static_cast<char>((q[0] << 2) | (q[1] >> 4)),
                         static_cast<char>((q[1] << 4) | (q[2] >> 2)),
                         static_cast<char>((q[2] << 6) | q[3])};
      out.append(b, static_cast<size_t>(count > 1 ? count - 1 : 0));
      count = 0;
      if (pad) break;
    }
  }
  return out;
}

bool allHex(const std::string& s, size_t from, size_t n) {
  for (size_t k = from; k < from + n; ++k)
    if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
  return true;
}

uint32_t hexValue(const std::string& s, size_t from) {
  return static_cast<uint32_t>(std::strtoul(s.substr(from, 8).c_str(), nullptr, 16));
}

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void checkUL32(const std::string& text) {
  ZRXUL32 v(0x5a5a5a5au);
  const bool ok = v.parse(RString(text.data(), static_cast<int>(text.size())));
  const bool valid = text.size() == 8 && allHex(text, 0, 8);
  if (ok != valid) __builtin_trap();
  if (ok ? v.value() != hexValue(text, 0) || v.text() != lower(text).c_str()
         : v.value() != 0x5a5a5a5au)
    __builtin_trap();
}

void checkUL64(const std::string& text) {
  ZRXUL64 v(0x5a5a5a5au, 0xa5a5a5a5u);
  const bool ok = v.parse(RString(text.data(), static_cast<int>(text.size())));
  const bool highReads = text.size() == 17 && allHex(text, 0, 8);
  const bool valid = highReads && text[8] == ':' && allHex(text, 9, 8);
  if (ok != valid) __builtin_trap();
  if (v.high() != (highReads ? hexValue(text, 0) : 0x5a5a5a5au)) __builtin_trap();
  if (v.low() != (valid ? hexValue(text, 9) : 0xa5a5a5a5u)) __builtin_trap();
  if (ok && v.text() != lower(text).c_str()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t flags = in.byte();
  const uint32_t seed = in.word();
  const std::string text = in.rest();

  // Decoding in pieces, against the plain rule over the same pieces.
  const std::vector<std::string> cut = zrfuzz::pieces(text, seed, (flags & 1) != 0 ? 7 : 300);
  ZRBase64Filter f;
  std::string bytes;
  for (size_t k = 0; k < cut.size(); ++k) bytes += filter(f, false, cut[k], k + 1 == cut.size());
  if (bytes != plainDecode(cut)) __builtin_trap();
  if (bytes.size() * 4 > text.size() * 3) __builtin_trap();
  if (text.find('=') == std::string::npos) {
    ZRBase64Filter whole;
    if (filter(whole, false, text, true) != bytes) __builtin_trap();
  }

  // The bytes encoded in pieces read back whole.
  const std::vector<std::string> body =
      zrfuzz::pieces(bytes, seed >> 7, (flags & 2) != 0 ? 7 : 300);
  const bool endByEmptyCall = (flags & 4) != 0 || body.empty();
  std::string encoded;
  for (size_t k = 0; k < body.size(); ++k)
    encoded += filter(f, true, body[k], !endByEmptyCall && k + 1 == body.size());
  if (endByEmptyCall) encoded += filter(f, true, "", true);
  const size_t chars = (bytes.size() + 2) / 3 * 4;
  if (encoded.size() != chars + chars / ZRBase64Filter::kLineLength) __builtin_trap();
  ZRBase64Filter back;
  if (filter(back, false, encoded, true) != bytes) __builtin_trap();

  checkUL32(text);
  checkUL32(text.substr(0, 8));
  checkUL64(text);
  checkUL64(text.substr(0, 17));

  // Object text into a version record: every attribute it kept is a line of
  // the input ("name=value"), and its text is those lines in order.
  if (text.find('\0') != std::string::npos) return 0;  // object text holds no NUL
  const RString objectText(text.data(), static_cast<int32_t>(text.size()));
  ZRXVersion version(objectText);
  const std::string kept(version.text().chars(), static_cast<size_t>(version.text().length()));
  const std::string framed = "\n" + text + "\n";
  size_t from = 0;
  while (from < kept.size()) {
    const size_t end = kept.find('\n', from);
    if (end == std::string::npos) __builtin_trap();
    const std::string line = kept.substr(from, end - from);
    if (line.find('=') == std::string::npos) __builtin_trap();
    if (framed.find("\n" + line + "\n") == std::string::npos) __builtin_trap();
    from = end + 1;
  }
  return 0;
}
