/*
 * Plays one scripted database server for a test. start() forks a child that accepts a single
 * connection and hands it to a Runner. The Runner splits the script into word lists and runs them
 * in order, encoding expected requests and replies with its own byte and text formatting. The
 * child writes the verdict ("ok", or the failing step and its reason) into a pipe and exits;
 * finish() reads that pipe with a time bound, then kills and reaps the child. Until a negotiate
 * step sets binary mode and the byte orders, expect and reply steps use the text encoding.
 */
#include "kit/fakedb.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "kit/net.h"

namespace fakedb {

namespace {

// Bound in seconds on each wait of the fake: the socket receive timeout, the accept poll, the
// arrived poll and the await loop.
const int kGuardSeconds = 20;

// Every step reports a failure through its result and leaves the reason in
// the runner's why.
class Runner {
 public:
  // SO_RCVTIMEO makes each recv in readExactly and expectEof return -1 after kGuardSeconds instead
  // of blocking forever.
  explicit Runner(int fd) : fd_(fd) {
    timeval guard = {kGuardSeconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  // closeNow sets fd_ to -1, so a descriptor already closed by a close or reset step is not closed
  // again here.
  ~Runner() { closeNow(); }

  std::string run(const std::string& script);

 private:
  // Returns false so a step can write return fail(...) in one line; run() reports the why_ of the
  // failing step.
  bool fail(const std::string& why) {
    why_ = why;
    return false;
  }
  void closeNow() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool fromHex(const std::string& text, std::string& out);
  bool number(const std::string& text, int64_t& v);
  std::string word(uint32_t v, bool big) const;
  std::string num(int64_t v, bool isSigned, bool big) const;
  bool fields(const std::vector<std::string>& items, bool big, std::string& out);
  bool message(int32_t code, uint32_t ref, const std::vector<std::string>& items, bool big,
               std::string& out);
  bool send(const std::string& bytes);
  bool readExactly(size_t n, std::string& data);
  bool readRequest(std::string& out);
  bool expectEof();
  bool step(const std::vector<std::string>& w, bool& ended);

  int fd_;
  std::string why_;
  // The encoding: binary numbers in a byte order, or decimal text and a
  // blank; strings with their NUL.
  bool binary_ = false;
  bool requestsBig_ = false;  // byte order of the requests this server reads
  bool repliesBig_ = false;   // byte order of the replies it writes
};

// Each pair of hex digits becomes one byte, e.g. "4100" gives 'A' then a NUL; text of odd length
// is refused.
bool Runner::fromHex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0) return fail("odd hex text " + text);
  out.clear();
  for (size_t k = 0; k < text.size(); k += 2)
    out += static_cast<char>(std::strtol(text.substr(k, 2).c_str(), nullptr, 16));
  return true;
}

// Base 0 accepts decimal, 0x hex or leading-0 octal; the whole text must be consumed and fit a
// long long, and empty text is refused.
bool Runner::number(const std::string& text, int64_t& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0) return fail("not a number: " + text);
  return true;
}

// Four bytes of v, most significant first when big: 0x0102 gives 00 00 01 02 big-endian and 02 01
// 00 00 little-endian.
std::string Runner::word(uint32_t v, bool big) const {
  std::string b(4, '\0');
  for (int k = 0; k < 4; ++k) {
    const int shift = big ? 8 * (3 - k) : 8 * k;
    b[static_cast<size_t>(k)] = static_cast<char>((v >> shift) & 0xff);
  }
  return b;
}

// Binary gives the low 32 bits as a word, the same bytes whether signed or not. Text gives decimal
// and a blank after a cast to int32_t or uint32_t, so -1 writes "-1 " as i and "4294967295 " as u.
std::string Runner::num(int64_t v, bool isSigned, bool big) const {
  if (binary_) return word(static_cast<uint32_t>(v), big);
  if (isSigned) return std::to_string(static_cast<int32_t>(v)) + " ";
  return std::to_string(static_cast<uint32_t>(v)) + " ";
}

// Builds a message body from kind:value fields. a writes a signed count, then each id unsigned;
// empty list entries are skipped, so "a:" gives only a count of 0.
bool Runner::fields(const std::vector<std::string>& items, bool big, std::string& out) {
  out.clear();
  for (const std::string& item : items) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) return fail("unknown field " + item);
    const std::string kind = item.substr(0, colon);
    const std::string value = item.substr(colon + 1);
    int64_t v = 0;
    std::string text;
    if (kind == "i" || kind == "u") {
      if (!number(value, v)) return false;
      out += num(v, kind == "i", big);
    } else if (kind == "s" || kind == "c" || kind == "x") {
      if (!fromHex(value, text)) return false;
      // For c:6869 ("hi") the count is 3: two bytes of text and the NUL.
      if (kind == "c") out += num(static_cast<int64_t>(text.size() + 1), false, big);
      out += text;
      if (kind != "x") out += '\0';
    } else if (kind == "a") {
      std::vector<int64_t> ids;
      std::stringstream list(value);
      std::string entry;
      while (std::getline(list, entry, ',')) {
        if (entry.empty()) continue;
        if (!number(entry, v)) return false;
        ids.push_back(v);
      }
      out += num(static_cast<int64_t>(ids.size()), true, big);
      for (int64_t id : ids) out += num(id, false, big);
    } else {
      return fail("unknown field " + item);
    }
  }
  return true;
}

