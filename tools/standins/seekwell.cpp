// seekwell: a stand-in for the suite's full-text server, for tests and
// scripts/run on a machine without the real one.
//
//   seekwell -version
//     prints its what-string (version 1.72, the least the session server
//     accepts) and a newline on standard output and exits 0.
//   seekwell [-host A] [-port N | -fd N] [switches]
//     serves the full-text protocol on A:N (A defaults to 127.0.0.1, N to
//     3543) or on the listening socket inherited on descriptor N, one poll
//     loop for every connection, until SIGTERM or SIGINT.
//
// Per connection: reads the client's encoding letter ("T" binary, "F" text)
// and answers the same letter; when both said "T" each side sends its
// byte-order letter ("l" or "B") and numbers go out in the client's order.
// Then READY with version 1 at once. Requests (length, reference, code,
// arguments; text or binary as the request streams write them):
//   0 -> READY 1          6 (verbose switch) -> nothing
//   8 -> STRING status    11 -> DONE             14 -> OBJECTID 1
// The status is a record, as the full-text server's: "SearchEngine=seekwell"
// (not "native", so clients do not rewrite their queries for it) and
// "Documents=" with the number of records indexed.
//   16 index, 17 unindex, 18 re-index a record (int length, raw bytes) -> DONE
//   19 query (string language, string query) -> DOCLIST
// A record's document id is its "ObjectID=" value; its words are the
// letters and digits of every other value, lower-cased, numbered from 0 in
// record order. A query's words must all be in a document; the document's
// weight is the number of matching word occurrences and its positions are
// theirs. DOCLIST lists the matches by descending weight, then descending id
// (deliberately not by id). Anything else is skipped by its length.
//
// Switches for tests:
//   -error N        every request that expects a reply gets ERROR N
//   -noready        never sends READY (also not for request 0)
//   -readyversion N READY carries version N
//   -closeinwait    closes the connection instead of answering a request
//                   that expects a reply (READY at connect still goes out)
//   -zeroweight     every DOCLIST starts with a document 0x7ffffff0 of weight 0
//   -log FILE       appends "connect" for each connection accepted and one
//                   line per request: the code, then each argument ("s:"
//                   string, "i:" integer, "r:" record bytes with "\n" for
//                   line ends), separated by a blank
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/utils/socket.h"

