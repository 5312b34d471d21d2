// The data connection factory: blocking and event-driven connects.
#include "common/doccache/common/dcfactory.h"

#include "common/Dispatch/tiofactories.h"
#include "common/utils/zrassert.h"

namespace {

// Location label passed to every assertion in this file.
const char kPath[] = "src/common/doccache/common/dcfactory";

// Pointers are stored as uintptr_t so the sorted vectors order them as whole unsigned addresses;
// pointer() turns such a word back into the same pointer.
uintptr_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }
const void* pointer(uintptr_t w) { return reinterpret_cast<const void*>(w); }

}  // namespace

// ---------------------------------------------------------------------------
// DcTwoWayMap

bool DcTwoWayMap::insert(const void* user, const void* object) {
  // The forward pair goes in first; if the user is already held, insert fails here and nothing has
  // changed.
  Pair forward;
  forward.key = word(user);
  forward.value = word(object);
  if (!first_.insert(forward)) return false;
  Pair backward;
  backward.key = word(object);
  backward.value = word(user);
  // If the object is already held, the forward pair just added is taken back so the two vectors
  // stay mirror images: inserting (U2, O1) while (U1, O1) is held adds U2 to first_, fails on O1
  // in second_, then removes U2 again.
  if (!second_.insert(backward)) {
    first_.remove(forward);
    return false;
  }
  return true;
}

// The probe carries only a key because Pair compares by key alone; on a miss, value is left
// untouched.
bool DcTwoWayMap::find_(const RSortedVector<Pair>& v, const void* key, const void*& value) {
  Pair probe;
  probe.key = word(key);
  int32_t pos;
  if (!v.find(probe, pos)) return false;
  value = pointer(v[pos].value);
  return true;
}

bool DcTwoWayMap::findByUser(const void* user, const void*& object) const {
  return find_(first_, user, object);
}

bool DcTwoWayMap::findByObject(const void* object, const void*& user) const {
  return find_(second_, object, user);
}

// Removal matches by key only, so the value fields of a and b stay zero; both callers have found
// the pair first, so both keys are present.
void DcTwoWayMap::erase_(const void* user, const void* object) {
  Pair a, b;
  a.key = word(user);
  b.key = word(object);
  first_.remove(a);
  second_.remove(b);
}

// The lookup supplies the other half of the pair for erase_; on a miss the map and object are
// unchanged.
bool DcTwoWayMap::removeByUser(const void* user, const void*& object) {
  if (!find_(first_, user, object)) return false;
  erase_(user, object);
  return true;
}

bool DcTwoWayMap::removeByObject(const void* object, const void*& user) {
  if (!find_(second_, object, user)) return false;
  erase_(user, object);
  return true;
}

// ---------------------------------------------------------------------------
// DcConnectionFactory

DcConnectionFactory::DcConnectionFactory() {}

DcConnectionFactory::~DcConnectionFactory() {
  ZR_ASSERT(
      negotiating_.empty(),
      "DcConnectionFactory::~DcConnectionFactory(): there are still some people registered (1)",
      kPath);
  ZR_ASSERT(
      connecting_.empty(),
      "DcConnectionFactory::~DcConnectionFactory(): there are still some people registered (2)",
      kPath);
}

// Made with new on the first call and never deleted, so the destructor's assertions never run for
// this instance.
DcConnectionFactory* DcConnectionFactory::instance() {
  static DcConnectionFactory* factory = new DcConnectionFactory;
  return factory;
}

DcConnectionPtr DcConnectionFactory::make(const INETAddress& address,
                                          DcConnectionFactoryUser* user) {
  return user == nullptr ? make_blocking_(address) : make_nonblocking_(address, user);
}

