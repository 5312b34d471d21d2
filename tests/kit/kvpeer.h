// KvPeer: a session-server peer of the tests' own for the client stub.
// It listens on 127.0.0.1 (system-chosen port), accepts one connection in
// a thread of its own (or, with Ready::again, one after another),
// negotiates the encoding ("T"/"F", then "l"/"B"), answers the ready
// request with a chosen ready word and text, and then
// answers each request through handlers the test registers per message
// code, with reply bytes the test writes (never with the stub's code).
// It can delay, withhold, reorder (a handler may return the replies of
// earlier requests) and close.
//
// Framing written and read here by hand: text requests start with the
// length right-aligned in 10 columns and a blank, then the number and the
// code as decimal fields; binary ones with three 4-byte fields in this
// host's order (the peer announces this host's byte order, so the client
// does not swap). Reply bodies are built with i32/u32/str/flt/lzw in the
// negotiated encoding (call them from a handler, after negotiation).
//
// Handlers run on the peer's thread; requests() may be read from the test.
#ifndef ZR_TESTS_KIT_KVPEER_H
#define ZR_TESTS_KIT_KVPEER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrtest {

struct KvRequest {
  uint32_t number = 0;
  int32_t code = 0;
  std::string body;  // argument bytes as sent
};

struct KvReply {
  uint32_t number = 0;
  int32_t code = 0;
  std::string body;
  int delayMs = 0;     // before this reply is written
  bool close = false;  // close the connection instead of writing
};

class KvPeer {
 public:
  struct Ready {
    uint32_t word = 740;  // version bits, bit 30 compression, bit 31 distributed
    int32_t error = 0;
    std::string text;            // "ServerString$...", "Reorganization", a message, or empty
    bool answer = true;          // false: the ready request gets no reply
    bool sendErrorField = true;  // from 713: the error field (and the text)
    bool again = false;          // after a connection ends, the next is accepted and served
  };
  typedef std::function<std::vector<KvReply>(const KvRequest&)> Handler;

  KvPeer(bool binaryWish, const Ready& ready);
  // The same on a listening socket the test made (in a network namespace,
  // on a fixed port, say); the peer closes it.
  KvPeer(bool binaryWish, const Ready& ready, int listenFd);
  ~KvPeer();
  KvPeer(const KvPeer&) = delete;
  KvPeer& operator=(const KvPeer&) = delete;

  int port() const { return port_; }
  // Registered before the client connects (or from a handler).
  void on(int32_t code, Handler h);
  // Requests after the ready request, in arrival order.
  std::vector<KvRequest> requests();
  // Waits (bounded) until n requests have arrived.
  bool waitForRequests(size_t n, int ms);
  uint32_t clientWord() const { return clientWord_.load(); }
  bool binary() const { return binary_.load(); }

  // Reply fields in the negotiated encoding.
  std::string i32(int32_t v) const;
  std::string u32(uint32_t v) const;
  static std::string str(const std::string& s) { return s + std::string(1, '\0'); }
  // A float field: text in both encodings.
  static std::string flt(const std::string& text) { return text + " "; }
  // LZW, 12-bit codes, mode 0.
  static std::string lzw(const std::string& bytes);
  // The whole framed reply (header and body).
  std::string frame(uint32_t number, int32_t code, const std::string& body) const;

 private:
  void run_();
  void serve_(int fd);
  bool negotiate_(int fd);
  bool readRequest_(int fd, KvRequest& r);
  void startThread_();
  bool readExactly_(int fd, char* p, size_t n);
  bool writeAll_(int fd, const std::string& b);

  bool binaryWish_;
  Ready ready_;
  int listenFd_;
  int port_;
  std::atomic<bool> stop_;
  std::atomic<bool> binary_;
  std::atomic<uint32_t> clientWord_;
  std::mutex mutex_;
  std::map<int32_t, Handler> handlers_;
  std::vector<KvRequest> requests_;
  std::thread thread_;
  // Set by the thread on entering its loop; the constructors wait for it,
  // so the thread's start-up allocations are over before a test forks (a
  // child forked while another thread holds the allocator's lock hangs).
  std::atomic<bool> started_{false};
};

}  // namespace zrtest

#endif
