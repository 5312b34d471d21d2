#include "server/lumastore/front/dbfrontserver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "common/kestova/uilanguage.h"
#include "common/utils/socket.h"
#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/front/servreader.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

volatile sig_atomic_t g_stopRequested = 0;
// The write end is written by the stop signal; the read end wakes the loop.
int g_wakePipe[2] = {-1, -1};

const char kTrustedFile[] = ".trusted";
const char kTrustedTemp[] = ".trusted.new";

// Drains the wake pipe; the loop looks at the stop flag after each pass.
class WakeHandler : public DispatchHandler {
 public:
  int inputReady(int fd) override {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    return 0;
  }
};

WakeHandler g_wake;

// The wake pipe with both ends non-blocking (a full pipe must not block the
// signal handler, an empty one the loop) and close-on-exec; false, with no
// pipe left open, when that cannot be had.
bool openWakePipe() {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  g_wakePipe[0] = ends[0];
  g_wakePipe[1] = ends[1];
  return true;
}

}  // namespace

DBFrontServer::DBFrontServer(DBServerEngine* engine)
    : engine_(engine),
      listenFd_(-1),
      nextReaderId_(1),
      syncInterval_(30),
      idleClose_(kDefaultIdleClose),
      outputTimeout_(kDefaultOutputTimeout),
      outputLimit_(kDefaultOutputLimit),
      negotiationTimeout_(kDefaultNegotiationTimeout),
      identifyTimeout_(kDefaultIdentifyTimeout),
      maxPeerConnections_(kDefaultMaxPeerConnections),
      listenPaused_(false),
      passes_(0),
      readersLooked_(0) {
  if (g_wakePipe[0] < 0 && !openWakePipe())
    std::cerr << "DBFrontServer: wake pipe: " << std::strerror(errno) << std::endl;
  if (g_wakePipe[0] >= 0) Dispatcher::instance()->link(g_wakePipe[0], 0, &g_wake);
}

DBFrontServer::~DBFrontServer() {
  for (auto& entry : readers_) delete entry.second;
  readers_.clear();
  if (listenPaused_) Dispatcher::instance()->stopTimer(this);
  if (listenFd_ >= 0) {
    if (!listenPaused_) Dispatcher::instance()->unlink(listenFd_);
    ::close(listenFd_);
  }
  if (g_wakePipe[0] >= 0) Dispatcher::instance()->unlink(g_wakePipe[0]);
}

void DBFrontServer::requestStop() {
  g_stopRequested = 1;
  if (g_wakePipe[1] >= 0) {
    char c = 's';
    ssize_t n = ::write(g_wakePipe[1], &c, 1);
    (void)n;
  }
}

bool DBFrontServer::writeTrusted() {
  unsigned char bytes[16];
  int rnd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  ssize_t got = rnd >= 0 ? ::read(rnd, bytes, sizeof bytes) : -1;
  if (rnd >= 0) ::close(rnd);
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    std::cerr << "DBFrontServer::writeTrusted:read: " << std::strerror(errno) << std::endl;
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string value;
  for (unsigned char b : bytes) {
    value += kHex[b >> 4];
    value += kHex[b & 15];
  }
  ::unlink(kTrustedTemp);
  int fd = ::open(kTrustedTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
            ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size()) &&
            ::fsync(fd) == 0;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok && ::rename(kTrustedTemp, kTrustedFile) != 0) ok = false;
  if (!ok) {
    std::cerr << "DBFrontServer::writeTrusted:write: " << std::strerror(errno) << std::endl;
    ::unlink(kTrustedTemp);
    return false;
  }
  trusted_ = value;
  return true;
}

bool DBFrontServer::trustedMatches(const RString& value) const {
  if (trusted_.empty() || value.length() != static_cast<int>(trusted_.size())) return false;
  unsigned char diff = 0;
  const char* p = value.chars();
  for (size_t i = 0; i < trusted_.size(); ++i)
    diff |= static_cast<unsigned char>(p[i] ^ trusted_[i]);
  return diff == 0;
}

