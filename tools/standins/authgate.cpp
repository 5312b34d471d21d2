// authgate: a stand-in for an external authentication server of the session
// server's authentication modules, for tests.
//
//   authgate [-host A] [-port N | -fd N] [-log FILE] RULE...
//     serves the authentication line protocol on A:N (A defaults to
//     127.0.0.1) or on the listening socket inherited on descriptor N, one
//     connection after the other, until SIGTERM or SIGINT.
//
// A request is read up to its empty line (at most 4096 bytes, 10 seconds):
//   PVer=1.0 / RefNo=<n> / Req=identify / UName=<user> / Passwd=<password>
// and answered by the rule of its "UName=" value, then the connection is
// closed:
//   USER=grant:NAME[:GROUP,GROUP...]  "Ack=yes", "UName=NAME" and one
//                                     "Group=" line per group
//   USER=refuse                       "Ack=no"
//   USER=internal                     "Ack=yes" without "UName=" (the module
//                                     counts it as its internal error)
//   USER=close                        no reply at all
// A user without a rule is refused. When the environment holds
// AUTHGATE_PASSWORD, a grant needs that password ("Ack=no" otherwise); the
// password never reaches the log.
//
// -log FILE appends one line per request: "RefNo=<n> UName=<user> <rule>"
// ("none" when the user has no rule), with "bad-password" for a grant
// refused by the password.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

struct Rule {
  std::string kind;  // grant, refuse, internal, close
  std::string name;
  std::vector<std::string> groups;
};

bool parseRule(const std::string& text, std::string& user, Rule& rule) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  user = text.substr(0, eq);
  const std::string what = text.substr(eq + 1);
  if (what == "refuse" || what == "internal" || what == "close") {
    rule.kind = what;
    return true;
  }
  if (what.compare(0, 6, "grant:") != 0) return false;
  rule.kind = "grant";
  const std::string rest = what.substr(6);
  const size_t colon = rest.find(':');
  rule.name = rest.substr(0, colon);
  if (rule.name.empty()) return false;
  if (colon != std::string::npos) {
    std::string groups = rest.substr(colon + 1);
    size_t from = 0;
    while (from <= groups.size()) {
      const size_t comma = groups.find(',', from);
      const std::string g =
          groups.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      if (!g.empty()) rule.groups.push_back(g);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  return true;
}

// The value of "key=" at a line start of the request, or "".
std::string valueOf(const std::string& request, const std::string& key) {
  size_t at = 0;
  while (at < request.size()) {
    const size_t end = request.find('\n', at);
    const std::string line =
        request.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// Reads up to the empty line; false on the end, an error or the guards.
bool readRequest(int fd, std::string& out) {
  out.clear();
  int waited = 0;
  while (out.find("\n\n") == std::string::npos) {
    if (out.size() > 4096 || waited >= 10000 || g_stop) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, 100);
    if (n == 0) {
      waited += 100;
      continue;
    }
    if (n < 0) continue;
    char buf[512];
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

int usage() {
  std::fprintf(stderr, "usage: authgate [-host A] [-port N | -fd N] [-log FILE] USER=RULE...\n");
  return 255;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", logFile;
  int port = -1, inherited = -1;
  std::map<std::string, Rule> rules;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if ((a == "-host" || a == "-port" || a == "-fd" || a == "-log") && k + 1 >= argc)
      return usage();
    if (a == "-host") {
      host = argv[++k];
    } else if (a == "-port") {
      port = std::atoi(argv[++k]);
    } else if (a == "-fd") {
      inherited = std::atoi(argv[++k]);
    } else if (a == "-log") {
      logFile = argv[++k];
    } else {
      std::string user;
      Rule rule;
      if (!parseRule(a, user, rule)) return usage();
      rules[user] = rule;
    }
  }
  if (port < 0 && inherited < 0) return usage();
  const char* wanted = std::getenv("AUTHGATE_PASSWORD");
  const std::string password = wanted ? wanted : "";

  int listener = inherited;
  if (listener < 0) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener, 8) != 0) {
      std::perror("authgate: listen");
      return 1;
    }
  }
  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  signal(SIGPIPE, SIG_IGN);

  while (!g_stop) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    std::string request;
    if (!readRequest(c, request)) {
      close(c);
      continue;
    }
    const std::string user = valueOf(request, "UName=");
    auto it = rules.find(user);
    std::string reply, outcome;
    if (it == rules.end()) {
      reply = "Ack=no\n\n";
      outcome = "none";
    } else {
      const Rule& r = it->second;
      outcome = r.kind;
      if (r.kind == "grant" && !password.empty() && valueOf(request, "Passwd=") != password) {
        reply = "Ack=no\n\n";
        outcome = "bad-password";
      } else if (r.kind == "grant") {
        reply = "Ack=yes\nUName=" + r.name + "\n";
        for (const std::string& g : r.groups) reply += "Group=" + g + "\n";
        reply += "\n";
      } else if (r.kind == "refuse") {
        reply = "Ack=no\n\n";
      } else if (r.kind == "internal") {
        reply = "Ack=yes\n\n";
      }
    }
    if (!logFile.empty()) {
      if (FILE* f = std::fopen(logFile.c_str(), "a")) {
        std::fprintf(f, "RefNo=%s UName=%s %s\n", valueOf(request, "RefNo=").c_str(), user.c_str(),
                     outcome.c_str());
        std::fclose(f);
      }
    }
    if (!reply.empty()) writeAll(c, reply);
    close(c);
  }
  close(listener);
  return 0;
}