namespace {

const char kWhat[] = "@(#)[Orbelline] [FT] seekwell\t1.72 [Full-text stand-in] [Project]";
const int32_t kMaxRequest = 64 * 1024 * 1024;
const uint32_t kZeroWeightId = 0x7ffffff0u;

struct Options {
  std::string host = "127.0.0.1";
  int port = 3543;
  int fd = -1;
  bool errorMode = false;
  int32_t errorCode = 0;
  bool noReady = false;
  int32_t readyVersion = 1;
  bool closeInWait = false;
  bool zeroWeight = false;
  std::string log;
};

Options g_opt;
volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

// One indexed document: its words in record order.
std::map<uint32_t, std::vector<std::string>> g_index;

bool hostLittle() {
  const uint16_t one = 1;
  return *reinterpret_cast<const uint8_t*>(&one) == 1;
}

struct Conn {
  int fd = -1;
  int stage = 0;  // 0 encoding letter, 1 byte-order letter, 2 requests
  bool binary = false;
  bool swap = false;  // the client's byte order differs from ours
  std::string in;
};

// ---- the wire

void sendAll(int fd, const std::string& b) {
  size_t off = 0;
  while (off < b.size()) {
    const ssize_t n = send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void putInt(const Conn& c, std::string& out, int32_t v) {
  if (!c.binary) {
    out += std::to_string(v);
    out += ' ';
    return;
  }
  uint32_t u = static_cast<uint32_t>(v);
  if (c.swap) u = __builtin_bswap32(u);
  out.append(reinterpret_cast<const char*>(&u), 4);
}

void putString(std::string& out, const std::string& s) {
  out += s;
  out += '\0';
}

// As a standard stream prints a double (6 significant digits, "%g").
void putWeight(std::string& out, double w) {
  char text[32];
  std::snprintf(text, sizeof text, "%g ", w);
  out += text;
}

void reply(const Conn& c, int32_t code, const std::string& args) {
  std::string head;
  std::string rest;
  putInt(c, rest, 0);
  putInt(c, rest, code);
  rest += args;
  if (c.binary) {
    putInt(c, head, static_cast<int32_t>(4 + rest.size()));
  } else {
    char field[16];
    std::snprintf(field, sizeof field, "%10d ", static_cast<int>(11 + rest.size()));
    head = field;
  }
  sendAll(c.fd, head + rest);
}

// The connection is set up: requests come next, after the ready answer
// (unless the options leave it out).
void beginRequests(Conn& c) {
  c.stage = 2;
  if (!g_opt.noReady) {
    std::string a;
    putInt(c, a, g_opt.readyVersion);
    reply(c, 0, a);
  }
}

// Reads the fields of one request body.
struct Fields {
  const Conn& c;
  const std::string& b;
  size_t pos;
  bool ok;

  Fields(const Conn& conn, const std::string& body) : c(conn), b(body), pos(0), ok(true) {}

  int32_t integer() {
    if (!ok) return 0;
    if (c.binary) {
      if (pos + 4 > b.size()) return ok = false, 0;
      uint32_t u;
      std::memcpy(&u, b.data() + pos, 4);
      pos += 4;
      return static_cast<int32_t>(u);  // the sender wrote our order
    }
    const size_t blank = b.find(' ', pos);
    if (blank == std::string::npos) return ok = false, 0;
    const std::string digits = b.substr(pos, blank - pos);
    pos = blank + 1;
    char* end = nullptr;
    const long v = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0') return ok = false, 0;
    return static_cast<int32_t>(v);
  }
  std::string string() {
    if (!ok) return "";
    const size_t nul = b.find('\0', pos);
    if (nul == std::string::npos) return ok = false, "";
    std::string s = b.substr(pos, nul - pos);
    pos = nul + 1;
    return s;
  }
  std::string raw(int32_t n) {
    if (!ok || n < 0 || pos + static_cast<size_t>(n) > b.size()) return ok = false, "";
    std::string s = b.substr(pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return s;
  }
};

// ---- the index

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (char ch : text) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (std::isalnum(u)) {
      w += static_cast<char>(std::tolower(u));
    } else if (!w.empty()) {
      words.push_back(w);
      w.clear();
    }
  }
  if (!w.empty()) words.push_back(w);
  return words;
}

// The record's id and words; false without an "ObjectID=" line.
bool parseRecord(const std::string& record, uint32_t& id, std::vector<std::string>& words) {
  bool found = false;
  std::istringstream lines(record);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string value = line.substr(eq + 1);
    if (line.compare(0, eq, "ObjectID") == 0) {
      id = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16));
      found = true;
      continue;
    }
    for (const std::string& w : wordsOf(value)) words.push_back(w);
  }
  return found;
}

// ---- requests

