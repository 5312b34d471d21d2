// Writer: the reply side of a session's client connection.
//
// Every reply to the client and every message pushed to it is written here
// as one request of the request stream (rpcstream.h): a header whose
// reference is the client's request number (pushed messages: the version
// word) and whose request number is the reply code, then the fields below,
// then a flush that completes the length and sends the reply whole. The
// layout follows the client protocol version (only ever lowered from 740)
// that the client announced in its ready word.
//
// Fields (binary: 4-byte integers in the receiver's order; text: decimal):
//   error field    int32, 0 for success
//   success flag   int32, 1 for success, 0 otherwise (older clients)
//   id array       count, then one unsigned id each (rpcstuff.h)
//   string         characters and a NUL
//   record text    a string, or with compression on the raw LZW code (12
//                  bits, lzw.h) of the text with its NUL, without a length
//   document list  an FtDocList in its wire form (doclist.h): count, then
//                  per document id, weight, position count and positions
//
// Pushed messages (code 25) are written only after the ready word
// (messages on); before it they are dropped. sendReorganization ends the
// process (exit 6) after writing.
//
// Ownership: a counted object (WriterPtr) shared by the session process and
// its reader; it owns its stream (made on the client descriptor, which stays
// the caller's). Write errors only set the stream's state (ok()).
#ifndef ZR_SERVER_KVSERVER_WRITER_H
#define ZR_SERVER_KVSERVER_WRITER_H

#include <cstdint>
#include <vector>

#include "common/Dispatch/rpcwriter.h"
#include "common/kestova/objid.h"
#include "common/kestova/zrdcheader.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class FtDocList;
class OidMap;

// Client protocol versions at which layouts change.
enum : int32_t {
  kVersionNewest = 740,
  kVersionFlag = 702,       // success flag from here
  kVersionTextErr = 703,    // GETTEXT error field from here
  kVersionErrField = 705,   // error field from here
  kVersionMsgErr = 713,     // error field in pushed messages from here
  kVersionDocHeader = 720,  // GETTEXT with document header from here
};

// Bit 30 of a ready word and of a pushed message's version word.
const uint32_t kCompressionBit = 0x40000000u;

class Writer : public RpcWriter, public RefCounted {
 public:
  // Negotiates the encoding with the client (binary wanted), then makes the
  // descriptor non-blocking.
  explicit Writer(int fd);
  ~Writer() override;

  bool ok() const;
  void flush();

  int32_t version() const { return version_; }
  bool compression() const { return compression_; }
  bool messages() const { return messages_; }
  // Lowers the version (never raises it).
  void lowerVersion(int32_t v) {
    if (v < version_) version_ = v;
  }
  void setCompression(bool on) { compression_ = on; }
  void setMessages(bool on) { messages_ = on; }

  void sendMessage_empty();
  void sendMessage(const RString& text);
  void sendReorganization();
  // The same notice without ending the process (the caller ends it).
  void sendReorganizationNotice();
  void sendCommandReply(uint32_t ref, const RString& text);
  // count records of four words: three ids local to server (mapped with
  // map.toLocal; an id of 0 stays 0) and a value sent unchanged.
  void sendLinks(uint32_t ref, int32_t code, uint32_t server, int32_t count,
                 const uint32_t* records, OidMap& map);
  void sendOids(uint32_t ref, int32_t code, const ObjIdArray& ids);
  void sendHdrErrOids(uint32_t ref, int32_t err, int32_t code, const ObjIdArray& ids);
  void sendHdrBoolOids(uint32_t ref, int32_t code, bool flag, const ObjIdArray& ids);
  void sendHdrFlagOids(uint32_t ref, int32_t code, int32_t err, const ObjIdArray& ids);
  void sendGetDocByAnchor(uint32_t ref, int32_t err, uint32_t id);
  void sendGetObject(uint32_t ref, int32_t err, const RString& record);
  void sendHdrErrString(uint32_t ref, int32_t code, int32_t err, const RString& text);
  void sendGetAndLock(uint32_t ref, int32_t err, const RString& record);
  void sendLockVersion(uint32_t ref, int32_t err, const RString& record);
  // offsets: one per id.
  void sendObjectByIdQuery(uint32_t ref, int32_t err, const ObjIdArray& ids, const int32_t* offsets,
                           const RString& records);
  void sendHdrErrObjects(uint32_t ref, int32_t code, int32_t err, const ObjIdArray& ids,
                         const int32_t* offsets, const RString& records);
  // lengths: one per id (a fatal assertion otherwise).
  void sendGetObjectStats(uint32_t ref, int32_t err, const ObjIdArray& ids,
                          const std::vector<int32_t>& lengths, const RString& records);
  void sendGetTextErr(uint32_t ref, int32_t err, const ZRDcHeader& header, const RString& text);
  void sendHdrErr(uint32_t ref, int32_t code, int32_t err);
  void sendHdrErrId(uint32_t ref, int32_t code, int32_t err, uint32_t id);
  void sendHdrErrId2(uint32_t ref, int32_t code, int32_t err, uint32_t id, uint32_t id2);
  void sendHdrErrRecords(uint32_t ref, int32_t code, int32_t err, int32_t count,
                         const int32_t* values, const RString& records);
  void sendHdrErrIntsText(uint32_t ref, int32_t code, int32_t err, int32_t count,
                          const int32_t* values, const RString& records);
  void sendIdentify(uint32_t ref, const RString& text);
  // The error field, then the list (also when err is not 0).
  void sendDocList(uint32_t ref, int32_t code, int32_t err, const FtDocList& list);
  // data: length bytes (a NUL after them is sent compressed only).
  void sendData(uint32_t ref, int32_t code, int32_t err, const char* data, int32_t length);

 private:
  rpcstream& s_() { return *stream(); }
  void header_(uint32_t ref, int32_t code);
  void pushHeader_();
  void errOrFlag_(int32_t err);
  void recordText_(const RString& text);
  void objects_(const ObjIdArray& ids, const int32_t* offsets, const RString& records);
  void raw_(const char* p, int32_t n);

  int32_t version_;
  bool compression_;
  bool messages_;
};
typedef SmartPtr<Writer> WriterPtr;

// The LZW code (12 bits) of n bytes at p: a new[] buffer (caller deletes)
// and its length in outLength; null when the coder fails.
char* compressForClient(const char* p, int32_t n, int32_t& outLength);

#endif
