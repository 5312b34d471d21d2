// Replies of an external authentication server, read as the module reads
// them: one byte at a time until an empty line, a byte the protocol does
// not allow, or the end of the input (the server closing). The result is
// checked against a plain reading of the reply rules: only printable bytes
// and line feeds are kept, the first "Ack=" must say yes, the first
// "UName=" gives the user, every "Group=" line a group.
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/fuzzkit.h"
#include "server/kvserver/authentication.h"

namespace {

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AuthReplyReader reader;
  std::string kept;
  int newlines = 0;
  bool invalid = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    const int32_t state = reader.add(c);
    const unsigned char u = data[i];
    if (c != '\n' && (u < 0x20 || u > 0x7e)) {
      check(state == AuthReplyReader::INVALID);
      invalid = true;
      break;
    }
    kept += c;
    newlines = c == '\n' ? newlines + 1 : 0;
    check(state == (newlines >= 2 ? AuthReplyReader::DONE : AuthReplyReader::MORE));
    if (state == AuthReplyReader::DONE) break;
  }
  check(std::string(reader.reply().chars(), reader.reply().length()) == kept);
  if (invalid) return 0;
  const AuthenticationResult r = evaluateAuthReply(reader.reply());
  std::string ack, user;
  bool haveAck = false, haveUser = false;
  std::vector<std::string> groups;
  for (const std::string& line : linesOf(kept)) {
    if (!haveAck && line.rfind("Ack=", 0) == 0) {
      haveAck = true;
      ack = line.substr(4);
    }
    if (!haveUser && line.rfind("UName=", 0) == 0) {
      haveUser = true;
      user = line.substr(6);
    }
    if (line.rfind("Group=", 0) == 0) groups.push_back(line.substr(6));
  }
  for (char& c : ack) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!haveAck) {
    check(r.code == AuthenticationResult::INTERNAL);
  } else if (ack != "yes") {
    check(r.code == AuthenticationResult::REFUSED);
  } else if (!haveUser) {
    check(r.code == AuthenticationResult::INTERNAL);
  } else {
    check(r.code == AuthenticationResult::GRANTED);
    check(user == r.userName.chars());
    check(static_cast<size_t>(r.groups.count()) == groups.size());
    for (size_t i = 0; i < groups.size(); ++i)
      check(groups[i] == r.groups[static_cast<int32_t>(i)].chars());
  }
  return 0;
}
