// Network namespaces of a test's own, for tests that need addresses other
// than 127.0.0.1, a fixed port, a host name or a hosts file of their own.
//
// NetNamespace::create makes a fresh network namespace (and, when a host
// name or a hosts file is asked for, a UTS and a mount namespace beside it)
// through a short-lived helper process: the helper unshares, brings lo up,
// adds each address to lo as a /32 ("192.0.2.10": two addresses can each
// carry their own port 418), sets the host name, bind-mounts the hosts file
// over /etc/hosts, and exits once the test holds the namespaces' descriptors.
// Nothing in the namespace can reach another network: it has only lo.
//
// The test process itself keeps its own network. inside() runs a piece of
// code with the calling thread in the namespace's network, so the sockets
// it makes (listening sockets to hand to a server, client connections) live
// in the namespace and stay there afterwards. join() is for a forked child
// before it execs a server: it moves the child into the namespaces for good.
//
// Needs root (CAP_SYS_ADMIN) and the ip program (iproute2). When the system
// would not cooperate, create returns false and why() tells the reason: the
// test is then skipped with that reason, never passed.
#ifndef ZR_TESTS_KIT_NETNS_H
#define ZR_TESTS_KIT_NETNS_H

#include <functional>
#include <string>
#include <vector>

#include "kit/capture.h"

namespace zrtest {

struct NetnsSpec {
  std::vector<std::string> addresses;  // dotted IPv4 addresses added to lo
  std::string hostName;                // empty: the host's own (no UTS namespace)
  std::string hosts;                   // content for /etc/hosts; empty: the host's
};

class NetNamespace {
 public:
  NetNamespace() {}
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  bool create(const NetnsSpec& spec);
  const std::string& why() const { return why_; }

  // Runs body with the calling thread in the namespace's network; false
  // (body not run) when the thread could not enter or come back.
  bool inside(const std::function<void()>& body) const;
  // In a forked, single-threaded child: joins the namespaces for good.
  bool join() const;

 private:
  int net_ = -1;
  int uts_ = -1;
  int mnt_ = -1;
  std::string why_;
  TempDir dir_;
};

}  // namespace zrtest

// Makes ns from spec or skips the test with the reason.
#define ZR_NETNS_OR_SKIP(ns, spec) \
  if (!(ns).create(spec)) GTEST_SKIP() << "no network namespace: " << (ns).why()

#endif