// Nothing is entered in either map and negotiate gets no user, so no callback reaches this factory
// for a blocking connection.
DcConnectionPtr DcConnectionFactory::make_blocking_(const INETAddress& address) {
  zr_trace("DcConnectionFactory::make_blocking_()");
  TIOINETRequestPtr request = new TIOINETRequest(address, nullptr);
  TIOINETResponsePtr response = TIOINETFactories::instance()->connect(request);
  ZR_ASSERT(response.ok(), "DcConnectionFactory::make_blocking_(): cannot wait", kPath);
  if (response->error() != 0)
    return DcConnectionPtr(new DcConnection(DcConnection::kCouldNotConnect));
  const TIOINETAttributes& a = response->attributes();
  // A connect counts as failed only when both addresses are unset; one set address is enough to go
  // on.
  if (!a.thisAddress.ok() && !a.thatAddress.ok()) {
    zr_trace(
        "DcConnectionFactory::make_blocking_(): neither this nor that address set in response");
    return DcConnectionPtr(new DcConnection(DcConnection::kCouldNotConnect));
  }
  DcConnectionAttributes attributes;
  attributes.thisAddress = a.thisAddress;
  attributes.thatAddress = a.thatAddress;
  DcConnectionPtr connection = new DcConnection(response->io(), attributes);
  connection->negotiate(nullptr);
  return connection;
}

// The new connection gets one reference that belongs to negotiating_; negotiatedDcConnection,
// errorDcConnection or cancel releases it. The pair is entered before negotiate(this), so a
// callback from the negotiation can find it.
void DcConnectionFactory::startNegotiation_(DcConnectionFactoryUser* user,
                                            const TransparentIOPtr& io,
                                            const TIOINETAttributes& a) {
  DcConnectionAttributes attributes;
  attributes.thisAddress = a.thisAddress;
  attributes.thatAddress = a.thatAddress;
  DcConnection* connection = new DcConnection(io, attributes);
  connection->ref();  // the negotiating map's count
  const bool inserted = negotiating_.insert(user, connection);
  // Fails when this user already has a request pending, since keys are unique on the user side.
  ZR_ASSERT(inserted, "DcConnectionFactory: could not insert a new negotiating mapping", kPath);
  connection->negotiate(this);
}

DcConnectionPtr DcConnectionFactory::make_nonblocking_(const INETAddress& address,
                                                       DcConnectionFactoryUser* user) {
  // The reference taken here belongs to connecting_ while the connect is pending; every path below
  // either stores the source or drops that reference.
  TIOSourceActive_INET* source = new TIOSourceActive_INET(address, -1);
  source->ref();
  TransparentIOPtr io;
  TIOINETAttributes attributes;
  const int result = source->make(io, attributes, nullptr, this);
  switch (result) {
    // Connect pending: connecting_ keeps the source's reference, make returns null, and the answer
    // arrives through tioSrcAINETReady or tioSrcAINETError.
    case 0: {
      zr_trace("DcConnectionFactory::make_nonblocking_(): have to wait for the connection");
      const bool inserted = connecting_.insert(user, source);
      ZR_ASSERT(inserted,
                "DcConnectionFactory::make_nonblocking_(): could not insert a new mapping", kPath);
      return DcConnectionPtr();
    }
    // Connected at once: the source is no longer needed, and the user is called later when the
    // negotiation ends.
    case 1:
      zr_trace("DcConnectionFactory::make_nonblocking_(): got connection immediately");
      ZR_ASSERT(
          io.ok(),
          "DcConnectionFactory::make_nonblocking_(): the src tells me he is ready but he ain't",
          kPath);
      source->unref();
      startNegotiation_(user, io, attributes);
      return DcConnectionPtr();
    // Immediate failure is answered by the return value; the user is never called.
    case -1:
      source->unref();
      return DcConnectionPtr(new DcConnection(DcConnection::kCouldNotConnect));
    default:
      zr_assert_fail("DcConnectionFactory::make_nonblocking_(): should never get here", kPath,
                     __LINE__);
  }
}