void DBFrontServer::enterSystemState_() {
  DBRequestState& state = DBRequestState::current();
  state.db_error_code = 0;
  state.current_reader_id = 0;
  state.identified_user = "system";
  state.effective_user = "system";
  state.current_managers.objects = engine_->objects();
  state.current_managers.hierarchy = engine_->hierarchy();
  state.current_managers.hyperlinks = engine_->hyperlinks();
  state.current_managers.versions = engine_->versions();
  state.current_managers.configurations = engine_->configurations();
}

void DBFrontServer::loadSurface() {
  enterSystemState_();
  ZRSoupInterface* soup = DBRequestState::current().soup();
  static const char kQuery[] = "RemoteID>0x00000000 0x00000000<0xffffffff 0xffffffff";
  RString continuation;
  ObjIdArray ids;
  if (soup == nullptr || !soup->getObjByQuery(kQuery, continuation, ids)) {
    std::cerr << "Warning: not all dummy ids found: " << kQuery << std::endl;
    return;
  }
  ObjIdArray& dummies = DBObject::dummyIds();
  for (int32_t i = 0; i < ids.count(); ++i) dummies.insert(ids[i]);
  for (int32_t i = 0; i < ids.count(); ++i)
    DBObject::addRelatedObjects(ids[i], DBObject::surfaceIds());
  if (ids.count() > 0) std::cerr << "dummy objects: " << ids.count() << std::endl;
}

bool DBFrontServer::installSpecialCollections() {
  struct Special {
    const char* name;
    const char* stored;
    const char* parameters;
  };
  static const Special kSpecial[] = {
      {"dummyparent", "TType=LinkDest\nTLinkDest=Collection\n", "SpecialColl=dummyparent\n"},
      {"zr_temporary_objects", "TType=LinkDest\nTLinkDest=Collection\nName=zr_temporary_objects\n",
       "Parent=0x00000002\n"},
  };
  enterSystemState_();
  DBRequestState& state = DBRequestState::current();
  ZRSoupInterface* soup = state.soup();
  if (soup == nullptr) return false;
  const RStringSet none;
  for (const Special& special : kSpecial) {
    RString continuation;
    ObjIdArray ids;
    if (!soup->getObjByQuery(RString("Name=") + special.name, continuation, ids)) {
      std::cerr << "DBFrontServer::installSpecialCollections: query failed for " << special.name
                << std::endl;
      return false;
    }
    if (ids.count() > 0) continue;
    state.db_error_code = 0;
    engine_->database()->beginTransaction(17);
    DBObjectPtr made;
    DBAccessCache cache;
    if (!DBObjectPtr::CreateNew(made, BaseObject(0u, special.stored, false), special.parameters,
                                cache, 0, "system", none, none)) {
      engine_->database()->abortTransaction();
      std::cerr << "DBFrontServer::installSpecialCollections: could not make " << special.name
                << " (error " << state.db_error_code << ")" << std::endl;
      return false;
    }
    engine_->database()->commitTransaction();
    std::cerr << "made special collection " << special.name << std::endl;
  }
  return true;
}

bool DBFrontServer::listen(int port) {
  // Non-blocking from the start: an accept never waits in the loop.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::cerr << "DBFrontServer::listen:socket: " << std::strerror(errno) << std::endl;
    return false;
  }
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    std::cerr << "DBFrontServer::listen:setsockopt: " << std::strerror(errno) << std::endl;
    ::close(fd);
    return false;
  }
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, 128) != 0) {
    std::cerr << "DBFrontServer::listen:bind: port " << port << ": " << std::strerror(errno)
              << std::endl;
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  Dispatcher::instance()->link(listenFd_, 0, this);
  std::cerr << "listening on port " << port << std::endl;
  return true;
}

int DBFrontServer::inputReady(int fd) {
  if (fd == listenFd_) acceptOne_();
  return 0;
}

ServReader* DBFrontServer::reader(uint32_t id) const {
  auto it = readers_.find(id);
  return it != readers_.end() && it->second->open() ? it->second : nullptr;
}