void logLine(const std::string& line) {
  if (g_opt.log.empty()) return;
  FILE* f = std::fopen(g_opt.log.c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

std::string escaped(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\\')
      out += "\\\\";
    else if (static_cast<unsigned char>(ch) < 0x20)
      out += '?';
    else
      out += ch;
  }
  return out;
}

// Answers one request; false when the connection is to be closed.
bool serve(Conn& c, int32_t code, const std::string& body) {
  Fields f(c, body);
  std::string line = std::to_string(code);
  std::string record, language, query;
  int32_t flag = 0;
  switch (code) {
    case 6:
      flag = f.integer();
      line += " i:" + std::to_string(flag);
      break;
    case 16:
    case 17:
    case 18: {
      const int32_t n = f.integer();
      record = f.raw(n);
      line += " i:" + std::to_string(n) + " r:" + escaped(record);
      break;
    }
    case 19:
      language = f.string();
      query = f.string();
      line += " s:" + escaped(language) + " s:" + escaped(query);
      break;
    default:
      break;
  }
  logLine(line);
  const bool awaits =
      code == 0 || code == 8 || code == 11 || code == 14 || (code >= 16 && code <= 19);
  if (!awaits) return true;
  if (g_opt.closeInWait) return false;
  if (g_opt.errorMode) {
    std::string a;
    putInt(c, a, g_opt.errorCode);
    reply(c, 3, a);
    return true;
  }
  std::string a;
  switch (code) {
    case 0:
      if (g_opt.noReady) return true;
      putInt(c, a, g_opt.readyVersion);
      reply(c, 0, a);
      return true;
    case 8:
      putString(a, "SearchEngine=seekwell\nDocuments=" + std::to_string(g_index.size()) + "\n");
      reply(c, 4, a);
      return true;
    case 11:
      reply(c, 2, a);
      return true;
    case 14:
      putInt(c, a, 1);
      reply(c, 5, a);
      return true;
    case 16:
    case 17:
    case 18: {
      uint32_t id = 0;
      std::vector<std::string> words;
      if (f.ok && parseRecord(record, id, words)) {
        if (code == 17)
          g_index.erase(id);
        else
          g_index[id] = words;
      }
      reply(c, 2, a);
      return true;
    }
    case 19: {
      struct Hit {
        uint32_t id;
        int32_t weight;
        std::vector<int32_t> positions;
      };
      const std::vector<std::string> wanted = wordsOf(query);
      std::vector<Hit> hits;
      for (const auto& doc : g_index) {
        if (wanted.empty()) break;
        Hit h{doc.first, 0, {}};
        bool all = true;
        for (const std::string& q : wanted) {
          bool any = false;
          for (size_t i = 0; i < doc.second.size(); ++i) {
            if (doc.second[i] != q) continue;
            any = true;
            ++h.weight;
            h.positions.push_back(static_cast<int32_t>(i));
          }
          all = all && any;
        }
        if (!all) continue;
        std::sort(h.positions.begin(), h.positions.end());
        h.positions.erase(std::unique(h.positions.begin(), h.positions.end()), h.positions.end());
        hits.push_back(h);
      }
      std::sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) {
        return x.weight != y.weight ? x.weight > y.weight : x.id > y.id;
      });
      if (g_opt.zeroWeight) hits.insert(hits.begin(), Hit{kZeroWeightId, 0, {}});
      putInt(c, a, static_cast<int32_t>(hits.size()));
      for (const Hit& h : hits) {
        putInt(c, a, static_cast<int32_t>(h.id));
        putWeight(a, static_cast<double>(h.weight));
        putInt(c, a, static_cast<int32_t>(h.positions.size()));
        for (int32_t p : h.positions) putInt(c, a, p);
      }
      reply(c, 1, a);
      return true;
    }
    default:
      return true;
  }
}

