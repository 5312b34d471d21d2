// Linked into the targets whose code looks up host names or connects to
// addresses that come from the input (authentication modules, remote
// servers, a registry file's host): it takes the place of the C library's
// name lookups and of connect, so that nothing ever leaves the machine.
//   - gethostbyname, gethostbyname2, gethostbyaddr: a dotted IPv4 address
//     and "localhost" are answered without any lookup; every other name is
//     unknown (HOST_NOT_FOUND).
//   - getaddrinfo: numeric hosts only (AI_NUMERICHOST added).
//   - connect: AF_UNIX goes through, and so do the process's own stand-ins
//     on 127.0.0.1 (kit/loopbackdb.h); another loopback port is refused
//     (ECONNREFUSED, as if nothing listened: it may be another program's),
//     and any other address is unreachable (ENETUNREACH).
// The definitions in the program come before those of the C library (and
// of the sanitizers' interceptors) when symbols are bound.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "kit/loopbackdb.h"

namespace {

struct in_addr g_address;
char* g_addressList[2] = {reinterpret_cast<char*>(&g_address), nullptr};
char* g_noAliases[1] = {nullptr};
char g_name[256];
struct hostent g_entry;

struct hostent* answer(const char* name, const struct in_addr& a) {
  g_address = a;
  std::strncpy(g_name, name, sizeof g_name - 1);
  g_name[sizeof g_name - 1] = '\0';
  g_entry.h_name = g_name;
  g_entry.h_aliases = g_noAliases;
  g_entry.h_addrtype = AF_INET;
  g_entry.h_length = sizeof g_address;
  g_entry.h_addr_list = g_addressList;
  return &g_entry;
}

struct hostent* lookup(const char* name) {
  struct in_addr a;
  if (name != nullptr && std::strcmp(name, "localhost") == 0) {
    a.s_addr = htonl(INADDR_LOOPBACK);
    return answer(name, a);
  }
  if (name != nullptr && inet_pton(AF_INET, name, &a) == 1) return answer(name, a);
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

}  // namespace

extern "C" {

struct hostent* gethostbyname(const char* name) {
  return lookup(name);
}

struct hostent* gethostbyname2(const char* name, int family) {
  if (family != AF_INET) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  return lookup(name);
}

struct hostent* gethostbyaddr(const void* addr, socklen_t len, int type) {
  if (type != AF_INET || len != sizeof(struct in_addr)) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  struct in_addr a;
  std::memcpy(&a, addr, sizeof a);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return answer(text, a);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** res) {
  typedef int (*Real)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  struct addrinfo numeric = {};
  if (hints != nullptr) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  if (node != nullptr && std::strcmp(node, "localhost") == 0) node = "127.0.0.1";
  if (real == nullptr) return EAI_FAIL;
  return real(node, service, &numeric, res);
}

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  int refusal = ENETUNREACH;
  if (addr != nullptr && addr->sa_family == AF_UNIX) refusal = 0;
  if (addr != nullptr && addr->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
    struct sockaddr_in in;
    std::memcpy(&in, addr, sizeof in);
    if ((ntohl(in.sin_addr.s_addr) >> 24) == 127)
      refusal = zrfuzz::ownPort(ntohs(in.sin_port)) ? 0 : ECONNREFUSED;
  }
  if (refusal != 0) {
    errno = refusal;
    return -1;
  }
  return static_cast<int>(syscall(SYS_connect, fd, addr, len));
}

}  // extern "C"