void DBFrontServer::timerExpired(long /*sec*/, long /*usec*/) {
  if (!listenPaused_ || listenFd_ < 0) return;
  listenPaused_ = false;
  Dispatcher::instance()->link(listenFd_, 0, this);
}

// Whether a new connection would take one of the last kDescriptorReserve
// descriptors: the lowest free descriptor (what accept would get) lies that
// close to the limit, or none is free at all.
bool DBFrontServer::descriptorsLow_() const {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t cap = limit.rlim_cur;
  const int probe = ::fcntl(listenFd_, F_DUPFD_CLOEXEC, 0);
  if (probe < 0) return true;
  ::close(probe);
  return static_cast<rlim_t>(probe) + kDescriptorReserve >= cap;
}

void DBFrontServer::acceptOne_() {
  struct sockaddr_in peer;
  socklen_t len = sizeof peer;
  int fd = -1;
  bool low = descriptorsLow_();
  if (!low) {
    fd = ::accept4(listenFd_, reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    low = fd < 0 && (errno == EMFILE || errno == ENFILE);
  }
  if (low) {
    // Out of descriptors: make room by closing the reader idle longest.
    // The listening socket stays ready, so the next pass accepts again;
    // not in this pass, whose ready set may still name the closed
    // reader's descriptor number.
    if (closeIdleReader_()) return;
    if (!listenPaused_) {
      std::cerr << "DBFrontServer::accept: out of descriptors, no idle reader to close"
                << std::endl;
      listenPaused_ = true;
      Dispatcher::instance()->unlink(listenFd_);
      Dispatcher::instance()->startTimer(1, 0, this);
    }
    return;
  }
  if (fd < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      std::cerr << "DBFrontServer::accept: " << std::strerror(errno) << std::endl;
    return;
  }
  char address[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  const std::string from(address);
  if (connectionsFrom_(from) >= maxPeerConnections_) {
    std::cerr << "connection from " << address << ": MAX_PEER_CONNECTIONS ("
              << maxPeerConnections_ << ") reached, connection closed" << std::endl;
    ::close(fd);
    return;
  }
  const uint32_t id = nextReaderId_++;
  ++peerCounts_[from];
  readers_[id] = new ServReader(this, fd, id, address);
}

int32_t DBFrontServer::connectionsFrom_(const std::string& address) const {
  auto it = peerCounts_.find(address);
  return it == peerCounts_.end() ? 0 : it->second;
}

uint64_t DBFrontServer::looked() const {
  return Dispatcher::instance()->looked() + readersLooked_;
}

void DBFrontServer::readerHolds_(ServReader* reader) { holding_.push_back(reader); }

void DBFrontServer::readerClosed_(ServReader* reader) {
  for (size_t i = 0; i < holding_.size(); ++i) {
    if (holding_[i] != reader) continue;
    holding_.erase(holding_.begin() + static_cast<std::ptrdiff_t>(i));  // kept in order
    break;
  }
  closed_.push_back(reader);
  const std::string address(reader->peer().chars());
  auto it = peerCounts_.find(address);
  if (it != peerCounts_.end() && --it->second <= 0) {
    peerCounts_.erase(it);
    madeRoomAt_.erase(address);
  }
}

ServReader* DBFrontServer::longestIdle_(const RString* address) const {
  ServReader* oldest = nullptr;
  for (const auto& entry : readers_) {
    ServReader* r = entry.second;
    // A reader with anything waiting either way is not idle, whatever its
    // time.
    if (r->closed() || (address && !(r->peer() == *address)) || !r->quiet()) continue;
    if (oldest == nullptr || r->lastRequest() < oldest->lastRequest()) oldest = r;
  }
  return oldest;
}

bool DBFrontServer::closeIdleReader_() {
  // The address holding the most readers, when that is more than its share
  // of them (the connection waiting counts as one more address). With one
  // address only (a session server's sessions) the idle limit decides, as
  // making room would only turn its own sessions over; that address is
  // bounded by MAX_PEER_CONNECTIONS.
  const std::string* most = nullptr;
  int32_t open = 0;
  for (const auto& entry : peerCounts_) {
    open += entry.second;
    if (most == nullptr || entry.second > peerCounts_.at(*most)) most = &entry.first;
  }
  const int32_t share = open / static_cast<int32_t>(peerCounts_.size() + 1);
  ServReader* victim = nullptr;
  if (peerCounts_.size() >= 2 && peerCounts_.at(*most) > share) {
    const RString address(most->c_str());
    victim = longestIdle_(&address);
    if (victim != nullptr && madeRoomAt_.insert(*most).second)
      std::cerr << "reader " << victim->id() << " (" << most->c_str() << ") closed: "
                << peerCounts_.at(*most) << " of " << open
                << " connections from its address while out of descriptors" << std::endl;
  }
  if (victim == nullptr) {
    victim = longestIdle_(nullptr);
    if (victim == nullptr || ::time(nullptr) - victim->lastRequest() <= idleClose_) return false;
    std::cerr << "reader " << victim->id() << " closed: idle for "
              << (::time(nullptr) - victim->lastRequest()) << " seconds while out of descriptors"
              << std::endl;
  }
  // Reset, so that the session knows a request it sends meanwhile was not
  // read and can send it again on a new connection. Its descriptor is
  // freed when the pass ends.
  victim->resetOnClose();
  victim->shutdown();
  return true;
}

void DBFrontServer::reapClosed_() {
  std::vector<ServReader*> gone;
  gone.swap(closed_);
  readersLooked_ += gone.size();
  for (ServReader* r : gone) {
    readers_.erase(r->id());
    delete r;
  }
}

void DBFrontServer::releaseHeld_() {
  SVLog* log = engine_->log();
  if (log->inComplexTransaction()) log->logSVCplxTransEnd();
  std::vector<ServReader*> holding;
  holding.swap(holding_);
  readersLooked_ += holding.size();
  for (ServReader* r : holding)
    if (r->holdsReplies()) r->releaseHeld();
}

void DBFrontServer::run(int32_t syncInterval) {
  syncInterval_ = syncInterval;
  Dispatcher* loop = Dispatcher::instance();
  SVLog* log = engine_->log();
  time_t lastSync = ::time(nullptr);
  bool afterIdleSync = false;
  while (!g_stopRequested) {
    ++passes_;
    if (anyHeld_()) {
      // Group sync: serve what has already arrived, then one end record
      // for every change of the pass, then the held replies.
      long sec = 0, usec = 0;
      loop->dispatch_timeout(sec, usec);
      releaseHeld_();
      // A steady load holds replies at every pass: the forced sync still
      // comes every sync interval.
      if (log->isPending() && !log->inComplexTransaction() &&
          ::time(nullptr) - lastSync >= syncInterval) {
        if (!engine_->core()->sync()) fatalError("Database core: sync failed", -10);
        if (!log->logSVSync()) fatalError("SVLog:fsync", -10);
        lastSync = ::time(nullptr);
      }
    } else if (log->isPending()) {
      long sec = afterIdleSync ? 0 : 1, usec = 0;
      const bool served = loop->dispatch_timeout(sec, usec);
      afterIdleSync = false;
      if (!served && !g_stopRequested && log->isPending() && !anyHeld_()) {
        if (log->inComplexTransaction())
          log->logSVCplxTransEnd();
        else if (!log->logSVSync())
          fatalError("SVLog:fsync", -10);
        afterIdleSync = true;
      }
      if (log->isPending() && !anyHeld_() && ::time(nullptr) - lastSync >= syncInterval) {
        if (log->inComplexTransaction()) log->logSVCplxTransEnd();
        if (!engine_->core()->sync()) fatalError("Database core: sync failed", -10);
        if (!log->logSVSync()) fatalError("SVLog:fsync", -10);
        lastSync = ::time(nullptr);
      }
    } else {
      loop->dispatch();
      lastSync = ::time(nullptr);
    }
    reapClosed_();
  }
  // Replies still held go out once their changes are on disk.
  if (anyHeld_()) releaseHeld_();
  std::cerr << "stop requested" << std::endl;
  std::cerr << "loop passes: " << passes_ << std::endl;
}
