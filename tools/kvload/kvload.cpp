// kvload: a load driver for the session server. It forks N client
// processes (each its own KvStub on its own connection, one event loop per
// process), identifies each as a user of its own through the trusted form
// (the database directory's ".trusted"), and runs a mix of requests for a
// duration or a count of operations per client (an insertion with its
// anchor is one operation of two requests); or it builds the data set the runs start from.
//
//   kvload -host H -port P -trusted FILE [-clients N] [-duration S | -count OPS]
//          [-mix get|read|write|mixed|idle] [-user PREFIX] [-seed S]
//          [-dbpid PID] [-kvpid PID] [-json] [-verify] [-tag T] [-stuck SHARE] [-settle S]
//   kvload -host H -port P -trusted FILE -populate DOCS [-clients N]
//
// Data set: -populate DOCS makes DOCS/100 collections "load-c<k>" below the
// root collection, each with 100 documents whose anchors link them in a
// ring and, for the first document, to the first document of an earlier
// collection; N processes build the collections in parallel.
//
// Mixes (each client reads the populated collections k with k % N == its
// number, or collection i % count when there are fewer, and writes in two
// collections of its own, "load-<user>-a" and "-b"):
//   get    GetObject of random objects of its read set;
//   read   GetObject, records by id of 50 objects, a key query on a title,
//          the children of a collection, in turn at random;
//   write  insert a document with an anchor linked to an existing document,
//          change a title, move a document between its two collections,
//          delete a document without incoming links;
//   mixed  90% read, 10% write;
//   idle   connected and identified, silent until the end, then one
//          GetObject each (its latency is what the summary reports).
// A client whose connection is lost reconnects and goes on; the error (7)
// is counted. A GetObject answered with the record of another object than
// the one asked for counts as error 127 and fails the run.
//
// Faults of a client, each printed naming the client and the object, fail
// the run: a change whose reply was lost or failed and that it could not
// read back by the end (unsettled); requests failing in a row, from the
// answer of the first failure to the next request that succeeds, for more
// than SHARE (-stuck, default 0.2) of its run, not counting the time it spent making a
// new connection (refused while the database restarts) or in requests the
// session answered 40 (it could not reach its database): stuck retrying;
// and, read back after a
// lost or failed reply, a title or collection that is neither the change's
// nor the one acknowledged before (or a second document of an insertion).
//
// Output: one line per second (requests per second, errors by code; a
// progress line rewritten in place on a terminal), then the rate, latency
// percentiles, CPU time per request of lumastore (-dbpid) and of the
// session processes (the children of -kvpid, from /proc/PID/stat between
// the moment all clients are ready and the end of the work) and memory
// (private memory per session process from smaps_rollup, lumastore's
// RSS). -json prints the summary as one JSON object instead.
//
// -verify: each client keeps a model of what was acknowledged to it (its
// documents with their titles, collections and links, the documents it
// deleted; a change whose reply was lost with the connection is read back
// after the reconnection) and at the end compares the database with it:
// every document present with its title in its collection, every deleted
// one answering 8, every link leading from its anchor to its destination
// and listed there, and a key query on the client's keyword (its user name,
// in every document it inserts) finding exactly its live documents. Each
// difference is printed naming the object.
//
// A change is settled, and a lost connection made again, within -settle
// seconds (default 60); a client that cannot ends its run there.
//
// Exit: 0 when every client started, no client had a fault and -verify
// found no difference; 1 otherwise; 2 on bad usage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/kestova/recordtext.h"
#include "common/server/kvstub.h"
#include "procstat.h"