// Length, reference (unsigned) and code (signed), then the body.
bool Runner::message(int32_t code, uint32_t ref, const std::vector<std::string>& items, bool big,
                     std::string& out) {
  std::string body;
  if (!fields(items, big, body)) return false;
  // Binary header: a length word that counts itself, then ref and code (12 bytes), then the body,
  // so an empty body gives length 12.
  if (binary_) {
    out = word(static_cast<uint32_t>(12 + body.size()), big) + word(ref, big) +
          word(static_cast<uint32_t>(code), big) + body;
    return true;
  }
  // Text header: the length is right-aligned in 10 columns and followed by a blank, 11 characters
  // that count themselves. For ref 740, code 23 and no body, rest is "740 23 " (7 chars), so the
  // length is 18.
  const std::string rest = std::to_string(ref) + " " + std::to_string(code) + " ";
  char length[16];
  std::snprintf(length, sizeof length, "%10zu ", 11 + rest.size() + body.size());
  out = length + rest + body;
  return true;
}

// Retries on EINTR until every byte is out. MSG_NOSIGNAL turns a write to a closed client into a
// failed step rather than a SIGPIPE in the child.
bool Runner::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("send failed: " + std::string(std::strerror(errno)));
    done += static_cast<size_t>(n);
  }
  return true;
}

