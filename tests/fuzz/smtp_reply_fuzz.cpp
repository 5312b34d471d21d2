// SMTP replies from a mail server, fed as the sender reads them: in chunks
// of sizes the input chooses, until the reply is complete or wrong (what
// follows in the last chunk is dropped). The result is checked against a
// line-by-line reading of the reply form in common/smtp/smtpreply.h; a copy
// taken half-way goes on like the original, and a reset parser reads the
// same reply again.
#include <cstdlib>
#include <string>

#include "common/smtp/smtpreply.h"
#include "kit/fuzzkit.h"

namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

enum Outcome { kPartial, kComplete, kError };

struct Expected {
  Outcome outcome = kPartial;
  size_t accepted = 0;  // characters taken, the completing one included
  int code = -1;
  std::string text;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Lines of three digits, "-" (more follow) or " " (the last), the text, and
// CR LF or LF. A CR that is not followed by LF is wrong where the next byte
// stands.
Expected readReply(const std::string& w) {
  Expected e;
  size_t pos = 0;
  for (;;) {
    for (size_t k = 0; k < 3; ++k) {
      if (pos + k == w.size()) {
        e.accepted = w.size();
        return e;
      }
      if (!isDigit(w[pos + k])) {
        e.outcome = kError;
        e.accepted = pos + k;
        return e;
      }
    }
    if (pos + 3 == w.size()) {
      e.accepted = w.size();
      return e;
    }
    const char sep = w[pos + 3];
    if (sep != '-' && sep != ' ') {
      e.outcome = kError;
      e.accepted = pos + 3;
      return e;
    }
    const std::string digits = w.substr(pos, 3);
    size_t i = pos + 4;
    std::string line;
    for (;; ++i) {
      if (i == w.size()) {
        e.text += line;
        e.accepted = w.size();
        return e;
      }
      if (w[i] == '\n') break;
      if (w[i] == '\r') {
        if (i + 1 == w.size()) {
          e.text += line;
          e.accepted = w.size();
          return e;
        }
        if (w[i + 1] != '\n') {
          e.text += line;
          e.outcome = kError;
          e.accepted = i + 1;
          return e;
        }
        ++i;
        break;
      }
      line += w[i];
    }
    e.text += line;
    pos = i + 1;
    if (sep == ' ') {
      e.outcome = kComplete;
      e.accepted = pos;
      e.code = std::atoi(digits.c_str());
      return e;
    }
    e.text += '\n';
  }
}

Outcome outcomeOf(const SMTPReply& r) {
  return r.complete() ? kComplete : r.error() ? kError : kPartial;
}

bool same(const SMTPReply& a, const SMTPReply& b) {
  return a.state() == b.state() && a.code() == b.code() && str(a.text()) == str(b.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const std::string sizes = in.bytes(in.byte() % 8);
  const size_t copyAt = in.byte();
  const std::string wire = in.rest();

  SMTPReplyPtr reply = new SMTPReply;
  SMTPReplyPtr copy;
  size_t copyOff = 0;
  size_t accepted = 0;
  size_t off = 0;
  for (size_t i = 0; off < wire.size() && !reply->complete() && !reply->error(); ++i) {
    size_t n = sizes.empty() ? wire.size() : 1 + static_cast<uint8_t>(sizes[i % sizes.size()]) % 32;
    if (n > wire.size() - off) n = wire.size() - off;
    if (!copy.ok() && off >= copyAt) {
      copy = new SMTPReply(*reply);
      copyOff = off;
    }
    const int a = reply->add_data(wire.data() + off, static_cast<int>(n));
    if (a < 0 || static_cast<size_t>(a) > n) __builtin_trap();
    if (static_cast<size_t>(a) < n && !reply->complete() && !reply->error()) __builtin_trap();
    accepted += static_cast<size_t>(a);
    off += n;
  }

  const Expected e = readReply(wire);
  if (outcomeOf(*reply) != e.outcome || accepted != e.accepted || reply->code() != e.code ||
      str(reply->text()) != e.text)
    __builtin_trap();

  // A copy taken between two chunks goes on like the original.
  if (copy.ok()) {
    const int rest = static_cast<int>(wire.size() - copyOff);
    const int a = copy->add_data(wire.data() + copyOff, rest);
    if (static_cast<size_t>(a) != accepted - copyOff || !same(*copy, *reply)) __builtin_trap();
  }

  // Back to the start: the same reply reads the same.
  reply->reset();
  if (reply->state() != SMTPReply::ST_LINE_START || reply->code() != -1 || reply->text().length())
    __builtin_trap();
  reply->add_data(wire.data(), static_cast<int>(wire.size()));
  if (outcomeOf(*reply) != e.outcome || str(reply->text()) != e.text) __builtin_trap();
  // Anything after a complete reply is an error.
  if (reply->complete() && (reply->add('2') || !reply->error())) __builtin_trap();
  return 0;
}