namespace {

const int kCodes = 128;        // error codes counted one by one; larger ones under 126
const int kWrongAnswer = 127;  // a GetObject answered with another object's record
const int kBuckets = 256;      // latency buckets: 8 per power of two of microseconds
const int kReadBatch = 50;     // ids of one records-by-id request
const int kDatabaseGone = 40;  // the session's notice that it cannot reach its database

struct Settings {
  std::string host = "127.0.0.1";
  int port = 418;
  std::string trusted;
  std::string user = "load";
  std::string group = "system";
  std::string mix = "mixed";
  int clients = 1;
  double duration = 10;
  long count = 0;  // operations per client (an insertion is two requests); 0: the duration holds
  long populate = 0;
  unsigned seed = 1;
  pid_t dbPid = 0, kvPid = 0;
  bool json = false;
  bool verify = false;
  std::string tag;  // of this run, in the names of the documents it inserts
  // A client whose requests fail in a row for more than this share of its
  // run fails the run (stuck retrying one call).
  double stuckShare = 0.2;
  // How long a client tries to settle a change (and, after the run, to
  // reconnect) before it gives up.
  double settle = 60;
};

// Counters shared by the parent and every client (an anonymous shared
// mapping made before the forks).
struct Shared {
  std::atomic<int32_t> ready, failed, finished, stop;
  std::atomic<uint64_t> requests, writes, reconnects, mismatches;
  std::atomic<uint64_t> stuck, unsettled;  // clients (see Client::endChecks)
  std::atomic<uint64_t> errors[kCodes];
  std::atomic<uint64_t> latency[kBuckets];
};
Shared* g_shared = nullptr;
double g_start = 0;  // the start of the work (monotonic seconds)

// A point the clients wait at without waking up: a pipe whose write end only
// the parent keeps. Opening the gate closes that end, so every client's read
// returns at once (and also when the parent dies). A client polling a flag
// instead woke hundreds of times a second, which with thousands of clients
// took the cores their sessions needed to start.
class Gate {
 public:
  bool make() { return pipe(fds_) == 0; }
  // In a client: drops its copy of the write end (else the gate never opens).
  void leave() { closeEnd(); }
  void open() { closeEnd(); }
  void wait() const {
    char c;
    while (read(fds_[0], &c, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  void closeEnd() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};
// The work starts; the run stops (stop 1); the parent has measured (stop 2).
Gate g_release, g_stopped, g_measured;

// A client tells the parent that it has started (or could not) with a byte
// on this pipe, so that the parent sleeps until then instead of polling.
int g_starts[2] = {-1, -1};
void reportStart() {
  const char b = 1;
  while (write(g_starts[1], &b, 1) < 0 && errno == EINTR) {
  }
}

// The parent's stop level (1 or 2), for clients that poll it while working
// and for those waiting at its gate.
void setStop(int32_t level) {
  g_shared->stop = level;
  g_stopped.open();
  if (level >= 2) g_measured.open();
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int bucketOf(double seconds) {
  const double us = std::max(1.0, seconds * 1e6);
  const int exponent = static_cast<int>(std::floor(std::log2(us)));
  const int sub = static_cast<int>((us / std::ldexp(1.0, exponent) - 1.0) * 8);
  return std::min(kBuckets - 1, exponent * 8 + std::min(sub, 7));
}
// The upper edge of a bucket, in seconds.
double bucketTop(int b) { return std::ldexp(1.0 + (b % 8 + 1) / 8.0, b / 8) * 1e-6; }

std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

std::string hexId(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

std::string trustedForm(const Settings& s, const std::string& user) {
  std::ifstream in(s.trusted);
  std::string value;
  std::getline(in, value);
  return "AuthType=trusted\nValue=" + value + "\nUName=" + user + "\nGroup=" + s.group + "\n";
}

// One client process: its connection, read set and own documents.
class Client {
  struct Doc {
    ObjectID id, parent;
    std::string title;  // empty until known
  };
  struct Link {
    ObjectID anchor, doc, dest;
    bool readBack;  // found after its reply was lost
    double made;    // seconds into the run
  };
  enum Kind { kNone, kInsert, kLink, kRetitle, kMove, kDelete };
  // The change under way, until its reply is read.
  struct Pending {
    Kind kind;
    uint32_t doc;
    ObjectID parent;  // of an insertion; the destination of a move
    std::string title, name;
    ObjectID dest;  // of the link
  };

 public:
  Client(const Settings& s, int number)
      : s_(s),
        number_(number),
        user_(s.user + std::to_string(number)),
        random_(s.seed * 7919u + static_cast<unsigned>(number)) {}

  bool connect() {
    KvStub::Options o;
    o.identify = false;
    stub_ = new KvStub(s_.host.c_str(), s_.port, o);
    if (stub_->error() != 0) return false;
    return stub_->Identify(user_.c_str(), trustedForm(s_, user_).c_str(), false);
  }
  // Finds the root collection, the read set and the own collections.
  bool setUp() {
    reads_.clear();
    colls_.clear();
    own_.clear();
    titles_.clear();
    docs_.clear();
    ObjIdArray tops;
    if (!stub_->getObjByQuery("Name=rootcollection", tops) || tops.count() == 0) return false;
    top_ = tops[0];
    if (s_.mix == "idle" || s_.populate > 0) return true;
    const int sets = populatedSets();
    for (int k = number_; k < sets; k += s_.clients) readFrom(k);
    if (sets > 0 && sets <= number_) readFrom(number_ % sets);
    if (s_.mix == "get" || s_.mix == "read") return !reads_.empty() || !colls_.empty();
    for (const char* side : {"a", "b"}) {
      const std::string name = "load-" + user_ + "-" + side;
      ObjectID c = stub_->collectionByName(name.c_str());
      if (c.value() == 0 &&
          !stub_->InsColl(("Type=Document\nDocumentType=collection\nName=" + name + "\n").c_str(),
                          top_, c))
        return false;
      own_.push_back(c);
      ObjIdArray children;
      if (!stub_->children(c, children)) return false;
      for (int32_t i = 0; i < children.count(); ++i) docs_.push_back({children[i], c, ""});
    }
    colls_.insert(colls_.end(), own_.begin(), own_.end());
    return true;
  }
  // The number of populated collections (they are numbered from 0 on).
  int populatedSets() {
    auto exists = [&](int k) {
      return stub_->collectionByName(("load-c" + std::to_string(k)).c_str()).value() != 0;
    };
    if (!exists(0)) return 0;
    int low = 0, high = 1;
    while (exists(high)) {
      low = high;
      high *= 2;
    }
    while (high - low > 1) {
      const int mid = (low + high) / 2;
      (exists(mid) ? low : high) = mid;
    }
    return high;
  }
  void readFrom(int k) {
    const ObjectID c = stub_->collectionByName(("load-c" + std::to_string(k)).c_str());
    ObjIdArray children;
    if (c.value() == 0 || !stub_->children(c, children)) return;
    colls_.push_back(c);
    for (int32_t i = 0; i < children.count(); ++i) reads_.push_back(children[i]);
    titles_.push_back("load c" + std::to_string(k) + " d0");
  }

  // One operation of the mix; the code of its failure (0 when it worked).
  int step() {
    if (s_.mix == "get") return get();
    if (s_.mix == "read") return read();
    if (s_.mix == "write") return write();
    return pick(10) == 0 ? write() : read();
  }
  int get() { return getChecked(reads_.empty() ? ObjectID(0u) : reads_[pick(reads_.size())]); }
  int getOwn() { return getChecked(ObjectID(0u)); }
  // GetObject of id (0: an own document, else the root collection); a
  // record of another object than the one asked for counts as kWrongAnswer.
  int getChecked(ObjectID id) {
    if (id.value() == 0) id = docs_.empty() ? top_ : docs_[pick(docs_.size())].id;
    RString record;
    const int e = timed("GetObject", id, [&] { return stub_->GetObject(id, record); });
    if (e != 0) return e;
    const std::string goid = str(valueOf(record, "GOid="));
    const size_t space = goid.find(' ');
    if (space != std::string::npos &&
        std::strtoul(goid.c_str() + space + 1, nullptr, 16) == id.value())
      return 0;
    g_shared->errors[kWrongAnswer]++;
    fault(id, "GetObject answered with the record of \"" + goid + "\" (error 127)");
    return kWrongAnswer;
  }
  int read() {
    switch (pick(4)) {
      case 0:
        return get();
      case 1: {
        if (reads_.empty()) return getOwn();
        ObjIdArray ids;
        for (int i = 0; i < kReadBatch; ++i) ids.insert(reads_[pick(reads_.size())]);
        RStringArray records;
        return timed("ObjectByIdQuery", ids[0],
                     [&] { return stub_->ObjectByIdQuery(ids, "", records, 0); });
      }
      case 2: {
        if (titles_.empty()) return getOwn();
        ObjIdArray ids;
        const std::string q = "Title=" + titles_[pick(titles_.size())];
        return timed("getObjByQuery", top_, [&] { return stub_->getObjByQuery(q.c_str(), ids); });
      }
      default: {
        if (colls_.empty()) return getOwn();
        ObjIdArray ids;
        const ObjectID coll = colls_[pick(colls_.size())];
        return timed("children", coll, [&] { return stub_->children(coll, ids); });
      }
    }
  }
  int write() {
    writing_ = true;
    const int e = writeOne();
    writing_ = false;
    return e;
  }
  int writeOne() {
    const size_t kind = docs_.size() < 4 ? 0 : pick(10);
    if (kind < 4) return insert();
    if (kind < 7) return retitle();
    if (kind < 9) return move();
    return remove();
  }
  int insert() {
    const std::string title = user_ + " t" + std::to_string(++serial_);
    const std::string name = user_ + "-" + s_.tag + "-t" + std::to_string(serial_);
    const ObjectID parent = own_[pick(own_.size())];
    const ObjectID dest = reads_.empty() ? ObjectID(0u) : reads_[pick(reads_.size())];
    pending_ = {kInsert, 0, parent, title, name, dest};
    ObjectID doc;
    int e = timed("InsertObject", parent, [&] {
      return stub_->InsertObject(("Type=Document\nDocumentType=text\nName=" + name +
                                  "\nTitle=en:" + title + "\nKeyword=" + user_ + "\n")
                                     .c_str(),
                                 ("Parent=" + hexId(parent.value()) + "\n").c_str(), doc);
    });
    if (e != 0) return e;
    docs_.push_back({doc, parent, title});
    pending_.kind = kNone;
    return dest.value() == 0 ? 0 : link(doc, dest);
  }
  // A source anchor of doc linked to dest; recorded once acknowledged.
  int link(ObjectID doc, ObjectID dest) {
    pending_ = {kLink, doc.value(), ObjectID(0u), "", "", dest};
    ObjectID anchor;
    const int e = timed("insertAnchorWithDest", doc, [&] {
      return stub_->insertAnchorWithDest("Type=Anchor\nPosition=0 4\n", doc, anchor, dest);
    });
    if (e != 0) return e;
    links_.push_back({anchor, doc, dest, false, now() - g_start});
    pending_.kind = kNone;
    return 0;
  }
  int retitle() {
    Doc& d = docs_[pick(docs_.size())];
    if (d.title.empty()) {
      RString record;
      int e = timed("GetObject", d.id, [&] { return stub_->GetObject(d.id, record); });
      if (e != 0) return e;
      d.title = str(valueOf(record, "Title=")).substr(3);
    }
    const std::string title = user_ + " t" + std::to_string(++serial_);
    pending_ = {kRetitle, d.id.value(), ObjectID(0u), title, "", ObjectID(0u)};
    const std::string change = "rem Title=en:" + d.title + "\nadd Title=en:" + title + "\n";
    const int e =
        timed("ChangeObject", d.id, [&] { return stub_->ChangeObject(d.id, change.c_str()); });
    if (e == 0) {
      d.title = title;
      pending_.kind = kNone;
    }
    return e;
  }
  int move() {
    Doc& d = docs_[pick(docs_.size())];
    const ObjectID to = d.parent.value() == own_[0].value() ? own_[1] : own_[0];
    pending_ = {kMove, d.id.value(), to, "", "", ObjectID(0u)};
    ObjIdArray ids;
    ids.insert(d.id);
    const int e =
        timed("MvCpDocsColl", d.id, [&] { return stub_->MvCpDocsColl(true, d.parent, to, ids); });
    if (e == 0) {
      d.parent = to;
      pending_.kind = kNone;
    }
    return e;
  }
  int remove() {
    const size_t k = pick(docs_.size());
    pending_ = {kDelete, docs_[k].id.value(), ObjectID(0u), "", "", ObjectID(0u)};
    const int e = timed("DeleteObject", docs_[k].id, [&] { return stub_->DeleteObject(docs_[k].id); });
    if (e == 0) forget(k);
    return e;
  }
  void forget(size_t k) {
    deleted_.push_back(docs_[k].id);
    docs_.erase(docs_.begin() + long(k));
    pending_.kind = kNone;
  }

  // After a change failed or its reply was lost: what it did, read back
  // from the database and taken into the model; a deletion not (wholly)
  // done is sent again, and so is a link whose anchor is not there. False
  // when that could not be learnt (the change stays pending).
  bool settle() {
    const Pending p = pending_;
    pending_.kind = kNone;
    const bool done = settle_(p);
    if (!done && pending_.kind == kNone) pending_ = p;
    return done;
  }
  bool settle_(const Pending& p) {
    RString record;
    switch (p.kind) {
      case kInsert: {
        ObjIdArray ids;
        if (!stub_->getObjByQuery(("Name=" + p.name).c_str(), ids) && error() != 8) return false;
        if (ids.count() == 0) return true;  // not done: the next insertion stands for it
        if (ids.count() > 1)
          differs_(ids[1], "a second document named " + p.name + " after its insertion's reply was lost");
        bool known = false;
        for (const Doc& d : docs_) known = known || d.id.value() == ids[0].value();
        if (!known) docs_.push_back({ids[0], p.parent, p.title});
        return p.dest.value() == 0 || settleLink(ids[0], p.dest);
      }
      case kLink:
        return settleLink(ObjectID(p.doc), p.dest);
      // A change is either there or undone: the document holds the changed
      // value or the one acknowledged before, nothing else.
      case kRetitle: {
        if (!stub_->GetObject(ObjectID(p.doc), record)) return false;
        const std::string title = str(valueOf(record, "Title="));
        for (Doc& d : docs_) {
          if (d.id.value() != p.doc) continue;
          if (title != "en:" + p.title && title != "en:" + d.title)
            differs_(d.id, "title " + title + " after a lost or failed change, neither the change's en:" +
                            p.title + " nor the acknowledged en:" + d.title);
          d.title = title.size() > 3 ? title.substr(3) : "";
        }
        return true;
      }
      case kMove: {
        ObjIdArray parents;
        if (!stub_->parents(ObjectID(p.doc), parents)) return false;
        for (Doc& d : docs_) {
          if (d.id.value() != p.doc) continue;
          const bool one = parents.count() == 1;
          if (!one || (parents[0].value() != p.parent.value() &&
                       parents[0].value() != d.parent.value())) {
            std::string found;
            for (int32_t i = 0; i < parents.count(); ++i) found += " " + hexId(parents[i].value());
            differs_(d.id, "in the collections {" + found + " } after a lost or failed move, neither " +
                            hexId(p.parent.value()) + " (moved) nor " + hexId(d.parent.value()) +
                            " (acknowledged)");
          }
          if (one) d.parent = parents[0];
        }
        return true;
      }
      case kDelete: {
        size_t k = 0;
        while (k < docs_.size() && docs_[k].id.value() != p.doc) ++k;
        if (k == docs_.size()) return true;
        // Still there (perhaps without its anchors, which go first): again.
        if (!stub_->GetObject(ObjectID(p.doc), record) && error() != 8) return false;
        pending_ = p;
        if (error() != 8 && !stub_->DeleteObject(ObjectID(p.doc))) return false;
        forget(k);
        return true;
      }
      default:
        return true;
    }
  }
  // The link of doc to dest: an anchor of doc that leads there is taken as
  // done, otherwise it is made again.
  bool settleLink(ObjectID doc, ObjectID dest) {
    ObjIdArray anchors;
    if (!stub_->anchors(doc, anchors) && error() != 8) return false;
    for (int32_t i = 0; i < anchors.count(); ++i) {
      ObjectID first, second;
      if (!stub_->dstOfSrc(anchors[i], first, second)) {
        if (error() != 8) return false;
        continue;
      }
      if (second.value() == dest.value()) {
        links_.push_back({anchors[i], doc, dest, true, now() - g_start});
        return true;
      }
    }
    return link(doc, dest) == 0;
  }

  // Compares the database with what was acknowledged to this client; each
  // difference is printed, naming the object, and counted.
  void verify() {
    auto differs = [&](ObjectID id, const std::string& what) { differs_(id, what); };
    ObjIdArray live;
    for (const Doc& d : docs_) {
      live.insert(d.id);
      RString record;
      if (!stub_->GetObject(d.id, record)) {
        differs(d.id, "acknowledged document missing (error " + std::to_string(error()) + ")");
        continue;
      }
      const std::string title = str(valueOf(record, "Title="));
      if (!d.title.empty() && title != "en:" + d.title)
        differs(d.id, "title " + title + ", acknowledged en:" + d.title);
      ObjIdArray parents;
      if (!stub_->parents(d.id, parents) || parents.count() != 1 ||
          parents[0].value() != d.parent.value())
        differs(d.id, "not in its collection " + hexId(d.parent.value()));
    }
    for (ObjectID id : deleted_) {
      RString record;
      if (stub_->GetObject(id, record) || error() != 8)
        differs(id, "deleted document answers " + std::to_string(error()) + ", not 8");
    }
    for (const Link& l : links_) {
      if (!live.contains(l.doc)) continue;  // its document was deleted with it
      ObjectID first, second;
      char made[32];
      std::snprintf(made, sizeof made, " (made %.1f s into the run)", l.made);
      if (!stub_->dstOfSrc(l.anchor, first, second) || second.value() != l.dest.value())
        differs(l.anchor, std::string(l.readBack ? "anchor (read back)" : "acknowledged anchor") +
                              made + " leads to " + hexId(second.value()) + " (error " +
                              std::to_string(error()) + "), not " + hexId(l.dest.value()));
      ObjIdArray sources;
      if (!stub_->srcsOfDst(l.dest, sources) || !sources.contains(l.anchor))
        differs(l.dest, "does not list its source anchor " + hexId(l.anchor.value()));
    }
    ObjIdArray keyed;
    if (!stub_->getObjByQuery(("Keyword=" + user_).c_str(), keyed)) keyed.clear();
    for (int32_t i = 0; i < keyed.count(); ++i)
      if (!live.contains(keyed[i])) differs(keyed[i], "found by the keyword but not live");
    for (int32_t i = 0; i < live.count(); ++i)
      if (!keyed.contains(live[i])) differs(live[i], "live but not found by the keyword");
  }

  // Builds collection k of the data set.
  bool populate(int k) {
    const std::string name = "load-c" + std::to_string(k);
    ObjectID coll;
    if (!stub_->InsColl(("Type=Document\nDocumentType=collection\nName=" + name + "\n").c_str(),
                        top_, coll))
      return false;
    std::vector<ObjectID> docs;
    for (int j = 0; j < 100; ++j) {
      const std::string title = "load c" + std::to_string(k) + " d" + std::to_string(j);
      ObjectID doc;
      if (!stub_->InsertObject(("Type=Document\nDocumentType=text\nName=" + name + "-d" +
                                std::to_string(j) + "\nTitle=en:" + title + "\n")
                                   .c_str(),
                               ("Parent=" + hexId(coll.value()) + "\n").c_str(), doc))
        return false;
      docs.push_back(doc);
      g_shared->requests++;
    }
    ObjectID earlier(0u);
    if (k >= s_.clients)
      earlier = stub_->collectionByName(("load-c" + std::to_string(k - s_.clients)).c_str());
    ObjIdArray earlierDocs;
    if (earlier.value() != 0) stub_->children(earlier, earlierDocs);
    for (int j = 0; j < 100; ++j) {
      ObjectID anchor;
      if (!stub_->insertAnchorWithDest("Type=Anchor\nPosition=0 4\n", docs[size_t(j)], anchor,
                                       docs[size_t((j + 1) % 100)]))
        return false;
      g_shared->requests++;
    }
    if (earlierDocs.count() > 0) {
      ObjectID anchor;
      if (!stub_->insertAnchorWithDest("Type=Anchor\nPosition=5 9\n", docs[0], anchor,
                                       earlierDocs[0]))
        return false;
    }
    return true;
  }

  // A fault of this client, printed naming the client and the object.
  void fault(ObjectID id, const std::string& what) {
    std::fprintf(stderr, "kvload: %s: object %s: %s\n", user_.c_str(), hexId(id.value()).c_str(),
                 what.c_str());
  }
  // A difference from what was acknowledged to this client.
  void differs_(ObjectID id, const std::string& what) {
    fault(id, what);
    g_shared->mismatches++;
  }
  // At the end of the client's run (begun at start): a change it never
  // settled, and a stretch of failing requests longer than the set share
  // of the run (a client stuck retrying), are faults.
  void endChecks(double start) {
    if (unsettled()) {
      const bool insertion = pending_.kind == kInsert;
      fault(ObjectID(insertion ? pending_.parent.value() : pending_.doc),
            std::string("its ") + kindName(pending_.kind) + (insertion ? " of " + pending_.name : "") +
                " was never settled (its reply lost or failed, the change not read back)");
      g_shared->unsettled++;
    }
    const double end = now();
    endFailing(end);
    const double run = end - start;
    if (run > 0 && longest_.seconds > s_.stuckShare * run) {
      char text[224];
      std::snprintf(text, sizeof text,
                    "stuck for %.1f s (connected): %ld requests failed in a row from a %s of "
                    "this object on (last error %d), more than %.0f%% of its run of %.1f s",
                    longest_.seconds, longest_.requests, longest_.what, longest_.error,
                    s_.stuckShare * 100, run);
      fault(longest_.about, text);
      g_shared->stuck++;
    }
  }
  static const char* kindName(Kind k) {
    static const char* const kNames[] = {"nothing", "insertion", "link", "title change", "move",
                                         "deletion"};
    return kNames[k];
  }

  // Seconds spent making a new connection (refused while the database is
  // down): waiting for the servers, not stuck on a call.
  void unreachable(double seconds) {
    if (failingSince_ >= 0) unreachable_ += seconds;
  }
  // Ends the open stretch of failing requests at the time given.
  void endFailing(double at) {
    if (failingSince_ < 0) return;
    failing_.seconds = at - failingSince_ - unreachable_;
    if (failing_.seconds > longest_.seconds) longest_ = failing_;
    failingSince_ = -1;
  }
  bool lost() const { return stub_->error() == 7; }
  // Waits, for at most seconds, until the session answers a read with its
  // database behind it (lumastore killed near the end of a run may still be
  // starting again), connecting afresh while the connection is lost.
  bool reachable(double seconds) {
    const double until = now() + seconds;
    for (;;) {
      RString record;
      if (!lost() && stub_->GetObject(top_, record)) return true;
      if (now() >= until) return false;
      usleep(100000);
      if (lost()) connect();
    }
  }
  bool unsettled() const { return pending_.kind != kNone; }
  int error() const { return stub_->error(); }
  bool good() const { return stub_->good(); }

 private:
  size_t pick(size_t n) { return n == 0 ? 0 : random_() % n; }
  // One timed request (what: its name, about: the object it concerns).
  // Failures in a row, until the next request that succeeds, make one
  // stretch of failing (see endChecks).
  template <typename Call>
  int timed(const char* what, ObjectID about, Call call) {
    const double t0 = now();
    const bool ok = call();
    const double t1 = now();
    g_shared->latency[bucketOf(t1 - t0)]++;
    g_shared->requests++;
    if (writing_) g_shared->writes++;
    if (ok) {
      endFailing(t1);
      return 0;
    }
    const int e = std::max(1, stub_->error());
    g_shared->errors[std::min(e, kCodes - 2)]++;
    if (failingSince_ < 0) {
      // From the first failure's answer on: one slow request that fails (its
      // reply waited for a database that was restarting) is not retrying.
      failingSince_ = t1;
      unreachable_ = 0;
      failing_ = {what, about, 0, 0, 0};
    }
    failing_.requests++;
    failing_.error = e;
    // 40: the session could not reach its database (restarting) and ends;
    // the request waited for the servers, as a new connection does.
    if (e == kDatabaseGone) unreachable_ += t1 - t0;
    return e;
  }


  const Settings& s_;
  const int number_;
  const std::string user_;
  std::mt19937 random_;
  SmartPtr<KvStub> stub_;
  ObjectID top_;
  std::vector<ObjectID> reads_, colls_, own_;
  std::vector<std::string> titles_;
  std::vector<Doc> docs_;
  std::vector<Link> links_;
  std::vector<ObjectID> deleted_;
  Pending pending_ = {kNone, 0, ObjectID(0u), "", "", ObjectID(0u)};
  long serial_ = 0;
  bool writing_ = false;
  // A stretch of failing requests: the call that began it and its object,
  // how many failed, the last error, its length in seconds.
  struct Failing {
    const char* what;
    ObjectID about;
    long requests;
    int error;
    double seconds;
  };
  double failingSince_ = -1;  // the start of the open stretch; -1: none
  double unreachable_ = 0;    // seconds of it spent connecting
  Failing failing_ = {"", ObjectID(0u), 0, 0, 0};
  Failing longest_ = {"", ObjectID(0u), 0, 0, 0};
};

// Brings c back after a lost connection or a failed change: a new
// connection when it lost its own, then the change settled; retried every
// 100 ms for at most seconds, and during the run (not always) at most
// until its end.
void recover(Client* c, bool always, double seconds) {
  const double until = now() + seconds;
  while (now() < until && (always || g_shared->stop.load() == 0)) {
    if (c->lost()) {
      g_shared->reconnects++;
      const double t0 = now();
      const bool connected = c->connect();
      if (!connected) usleep(100000);
      c->unreachable(now() - t0);
      if (!connected) continue;
    }
    if (!c->unsettled() || c->settle()) {
      c->endFailing(now());
      return;
    }
    if (!c->lost()) usleep(100000);
  }
}

// The body of client process number.
int runClient(const Settings& s, int number) {
  Dispatcher::instance_set(new Dispatcher);
  Client c(s, number);
  // A connection lost or refused while setting up (a session killed, the
  // database restarting) is made again, for at most -settle seconds, and
  // counted as a reconnection as during the run.
  const double until = now() + s.settle;
  bool started = c.connect() && c.setUp();
  while (!started && (c.error() == 7 || c.error() == kDatabaseGone) && now() < until) {
    g_shared->reconnects++;
    usleep(100000);
    started = c.connect() && c.setUp();
  }
  if (!started) {
    std::fprintf(stderr, "kvload: client %d could not start (error %d)\n", number, c.error());
    g_shared->failed++;
    reportStart();
    return 1;
  }
  g_shared->ready++;
  reportStart();
  if (s.populate > 0) {
    const long sets = (s.populate + 99) / 100;
    for (long k = number; k < sets; k += s.clients)
      if (!c.populate(static_cast<int>(k))) {
        std::fprintf(stderr, "kvload: collection %ld not built (error %d)\n", k, c.error());
        g_shared->failed++;
        return 1;
      }
    g_shared->finished++;
    return 0;
  }
  g_release.wait();
  g_start = now();
  long done = 0;
  if (s.mix == "idle") {
    g_stopped.wait();
    if (c.get() != 0)
      std::fprintf(stderr, "kvload: client %d: its one request failed (error %d, %s)\n", number,
                   c.error(), c.good() ? "answered" : "connection lost");
  } else {
    while (g_shared->stop.load() == 0 && (s.count == 0 || done < s.count)) {
      c.step();
      ++done;
      // A change that failed may still have been done (the database can
      // end between its commit and its reply): what it did is read back.
      if (c.lost() || c.unsettled()) recover(&c, false, s.settle);
      if (c.unsettled()) break;  // never settled: the run ends for this client
    }
    // A change cut off by the end of the run is settled before the checks.
    if (c.lost() || c.unsettled()) recover(&c, true, s.settle);
  }
  c.endChecks(g_start);
  if (s.verify && s.mix != "idle") {
    if (!c.reachable(s.settle))
      std::fprintf(stderr, "kvload: client %d: the session did not answer before the checks (error %d)\n",
                   number, c.error());
    c.verify();
  }
  g_shared->finished++;
  // Stays connected until the parent has measured the sessions.
  g_measured.wait();
  return 0;
}

struct Sample {
  double dbCpu = 0, sessionCpu = 0;
  std::map<pid_t, double> sessions;
};
Sample sample(const Settings& s) {
  Sample out;
  if (s.dbPid > 0) out.dbCpu = procstat::cpuSeconds(s.dbPid);
  if (s.kvPid > 0)
    for (pid_t p : procstat::childrenOf(s.kvPid)) out.sessions[p] = procstat::cpuSeconds(p);
  return out;
}

double percentile(const uint64_t* hist, uint64_t total, double q) {
  if (total == 0) return 0;
  const uint64_t want = static_cast<uint64_t>(std::ceil(q * static_cast<double>(total)));
  uint64_t seen = 0;
  for (int b = 0; b < kBuckets; ++b) {
    seen += hist[b];
    if (seen >= want) return bucketTop(b);
  }
  return bucketTop(kBuckets - 1);
}

std::string errorsText(const uint64_t* errors, bool json) {
  std::string out;
  for (int c = 0; c < kCodes; ++c) {
    if (errors[c] == 0) continue;
    if (!out.empty()) out += json ? ", " : " ";
    out += json ? "\"" + std::to_string(c) + "\": " + std::to_string(errors[c])
                : std::to_string(c) + ":" + std::to_string(errors[c]);
  }
  return json ? "{" + out + "}" : (out.empty() ? "none" : out);
}

bool parse(int argc, char** argv, Settings* s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-json" || a == "-verify") {
      (a == "-json" ? s->json : s->verify) = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "-host")
      s->host = v;
    else if (a == "-port")
      s->port = std::atoi(v);
    else if (a == "-trusted")
      s->trusted = v;
    else if (a == "-user")
      s->user = v;
    else if (a == "-group")
      s->group = v;
    else if (a == "-mix")
      s->mix = v;
    else if (a == "-clients")
      s->clients = std::atoi(v);
    else if (a == "-duration")
      s->duration = std::atof(v);
    else if (a == "-count")
      s->count = std::atol(v);
    else if (a == "-populate")
      s->populate = std::atol(v);
    else if (a == "-seed")
      s->seed = static_cast<unsigned>(std::atol(v));
    else if (a == "-dbpid")
      s->dbPid = std::atoi(v);
    else if (a == "-kvpid")
      s->kvPid = std::atoi(v);
    else if (a == "-stuck")
      s->stuckShare = std::atof(v);
    else if (a == "-settle")
      s->settle = std::atof(v);
    else if (a == "-tag")
      s->tag = v;
    else
      return false;
  }
  const std::vector<std::string> mixes = {"get", "read", "write", "mixed", "idle"};
  return !s->trusted.empty() && s->clients > 0 && s->port > 0 && s->duration > 0 &&
         s->stuckShare > 0 && s->settle > 0 &&
         std::find(mixes.begin(), mixes.end(), s->mix) != mixes.end();
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!parse(argc, argv, &s)) {
    std::fprintf(stderr,
                 "usage: kvload -host H -port P -trusted FILE [-clients N] [-duration S | -count "
                 "N] [-mix get|read|write|mixed|idle] [-user PREFIX] [-group G] [-seed S] "
                 "[-dbpid PID] [-kvpid PID] [-json] [-verify] [-tag T] [-stuck SHARE] [-settle S]\n"
                 "       kvload -host H -port P -trusted FILE -populate DOCS [-clients N]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  if (s.tag.empty()) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%lx", static_cast<unsigned long>(time(nullptr)));
    s.tag = tag;
  }
  void* map =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return 1;
  g_shared = new (map) Shared();
  if (!g_release.make() || !g_stopped.make() || !g_measured.make() || pipe(g_starts) != 0) {
    std::fprintf(stderr, "kvload: pipe: %s\n", std::strerror(errno));
    return 1;
  }
  std::fflush(nullptr);

  std::vector<pid_t> children;
  for (int i = 0; i < s.clients; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (Gate* g : {&g_release, &g_stopped, &g_measured}) g->leave();
      _exit(runClient(s, i));
    }
    if (pid < 0) {
      std::fprintf(stderr, "kvload: fork: %s\n", std::strerror(errno));
      g_shared->failed++;
      break;
    }
    children.push_back(pid);
  }
  const int started = static_cast<int>(children.size());
  while (g_shared->ready.load() + g_shared->failed.load() < started) {
    pollfd p{g_starts[0], POLLIN, 0};
    char reports[256];
    if (poll(&p, 1, 1000) > 0 && read(g_starts[0], reports, sizeof reports) < 0) usleep(1000);
  }

  const bool terminal = isatty(1) && !s.json;
  const Sample before = sample(s);
  const double t0 = now();
  g_release.open();
  uint64_t lastCount = 0;
  double lastTime = t0;
  const int workers = g_shared->ready.load();
  while (g_shared->finished.load() + g_shared->failed.load() < started) {
    usleep(20000);
    if (s.populate == 0 && s.count == 0 && now() - t0 >= s.duration) setStop(1);
    if (g_shared->finished.load() >= workers && workers > 0) break;
    if (now() - lastTime < 1.0) continue;
    const uint64_t count = g_shared->requests.load();
    uint64_t errors[kCodes];
    for (int c = 0; c < kCodes; ++c) errors[c] = g_shared->errors[c].load();
    if (!s.json)
      std::printf(terminal ? "\r%6.0fs %9.0f req/s  errors %s   " : "%.0fs %.0f req/s errors %s\n",
                  now() - t0, static_cast<double>(count - lastCount) / (now() - lastTime),
                  errorsText(errors, false).c_str());
    std::fflush(stdout);
    lastCount = count;
    lastTime = now();
  }
  setStop(1);
  const double elapsed = now() - t0;
  const Sample after = sample(s);
  // Memory of the sessions while their clients are still connected.
  int64_t privSum = 0, privMax = 0;
  int sessions = 0;
  for (const auto& entry : after.sessions) {
    const int64_t p = procstat::privateBytes(entry.first);
    if (p < 0) continue;
    privSum += p;
    privMax = std::max(privMax, p);
    ++sessions;
  }
  const int64_t dbRss = s.dbPid > 0 ? procstat::rssBytes(s.dbPid) : -1;
  setStop(2);
  for (pid_t p : children) waitpid(p, nullptr, 0);
  if (terminal) std::printf("\n");

  const uint64_t requests = g_shared->requests.load();
  uint64_t hist[kBuckets], errors[kCodes];
  for (int b = 0; b < kBuckets; ++b) hist[b] = g_shared->latency[b].load();
  for (int c = 0; c < kCodes; ++c) errors[c] = g_shared->errors[c].load();
  uint64_t timedCount = 0;
  for (uint64_t h : hist) timedCount += h;
  double sessionCpu = 0;
  for (const auto& entry : after.sessions) {
    const auto was = before.sessions.find(entry.first);
    if (entry.second >= 0)
      sessionCpu += entry.second - (was != before.sessions.end() ? was->second : 0);
  }
  const double perRequest = requests > 0 ? 1e6 / static_cast<double>(requests) : 0;
  const double dbCpuUs = s.dbPid > 0 ? (after.dbCpu - before.dbCpu) * perRequest : -1;
  const double sessionCpuUs = s.kvPid > 0 ? sessionCpu * perRequest : -1;
  const double rate = static_cast<double>(requests) / elapsed;
  const double p50 = percentile(hist, timedCount, 0.5) * 1e3;
  const double p99 = percentile(hist, timedCount, 0.99) * 1e3;
  const double p999 = percentile(hist, timedCount, 0.999) * 1e3;
  const double pmax = percentile(hist, timedCount, 1.0) * 1e3;
  const double privAvg = sessions > 0 ? static_cast<double>(privSum) / sessions : -1;
  const int failed = g_shared->failed.load();
  if (s.json) {
    std::printf(
        "{\"clients\": %d, \"failed_clients\": %d, \"mix\": \"%s\", \"seconds\": %.3f, "
        "\"requests\": %llu, \"rate\": %.1f, \"write_rate\": %.1f, \"errors\": %s, \"reconnects\": "
        "%llu, "
        "\"mismatches\": %llu, \"stuck\": %llu, \"unsettled\": %llu, \"p50_ms\": %.3f, \"p99_ms\": %.3f, \"p999_ms\": %.3f, \"max_ms\": "
        "%.3f, "
        "\"db_cpu_us\": %.2f, \"session_cpu_us\": %.2f, \"sessions\": %d, "
        "\"session_private_avg\": %.0f, \"session_private_max\": %lld, \"db_rss\": %lld}\n",
        s.clients, failed, s.populate > 0 ? "populate" : s.mix.c_str(), elapsed,
        static_cast<unsigned long long>(requests), rate,
        static_cast<double>(g_shared->writes.load()) / elapsed, errorsText(errors, true).c_str(),
        static_cast<unsigned long long>(g_shared->reconnects.load()),
        static_cast<unsigned long long>(g_shared->mismatches.load()),
        static_cast<unsigned long long>(g_shared->stuck.load()),
        static_cast<unsigned long long>(g_shared->unsettled.load()), p50, p99, p999, pmax, dbCpuUs,
        sessionCpuUs, sessions, privAvg, static_cast<long long>(privMax),
        static_cast<long long>(dbRss));
  } else {
    std::printf(
        "kvload: %d clients (%d failed), %s, %.1f s, %llu requests, %.1f req/s, errors %s, "
        "reconnects %llu\n",
        s.clients, failed, s.populate > 0 ? "populate" : s.mix.c_str(), elapsed,
        static_cast<unsigned long long>(requests), rate, errorsText(errors, false).c_str(),
        static_cast<unsigned long long>(g_shared->reconnects.load()));
    if (s.verify)
      std::printf("verified: %llu differences from what was acknowledged\n",
                  static_cast<unsigned long long>(g_shared->mismatches.load()));
    std::printf("clients stuck: %llu, clients with a change never settled: %llu, wrong records "
                "(127): %llu\n",
                static_cast<unsigned long long>(g_shared->stuck.load()),
                static_cast<unsigned long long>(g_shared->unsettled.load()),
                static_cast<unsigned long long>(errors[kWrongAnswer]));
    if (timedCount > 0)
      std::printf("latency: p50 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, max %.3f ms\n", p50, p99, p999,
                  pmax);
    if (s.dbPid > 0 || s.kvPid > 0)
      std::printf("cpu per request: lumastore %.2f us, sessions %.2f us\n", dbCpuUs, sessionCpuUs);
    if (sessions > 0 || dbRss >= 0)
      std::printf("memory: %d sessions, private avg %.0f KB max %lld KB; lumastore RSS %lld KB\n",
                  sessions, privAvg / 1024, static_cast<long long>(privMax / 1024),
                  static_cast<long long>(dbRss / 1024));
  }
  const bool faults = g_shared->mismatches.load() > 0 || g_shared->stuck.load() > 0 ||
                      g_shared->unsettled.load() > 0 || errors[kWrongAnswer] > 0;
  return failed > 0 || faults ? 1 : 0;
}
