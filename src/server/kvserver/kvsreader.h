// KVSReader: the session of one client inside a session process.
//
// It is the request reader of the client connection (an RpcReader with 98
// message slots over the Writer's stream): decoders turn each request into a
// KvsRequest and append it to the queue, except SETVERBOSE (13), READY (25)
// and BREAK (42), which act at once, also while an executor waits in a
// nested event-loop round. Codes without a decoder (64, 68, 69, 90, 91,
// 93-97), negative codes and codes from 98 on are skipped by their length
// without a reply. run() carries the queued requests out one at a time, in
// arrival order, through the executors (KVSReader::r_*), each answering
// through the Writer under the request's client request number.
//
// Run loop: rounds of the event loop wait at most the idle time remaining
// (43200 s, reset when a request is taken); the session ends when that time
// has run out without a request, or after the queue is drained once the
// client has gone (connectionClosed). A round that ends early with nothing
// ready (a timer, an interrupted wait) keeps the session going. Before each
// request a lost database connection (state 7) is made again once; failing
// that, or with a file "NORESTART" in the current directory, the process
// ends with exit code 6 after its log lines. New largest request times go to
// the log as "MAXE ", "MAXU " and "MAXS " lines.
//
// Ownership: holds counted references to the Writer, the database stub,
// the full-text stub and (when given) the document cache stub; owns the
// queue and its requests, the object-id map, the configuration access and
// store. The Writer's stream must outlive the reader. Missing stubs are
// fatal assertions.
#ifndef ZR_SERVER_KVSERVER_KVSREADER_H
#define ZR_SERVER_KVSERVER_KVSREADER_H

#include <cstdint>

#include "common/Dispatch/rpcreader.h"
#include "common/doccache/stub/dcstub.h"
#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/fulltext/stub/ftstub.h"
#include "common/kestova/objid.h"
#include "common/server/cpustopwatch.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"
#include "server/kvserver/configurationstore.h"
#include "server/kvserver/kvdbstub.h"
#include "server/kvserver/kvsmessages.h"
#include "server/kvserver/oidmap.h"
#include "server/kvserver/writer.h"

class KVSReader;
class KvsRequest;
class ZRXConfigurationFileManager;

// Runs one executor (a KVSReader member) on a request.
typedef void (*KvsExecutor)(KVSReader& reader, KvsRequest* request);

// One decoded client request (fields as the decoders fill them).
class KvsRequest : public IntrusiveListNode {
 public:
  KvsRequest(uint32_t ref, int32_t requestCode);
  ~KvsRequest() override;

  uint32_t clientRequestNumber;
  int32_t code;
  KvsExecutor executor;
  bool broken;
  GlobalOid object;
  GlobalOid object2;
  uint32_t number1;
  uint32_t number2;
  uint32_t number3;
  GlobalOidList ids;
  GlobalOidList ids2;
  ObjIdArray localIds;
  RString text1;
  RString text2;
  RString text3;
  int32_t port;
  int32_t refNo;
  bool flag;
  bool idsKnown;
  uint32_t rangeType;
  int32_t rangeBegin;
  int32_t rangeEnd;
  uint32_t selection;
};

class KVSReader : public RpcReader {
 public:
  static const int kMessageSlots = 98;
  static const int32_t kIdleSeconds = 43200;

  // stream: the Writer's stream on the client connection.
  KVSReader(rpcstream* stream, Writer* writer, KVDBStub* dbStub, FtStub* ftStub, DcStub* dcStub,
            int32_t remoteServerLimit, const RString& clientAddress, ZRXConfigurationFileManager* manager);
  ~KVSReader() override;

  void run();
  void connectionClosed(int fd) override;
  RString statusText() const;

  // The idle time of a fresh session (seconds); tests shorten it.
  static void setIdleTimeout(int32_t seconds);
  static int32_t idleTimeout();

  Writer* writer() const { return writer_.ptr(); }
  KVDBStub* dbStub() const { return dbStub_.ptr(); }
  FtStub* ftStub() const { return ftStub_.ptr(); }
  OidMap& oidMap() { return *oidMap_; }
  ConfigurationStore& configurationStore() { return *store_; }
  IntrusiveList& queue() { return *queue_; }
  bool breakFlag() const { return breakFlag_; }
  bool running() const { return running_; }
  bool busy() const { return busy_; }
  bool dbFailedAtStart() const { return dbFailedAtStart_; }
  const CpuStopwatch& requestStopwatch() const { return requestWatch_; }

  // Appends a decoded request to the back of the queue.
  void enqueue(KvsRequest* request);
  // Sets the client ids of a request into global ids; false when one is
  // unknown (then g is (0, 0)).
  bool mapId(uint32_t localId, GlobalOid& g);

  // Executors run at once.
  void r_Ready(uint32_t readyWord);
  void r_SetVerbose(int32_t level);
  void r_Break();
  // The placeholder of every executor not built yet: its tag's event line
  // and error 37 under the request's code.
  void r_NotImplemented(KvsRequest* request);

  // The queued executors (placeholders until their issues build them).
  // call_<executor> runs it for the queue (KvsExecutor).
#define KVS_DECLARE_EXECUTOR(code, NAME, executor, tag, layout) \
  void executor(KvsRequest* request);                          \
  static void call_##executor(KVSReader& reader, KvsRequest* request);
  KVS_QUEUED_MESSAGES(KVS_DECLARE_EXECUTOR)
  KVS_OLD_MESSAGES(KVS_DECLARE_EXECUTOR)
#undef KVS_DECLARE_EXECUTOR

  // The identity of the last identification (re-identification).
  RString userName;
  RString password;
  RString clientInfo;
  RString hostText;
  int32_t identifyFlag;
  ObjIdArray lockList;
  bool systemUser;
  bool anonymous;

 private:
  void fillTable_();
  void reconnect_();
  void reportMaxima_();

  WriterPtr writer_;
  KVDBStubPtr dbStub_;
  FtStubPtr ftStub_;
  SmartPtr<DcStub> dcStub_;
  bool running_;
  bool ended_;  // READY of a too old client: the session is over
  IntrusiveList* queue_;
  bool breakFlag_;
  long idleSec_;
  long idleUsec_;
  bool busy_;
  bool dbFailedAtStart_;
  ZRXConfigurationAccess* access_;
  ConfigurationStore* store_;
  int32_t remoteServerLimit_;
  OidMap* oidMap_;
  CpuStopwatch requestWatch_;
  CpuStopwatch remoteWatch_;
  RString clientAddress_;
};

// The event tag an executor writes for a message code ("" when none).
const char* kvsTagOf(int32_t code, int32_t version);

#endif