// The pair is removed from connecting_ before the user enters negotiating_, so a user is pending
// in at most one map at a time; the unref releases connecting_'s reference.
void DcConnectionFactory::tioSrcAINETReady(TIOSourceActive_INET* source, TransparentIOPtr io,
                                           const TIOINETAttributes& attributes) {
  zr_trace("DcConnectionFactory::tioSrcAINETReady()");
  const void* user = nullptr;
  const bool known = connecting_.removeByObject(source, user);
  ZR_ASSERT(known, "DcConnectionFactory::tioSrcAINETReady(): obviously did not remember that one",
            kPath);
  source->unref();
  startNegotiation_(static_cast<DcConnectionFactoryUser*>(const_cast<void*>(user)), io, attributes);
}

// The user is called exactly once, with a connection made only to carry kCouldNotConnect.
void DcConnectionFactory::tioSrcAINETError(TIOSourceActive_INET* source) {
  zr_tracef("DcConnectionFactory::tioSrcAINETError(%s)", zr_pointer_text(source).c_str());
  const void* user = nullptr;
  const bool known = connecting_.removeByObject(source, user);
  ZR_ASSERT(known, "DcConnectionFactory::tioSrcAINETError(): obviously did not remember that one",
            kPath);
  source->unref();
  DcConnectionPtr failed = new DcConnection(DcConnection::kCouldNotConnect);
  static_cast<DcConnectionFactoryUser*>(const_cast<void*>(user))->dcConnectionMade(failed, this);
}

// The pair is removed before dcConnectionMade, so the user may call make again from inside the
// callback without the insert assertion firing.
int DcConnectionFactory::negotiatedDcConnection(DcConnection* connection) {
  zr_tracef("DcConnectionFactory::negotiatedDcConnection(%s)", zr_pointer_text(connection).c_str());
  const void* user = nullptr;
  const bool known = negotiating_.removeByObject(connection, user);
  ZR_ASSERT(known,
            "DcConnectionFactory::negotiatedDcConnection(): obviously did not remember that one",
            kPath);
  // handed takes its reference before the map's is dropped, so the count never reaches zero in
  // between.
  DcConnectionPtr handed(connection);
  connection->unref();  // the map's count, now held by handed
  static_cast<DcConnectionFactoryUser*>(const_cast<void*>(user))->dcConnectionMade(handed, this);
  return 0;
}

int DcConnectionFactory::errorDcConnection(DcConnection* connection) {
  zr_tracef("DcConnectionFactory::errorDcConnection(%s): %s", zr_pointer_text(connection).c_str(),
            DcConnection::errorText(connection->errorKind()));
  const void* user = nullptr;
  const bool known = negotiating_.removeByObject(connection, user);
  ZR_ASSERT(known, "DcConnectionFactory::errorDcConnection(): obviously did not remember that one",
            kPath);
  ZR_ASSERT(connection->state() == DcConnection::MYOWNERROR,
            "DcConnectionFactory::errorDcConnection(): connection is not in error state", kPath);
  // Same order as in negotiatedDcConnection: the pointer holds the connection before the map's
  // reference goes.
  DcConnectionPtr handed(connection);
  connection->unref();
  static_cast<DcConnectionFactoryUser*>(const_cast<void*>(user))->dcConnectionMade(handed, this);
  return 0;
}

// connecting_ is tried first; the source is told to stop calling this factory before its reference
// is dropped. Otherwise the user must be negotiating; a user in neither map is a fatal assertion.
void DcConnectionFactory::cancel(DcConnectionFactoryUser* user) {
  zr_trace("DcConnectionFactory::cancel()");
  const void* object = nullptr;
  if (connecting_.removeByUser(user, object)) {
    zr_trace("DcConnectionFactory::cancel(): still was connecting");
    TIOSourceActive_INET* source = static_cast<TIOSourceActive_INET*>(const_cast<void*>(object));
    source->cancel(static_cast<TIOSourceActiveUser_INET*>(this));
    source->unref();
    return;
  }
  const bool known = negotiating_.removeByUser(user, object);
  ZR_ASSERT(known,
            "DcConnectionFactory::cancel(): neither connecting nor negotiating (have not got it at "
            "all (?))",
            kPath);
  DcConnection* connection = static_cast<DcConnection*>(const_cast<void*>(object));
  connection->cancel(this);
  connection->unref();
}