// Consumes what has arrived; false when the connection is to be closed.
bool process(Conn& c) {
  for (;;) {
    if (c.stage == 0) {
      if (c.in.empty()) return true;
      const char letter = c.in[0];
      c.in.erase(0, 1);
      if (letter != 'T' && letter != 'F') return false;
      sendAll(c.fd, std::string(1, letter));
      if (letter == 'T') {
        c.binary = true;
        sendAll(c.fd, std::string(1, hostLittle() ? 'l' : 'B'));
        c.stage = 1;
        continue;
      }
      beginRequests(c);
      continue;
    }
    if (c.stage == 1) {
      if (c.in.empty()) return true;
      const char order = c.in[0];
      c.in.erase(0, 1);
      if (order != 'l' && order != 'B') return false;
      c.swap = (order == 'l') != hostLittle();
      beginRequests(c);
      continue;
    }
    // A request: its length, then the whole request.
    int32_t total = 0;
    size_t headLen = 0;
    if (c.binary) {
      if (c.in.size() < 4) return true;
      uint32_t u;
      std::memcpy(&u, c.in.data(), 4);
      total = static_cast<int32_t>(u);
      headLen = 4;
    } else {
      if (c.in.size() < 11) return true;
      const std::string field = c.in.substr(0, 11);
      char* end = nullptr;
      total = static_cast<int32_t>(std::strtol(field.c_str(), &end, 10));
      headLen = 11;
    }
    if (total < static_cast<int32_t>(headLen) || total > kMaxRequest) return false;
    if (c.in.size() < static_cast<size_t>(total)) return true;
    std::string request = c.in.substr(headLen, static_cast<size_t>(total) - headLen);
    c.in.erase(0, static_cast<size_t>(total));
    Fields f(c, request);
    f.integer();  // reference
    const int32_t code = f.integer();
    if (!f.ok) return false;
    if (!serve(c, code, request.substr(f.pos))) return false;
  }
}

int listenOn(const std::string& host, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int usage(const char* argv0) {
  std::fprintf(
      stderr,
      "Usage : %s -version | [-host A] [-port N | -fd N] [-error N] [-noready] [-readyversion N] "
      "[-closeinwait] [-zeroweight] [-log FILE]\n",
      argv0);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
    std::printf("%s\n", kWhat);
    return 0;
  }
  if (argc < 2) return usage(argv[0]);
  // A connection per session: as many as the hard limit allows.
  raise_descriptor_limit(INT32_MAX);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "-host" && hasValue)
      g_opt.host = argv[++i];
    else if (a == "-port" && hasValue)
      g_opt.port = std::atoi(argv[++i]);
    else if (a == "-fd" && hasValue)
      g_opt.fd = std::atoi(argv[++i]);
    else if (a == "-error" && hasValue)
      g_opt.errorMode = true, g_opt.errorCode = std::atoi(argv[++i]);
    else if (a == "-readyversion" && hasValue)
      g_opt.readyVersion = std::atoi(argv[++i]);
    else if (a == "-log" && hasValue)
      g_opt.log = argv[++i];
    else if (a == "-noready")
      g_opt.noReady = true;
    else if (a == "-closeinwait")
      g_opt.closeInWait = true;
    else if (a == "-zeroweight")
      g_opt.zeroWeight = true;
    else
      return usage(argv[0]);
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  const int listener = g_opt.fd >= 0 ? g_opt.fd : listenOn(g_opt.host, g_opt.port);
  if (listener < 0) {
    std::fprintf(stderr, "seekwell: cannot listen on %s port %d\n", g_opt.host.c_str(), g_opt.port);
    return 1;
  }
  std::vector<Conn> conns;
  while (!g_stop) {
    std::vector<pollfd> fds;
    fds.push_back(pollfd{listener, POLLIN, 0});
    for (const Conn& c : conns) fds.push_back(pollfd{c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 500) < 0) continue;
    std::vector<Conn> kept;
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      if (fds[i + 1].revents != 0) {
        char buf[65536];
        const ssize_t n = read(c.fd, buf, sizeof buf);
        if (n <= 0 && !(n < 0 && errno == EINTR)) {
          close(c.fd);
          continue;
        }
        if (n > 0) c.in.append(buf, static_cast<size_t>(n));
        if (!process(c)) {
          close(c.fd);
          continue;
        }
      }
      kept.push_back(c);
    }
    conns.swap(kept);
    if (fds[0].revents & POLLIN) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        Conn c;
        c.fd = fd;
        conns.push_back(c);
        logLine("connect");
      }
    }
  }
  for (const Conn& c : conns) close(c.fd);
  close(listener);
  return 0;
}