// Asks for no more than is still missing, so bytes of the next request stay in the socket. A recv
// error other than EINTR is reported as a timeout, the SO_RCVTIMEO case; 0 means the client closed
// early.
bool Runner::readExactly(size_t n, std::string& data) {
  data.clear();
  while (data.size() < n) {
    char buf[4096];
    const size_t want = std::min(sizeof buf, n - data.size());
    const ssize_t got = recv(fd_, buf, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("timed out waiting for " + std::to_string(n - data.size()) + " bytes");
    if (got == 0)
      return fail("connection closed after " + std::to_string(data.size()) + " of " +
                  std::to_string(n) + " bytes");
    data.append(buf, static_cast<size_t>(got));
  }
  return true;
}

// The length prefix counts itself, so length-4 (binary) or length-11 (text) bytes follow it.
// Lengths below the header size or above 1<<24 fail before anything more is read. out keeps the
// prefix so it compares byte for byte with what message() builds.
bool Runner::readRequest(std::string& out) {
  std::string head, rest;
  if (binary_) {
    if (!readExactly(4, head)) return false;
    uint32_t length = 0;
    for (int k = 0; k < 4; ++k) {
      const uint32_t b = static_cast<unsigned char>(head[static_cast<size_t>(k)]);
      length |= requestsBig_ ? b << (8 * (3 - k)) : b << (8 * k);
    }
    if (length < 12 || length > (1u << 24)) return fail("bad length " + std::to_string(length));
    if (!readExactly(length - 4, rest)) return false;
  } else {
    if (!readExactly(11, head)) return false;
    const long length = std::strtol(head.c_str(), nullptr, 10);
    if (length < 11 || length > (1L << 24)) return fail("bad length " + std::to_string(length));
    if (!readExactly(static_cast<size_t>(length) - 11, rest)) return false;
  }
  out = head + rest;
  return true;
}

// Passes only when recv returns 0, the client's orderly close; a timeout or any data fails, and
// the data is shown in hex.
bool Runner::expectEof() {
  char buf[4096];
  ssize_t got;
  do {
    got = recv(fd_, buf, sizeof buf, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail("the client did not close the connection");
  if (got > 0)
    return fail("unexpected bytes instead of the end: " +
                hex(std::string(buf, static_cast<size_t>(got))));
  return true;
}

// w is never empty because stepsOf drops empty lines; missing arguments read as the empty string
// through arg. ended makes run() stop with "ok" after close, reset or a passing eof.
bool Runner::step(const std::vector<std::string>& w, bool& ended) {
  const std::string& op = w[0];
  const std::string none;
  auto arg = [&w, &none](size_t k) -> const std::string& { return k < w.size() ? w[k] : none; };
  std::string bytes, got;
  // Binary mode only when both letters are T. Requests are then read in the byte order this server
  // announced and replies written in the client's; any letter but l counts as big-endian.
  if (op == "negotiate") {
    const std::string letter = arg(1);
    if (!send(letter) || !readExactly(1, got)) return false;
    binary_ = letter == "T" && got == "T";
    if (binary_) {
      const std::string mine = arg(2);
      if (!send(mine) || !readExactly(1, got)) return false;
      requestsBig_ = mine != "l";
      repliesBig_ = got != "l";
    }
    return true;
  }
  // A missing code or ref fails in number(). Fields start at the fourth word, and fewer words give
  // an empty body.
  if (op == "expect" || op == "reply") {
    int64_t code = 0, ref = 0;
    if (!number(arg(1), code) || !number(arg(2), ref)) return false;
    const std::vector<std::string> items(w.begin() + std::min<size_t>(3, w.size()), w.end());
    const bool big = op == "reply" ? repliesBig_ : requestsBig_;
    if (!message(static_cast<int32_t>(code), static_cast<uint32_t>(ref), items, big, bytes))
      return false;
    if (op == "reply") return send(bytes);
    if (!readRequest(got)) return false;
    if (got != bytes) return fail("expected " + hex(bytes) + " got " + hex(got));
    return true;
  }
  if (op == "raw") return fromHex(arg(1), bytes) && send(bytes);
  // The seconds may be fractional, e.g. 0.25.
  if (op == "pause") {
    std::this_thread::sleep_for(
        std::chrono::duration<double>(std::strtod(arg(1).c_str(), nullptr)));
    return true;
  }
  if (op == "close") {
    closeNow();
    ended = true;
    return true;
  }
  if (op == "eof") {
    ended = true;
    return expectEof();
  }
  // SO_LINGER on with timeout 0 makes close reset the connection and drop unsent data instead of
  // closing in order.
  if (op == "reset") {
    const linger now = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    closeNow();
    ended = true;
    return true;
  }
  // Reads nothing, so the next expect still gets the whole request; a close by the client also
  // counts as readable.
  if (op == "arrived") {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, kGuardSeconds * 1000) != 1) return fail("no bytes arrived");
    return true;
  }
  if (op == "touch") {
    FILE* f = std::fopen(arg(1).c_str(), "w");
    if (!f) return fail("cannot create " + arg(1));
    std::fclose(f);
    return true;
  }
  // Polls every 10 ms until the file exists or kGuardSeconds have passed.
  if (op == "await") {
    for (int waited = 0; access(arg(1).c_str(), F_OK) != 0; waited += 10) {
      if (waited >= kGuardSeconds * 1000) return fail("no file " + arg(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  return fail("unknown step");
}

// Cuts each line at its first '#' and splits the rest on whitespace. Blank and comment-only lines
// give no step, so the numbers in verdicts count only real steps.
std::vector<std::vector<std::string>> stepsOf(const std::string& script) {
  std::vector<std::vector<std::string>> steps;
  std::stringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::stringstream words(line);
    std::vector<std::string> step;
    std::string w;
    while (words >> w) step.push_back(w);
    if (!step.empty()) steps.push_back(step);
  }
  return steps;
}

// The step as a verdict echoes it: words joined by single blanks, cut to 200 characters.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out.substr(0, 200);
}

// Reports the first failing step with its 1-based number. A step that ends the connection returns
// "ok" at once; otherwise the client must close after the last step.
std::string Runner::run(const std::string& script) {
  const std::vector<std::vector<std::string>> steps = stepsOf(script);
  for (size_t n = 0; n < steps.size(); ++n) {
    bool ended = false;
    if (!step(steps[n], ended))
      return "step " + std::to_string(n + 1) + " (" + joined(steps[n]) + "): " + why_;
    if (ended) return "ok";
  }
  if (!expectEof()) return "after the last step: " + why_;
  return "ok";
}

// Each line ends in a newline so lines can be concatenated into a script.
std::string line(const char* step, int32_t code, uint32_t ref,
                 const std::vector<std::string>& fields) {
  std::string text = std::string(step) + " " + std::to_string(code) + " " + std::to_string(ref);
  for (const std::string& f : fields) text += " " + f;
  return text + "\n";
}

}  // namespace

// Lowercase, two digits a byte, high nibble first; fromHex reverses it for s, c and x fields.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

// out.size() > 2 means an id already follows "a:", so commas go only between ids; an empty list
// gives "a:".
std::string a(std::initializer_list<uint32_t> ids) {
  std::string out = "a:";
  for (uint32_t id : ids) out += (out.size() > 2 ? "," : "") + std::to_string(id);
  return out;
}

std::string expect(int32_t code, uint32_t ref, const std::vector<std::string>& fields) {
  return line("expect", code, ref, fields);
}

std::string reply(int32_t code, uint32_t ref, const std::vector<std::string>& fields) {
  return line("reply", code, ref, fields);
}

// The temporary Runner closes sock when it is destroyed at the end of this statement.
std::string runScript(int sock, const std::string& script) { return Runner(sock).run(script); }

// Kills and reaps a child that finish() has not collected.
FakeDb::~FakeDb() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (resultFd_ >= 0) close(resultFd_);
}

// Backlog 4, with the port the system chose kept for port().
bool FakeDb::start(const std::string& script) {
  int port = 0;
  const int listenFd = zrtest::listenLoopback(4, &port);
  if (listenFd < 0) return false;
  return start(script, listenFd, port);
}

bool FakeDb::start(const std::string& script, int listenFd, int port) {
  port_ = port;
  int result[2];
  if (pipe(result) != 0) {
    close(listenFd);
    return false;
  }
  pid_ = fork();
  // The child waits up to kGuardSeconds for one connection and closes the listener after
  // accepting; without a connection the verdict stays "no connection".
  if (pid_ == 0) {
    close(result[0]);
    std::string verdict = "no connection";
    pollfd p = {listenFd, POLLIN, 0};
    if (poll(&p, 1, kGuardSeconds * 1000) == 1) {
      const int sock = accept(listenFd, nullptr, nullptr);
      close(listenFd);
      if (sock >= 0) verdict = runScript(sock, script);
    }
    size_t done = 0;
    while (done < verdict.size()) {
      const ssize_t n = write(result[1], verdict.data() + done, verdict.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit keeps the child from running destructors and exit handlers copied from the test
    // process.
    _exit(0);
  }
  // The parent must drop its write end so the read end reaches end of file once the child exits.
  close(listenFd);
  close(result[1]);
  // fork failed, so there is no child to wait for.
  if (pid_ < 0) {
    close(result[0]);
    return false;
  }
  resultFd_ = result[0];
  return true;
}

// Reads until end of file, i.e. until the child has written and exited, polling with the time left
// of seconds. If the time runs out, "the fake did not end" replaces any partial text; an empty
// pipe means the child wrote nothing.
std::string FakeDb::finish(double seconds) {
  if (pid_ <= 0) return "the fake was not started";
  std::string verdict;
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    const double left =
        seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    pollfd p = {resultFd_, POLLIN, 0};
    // The extra millisecond keeps a remainder under 1 ms from becoming a zero-timeout poll.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) != 1) {
      verdict = "the fake did not end";
      break;
    }
    char buf[1024];
    const ssize_t n = read(resultFd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    verdict.append(buf, static_cast<size_t>(n));
  }
  if (verdict.empty()) verdict = "no result";
  kill(pid_, SIGKILL);  // ended already, unless it hangs
  waitpid(pid_, nullptr, 0);
  // pid_ of -1 makes the destructor and a later finish() do nothing more.
  pid_ = -1;
  close(resultFd_);
  resultFd_ = -1;
  return verdict;
}

}  // namespace fakedb
