// DcConnectionFactory: makes data connections (DcConnection) to an internet
// address, through the process's connection factories (TIOINETFactories:
// direct, SOCKS4 or refused by rule), and negotiates them.
//
// make(address, nullptr) is blocking: the connection returned is NEGOTIATED
// or in MYOWNERROR (kind 1 when no TCP connection could be made, 2 or 3 when
// the negotiation failed); nothing stays pending. make(address, user) is
// event driven: it returns null and calls user->dcConnectionMade exactly once
// from the event loop with the finished connection (negotiated or failed),
// unless the user cancels first; only a connect that fails at once is
// answered by make itself (kind 1, the user is never called). A user has at
// most one request pending.
//
// Ownership: the factory owns the TIOSourceActive_INET of each request still
// connecting and the DcConnection of each request negotiating (counted
// references); a connection is handed over inside a DcConnectionPtr. Users
// are raw pointers: a user cancels its pending request before it goes away.
// One factory (instance()) serves the process and is never destroyed; a
// factory destroyed with requests pending is a fatal assertion, as are
// callbacks for sources or connections it does not hold and cancelling a
// user without a pending request.
#ifndef ZR_COMMON_DOCCACHE_COMMON_DCFACTORY_H
#define ZR_COMMON_DOCCACHE_COMMON_DCFACTORY_H

#include <cstdint>

#include "common/Dispatch/tioinetsrc_a.h"
#include "common/doccache/common/dcconnection.h"
#include "common/doccache/common/rsortedvector.h"
#include "common/utils/socket.h"

class DcConnectionFactory;

// An event-driven caller of the factory.
class DcConnectionFactoryUser {
 public:
  virtual int dcConnectionMade(DcConnectionPtr connection, DcConnectionFactory* factory) = 0;

 protected:
  ~DcConnectionFactoryUser() {}
};

// Pairs of pointers kept in two sorted vectors, one keyed by the first
// pointer (the user), one by the second (the object); keys are unique on
// each side. Pointers are compared as whole unsigned addresses.
class DcTwoWayMap {
 public:
  // False, changing nothing, when either pointer is held already.
  bool insert(const void* user, const void* object);
  // Remove a pair by either side, giving the other; false when absent.
  bool removeByUser(const void* user, const void*& object);
  bool removeByObject(const void* object, const void*& user);
  bool findByUser(const void* user, const void*& object) const;
  bool findByObject(const void* object, const void*& user) const;
  bool empty() const { return first_.count() == 0; }
  int32_t count() const { return first_.count(); }

  struct Pair {
    uintptr_t key = 0;
    uintptr_t value = 0;
    bool operator<(const Pair& o) const { return key < o.key; }
    bool operator==(const Pair& o) const { return key == o.key; }
  };

 private:
  static bool find_(const RSortedVector<Pair>& v, const void* key, const void*& value);
  // Drops the pair user-object from both directions.
  void erase_(const void* user, const void* object);

  RSortedVector<Pair> first_;   // user -> object
  RSortedVector<Pair> second_;  // object -> user
};

class DcConnectionFactory : public DcConnectionUser, public TIOSourceActiveUser_INET {
 public:
  DcConnectionFactory();
  // REQUIRES: no request pending.
  virtual ~DcConnectionFactory();
  DcConnectionFactory(const DcConnectionFactory&) = delete;
  DcConnectionFactory& operator=(const DcConnectionFactory&) = delete;

  // The process-wide factory, made on the first call.
  static DcConnectionFactory* instance();

  // Blocking without a user, event driven with one (see above).
  DcConnectionPtr make(const INETAddress& address, DcConnectionFactoryUser* user);
  // Withdraws the user's pending request; the user is not called.
  void cancel(DcConnectionFactoryUser* user);

  // From a negotiating connection.
  int negotiatedDcConnection(DcConnection* connection) override;
  int errorDcConnection(DcConnection* connection) override;
  // From a connecting source.
  void tioSrcAINETError(TIOSourceActive_INET* source) override;
  void tioSrcAINETReady(TIOSourceActive_INET* source, TransparentIOPtr io,
                        const TIOINETAttributes& attributes) override;

  int32_t connectingCount() const { return connecting_.count(); }
  int32_t negotiatingCount() const { return negotiating_.count(); }

 private:
  DcConnectionPtr make_blocking_(const INETAddress& address);
  DcConnectionPtr make_nonblocking_(const INETAddress& address, DcConnectionFactoryUser* user);
  // Makes the connection, enters it and starts its negotiation.
  void startNegotiation_(DcConnectionFactoryUser* user, const TransparentIOPtr& io,
                         const TIOINETAttributes& attributes);

  DcTwoWayMap connecting_;   // user -> TIOSourceActive_INET (one count held)
  DcTwoWayMap negotiating_;  // user -> DcConnection (one count held)
};

#endif
