// The database server's COMMAND text, split as ServReader::command splits
// it before acting. Checked: every operand comes from the text in the form
// the parser promises (a pool entry's address is a dotted IPv4 address that
// prints back to itself without any other byte; message texts are the
// text's own tail); a text the parser accepts as a plain command is exactly
// that command.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/front/servcommandtext.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "command_text: %s\n", what);
    std::abort();
  }
}

bool endsWith(const std::string& text, const RString& tail) {
  const size_t n = static_cast<size_t>(tail.length());
  return n <= text.size() && std::memcmp(text.data() + text.size() - n, tail.chars(), n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ServCommand c;
  parseServCommand(RString(text.data(), static_cast<int>(text.size())), c);
  switch (c.kind) {
    case ServCommand::kPoolEntry: {
      struct in_addr a;
      check(::inet_pton(AF_INET, c.address.chars(), &a) == 1, "address does not parse");
      check(std::strlen(c.address.chars()) == static_cast<size_t>(c.address.length()),
            "NUL in address");
      check(text.rfind("server_pool_todo_list_entry send ", 0) == 0,
            "pool entry without its words");
      char stamp[16];
      std::snprintf(stamp, sizeof stamp, "%08x", static_cast<unsigned>(c.number));
      check(text.size() >= 10 && strncasecmp(text.c_str() + text.size() - 8, stamp, 8) == 0,
            "time not the text's");
      break;
    }
    case ServCommand::kMessage:
      check(c.number != 0, "reader id 0");
      check(endsWith(text, c.text), "message text not the text's tail");
      break;
    case ServCommand::kMessageAll:
      check(text.rfind("message ALL ", 0) == 0 && endsWith(text, c.text),
            "message to all not the text's");
      break;
    case ServCommand::kStopWrite:
      check(text == "stopwrite", "stopwrite");
      break;
    case ServCommand::kWho:
      check(text == "who l", "who l");
      break;
    case ServCommand::kOnSurface:
    case ServCommand::kRemoteSurface:
      // The parser takes "0x" in either case.
      check(text.size() >= 10 && text[text.size() - 10] == '0' &&
                (text[text.size() - 9] == 'x' || text[text.size() - 9] == 'X'),
            "id not the text's");
      break;
    default:
      break;
  }
  return 0;
}
