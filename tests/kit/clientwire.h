// An independent framing client of the session's client protocol, for byte
// checks: it builds and parses requests with plain byte handling of its own
// (nothing of the project's stream code).
//
// Modes: 'l' binary, client little-endian; 'B' binary, client big-endian;
// 'F' text. Binary integers are written in the receiver's byte order: the
// client sends little-endian (the server's order on this machine) and
// receives in its own announced order. Text integers are decimal and a
// blank; the length field is right-aligned in 10 columns and a blank.
// negotiationBytes() are what the client writes before anything else
// ("Tl", "TB" or "F"); the server's answer is "T" and, when both said "T",
// its order letter ("l" here).
#ifndef ZR_TESTS_KIT_CLIENTWIRE_H
#define ZR_TESTS_KIT_CLIENTWIRE_H

#include <cstdint>
#include <cstdlib>
#include <string>

namespace clientwire {

class Wire {
 public:
  explicit Wire(char mode) : mode_(mode) {}
  char mode() const { return mode_; }
  bool binary() const { return mode_ != 'F'; }
  std::string negotiationBytes() const {
    return binary() ? std::string("T") + mode_ : std::string("F");
  }
  // The server's negotiation answer.
  std::string answer() const { return binary() ? "Tl" : "T"; }
  size_t answerLength() const { return answer().size(); }

  // Fields of an outgoing request.
  std::string i32(int32_t v) const {
    return binary() ? bin_(static_cast<uint32_t>(v), false) : std::to_string(v) + " ";
  }
  std::string u32(uint32_t v) const { return binary() ? bin_(v, false) : std::to_string(v) + " "; }
  static std::string str(const std::string& s) { return s + std::string(1, '\0'); }
  std::string ids(std::initializer_list<uint32_t> list) const {
    std::string out = i32(static_cast<int32_t>(list.size()));
    for (uint32_t id : list) out += u32(id);
    return out;
  }
  // One whole request.
  std::string request(uint32_t ref, int32_t code, const std::string& args) const {
    std::string body = u32(ref) + i32(code) + args;
    if (binary()) return bin_(static_cast<uint32_t>(body.size() + 4), false) + body;
    std::string len = std::to_string(body.size() + 11);
    return std::string(10 - len.size(), ' ') + len + " " + body;
  }

  // Parsing a reply stream: next() takes one whole reply from buf (false
  // when buf holds none yet), then the field readers walk its arguments.
  struct Reply {
    uint32_t ref = 0;
    int32_t code = 0;
    std::string args;
    size_t pos = 0;
    bool bad = false;
  };
  bool next(std::string& buf, Reply& r) const {
    size_t headerLength = binary() ? 4 : 11;
    if (buf.size() < headerLength) return false;
    uint32_t total =
        binary() ? unbin_(buf.data()) : static_cast<uint32_t>(std::atoi(buf.substr(0, 10).c_str()));
    if (buf.size() < total) return false;
    Reply fresh;
    fresh.args = buf.substr(headerLength, total - headerLength);
    buf.erase(0, total);
    r = fresh;
    r.ref = getU32(r);
    r.code = getI32(r);
    return !r.bad;
  }
  uint32_t getU32(Reply& r) const {
    if (binary()) {
      if (r.pos + 4 > r.args.size()) return bad_(r);
      uint32_t v = unbin_(r.args.data() + r.pos);
      r.pos += 4;
      return v;
    }
    size_t blank = r.args.find(' ', r.pos);
    if (blank == std::string::npos) return bad_(r);
    std::string t = r.args.substr(r.pos, blank - r.pos);
    r.pos = blank + 1;
    return static_cast<uint32_t>(std::strtoll(t.c_str(), nullptr, 10));
  }
  int32_t getI32(Reply& r) const { return static_cast<int32_t>(getU32(r)); }
  std::string getStr(Reply& r) const {
    size_t nul = r.args.find('\0', r.pos);
    if (nul == std::string::npos) {
      bad_(r);
      return std::string();
    }
    std::string s = r.args.substr(r.pos, nul - r.pos);
    r.pos = nul + 1;
    return s;
  }
  static std::string getRaw(Reply& r, size_t n) {
    if (r.pos + n > r.args.size()) {
      r.bad = true;
      return std::string();
    }
    std::string s = r.args.substr(r.pos, n);
    r.pos += n;
    return s;
  }
  static std::string rest(Reply& r) {
    std::string s = r.args.substr(r.pos);
    r.pos = r.args.size();
    return s;
  }

 private:
  static uint32_t bad_(Reply& r) {
    r.bad = true;
    return 0;
  }
  // Outgoing: little-endian (the server's order); incoming: the client's.
  std::string bin_(uint32_t v, bool incoming) const {
    unsigned char b[4];
    bool big = incoming && mode_ == 'B';
    for (int k = 0; k < 4; ++k) b[big ? 3 - k : k] = static_cast<unsigned char>(v >> (8 * k));
    return std::string(reinterpret_cast<char*>(b), 4);
  }
  uint32_t unbin_(const char* p) const {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    uint32_t v = 0;
    bool big = mode_ == 'B';
    for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(b[big ? 3 - k : k]) << (8 * k);
    return v;
  }

  char mode_;
};

}  // namespace clientwire

#endif
