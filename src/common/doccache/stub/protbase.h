// ProtocolBase: the document cache protocol of one version, over a medium.
//
// One virtual write and one or more virtual read operations per message
// (requests from the client to the cache server, replies back; the two code
// spaces are separate). The base knows INIT, OK, ERROR and IAMHERE; every
// other operation answers DcError 3 ("Wrong version") and touches nothing:
// no begin, no write, no read. Protocol8 to Protocol19 (protversions.h)
// override the operations of the messages that their version knows. Both
// halves live here: the client writes requests and reads replies, the
// cache server (and its stand-in) reads requests and writes replies.
//
// Write operations take the ProtocolArgs first (the exchange's reference;
// the request number is set to the message code), begin a request on the
// medium, write the fields in wire order, flush, and answer code 0 (20,
// "Could not write to socket", when the connection had already closed).
// Read operations read the fields of the medium's current incoming request
// in the same order; they never look at its reference or number (the owner
// has dispatched on them). A read answers code 0, or code 5 ("Bad
// request") when a field is missing or malformed: the request ends early, a
// string is longer than its reader's buffer (refused, never cut; the sizes
// include the NUL), or a data block's count is negative or above the bytes
// left in the request (refused before anything is allocated). Fields read
// before the bad one are filled; the later ones keep their values.
//
// Field wire forms (through the medium's primitives):
//   boolean       a number 0 or 1; read: not 0 is true
//   data block    count (int), then exactly that many bytes; count 0: no
//                 bytes, read as a nil DataPtr or an empty string
//   DcError       its full value (1024 + code): "Wrong version" is 1027;
//                 read through dcErrorFromPeer (another class: code 51)
//   LRN           number (unsigned), second number (int)
//   QuentaPath    file name (string, read into 1024 bytes), offset (int),
//                 length (int), validity (boolean); read: built from the
//                 four values (a negative offset or length is not valid)
//   CacheKey      its text as a string (read into 256 bytes)
//   document type int; read: below 0 or above 26 becomes 24
//   INETAddress   data block of the dotted text (no NUL), then the port
//   ZRRangeSpec   type, begin, end (ints)
//   ZRDcHeader    data block of the header text as ZRDcHeader::write gives
//                 it; read: the block is fed to a fresh header's parser
//
// Handshake: the server sends IAMHERE (reference 0, reply 2, its version);
// the client builds the class of that version with protocol() and sends
// INIT, the string "ver 19\n". readINIT matches "ver", blanks or TABs,
// digits and a line feed anywhere in the text (version -1 when it does not
// match).
//
// Ownership: a protocol object holds one reference to its medium; the
// caller owns the object and deletes it through the virtual destructor.
// Trace lines go to standard error while verbose_flag is set. Programming
// errors are fatal assertions (source path
// "src/common/doccache/stub/protbase").
#ifndef ZR_COMMON_DOCCACHE_STUB_PROTBASE_H
#define ZR_COMMON_DOCCACHE_STUB_PROTBASE_H

#include <cstdint>

#include "common/doccache/common/cachekey.h"
#include "common/doccache/common/storedpath.h"
#include "common/doccache/stub/protmedium.h"
#include "common/errorhandler/dcerror.h"
#include "common/kestova/object.h"
#include "common/kestova/zrdcheader.h"
#include "common/utils/data.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"
#include "common/utils/zrrangespec.h"

class ProtocolBase {
 public:
  // Request codes (client to server).
  enum RequestCode : int32_t {
    kINIT = 0,
    kREMOVE = 1,
    kMAKELINK = 2,
    kPUT = 3,
    kGET = 4,
    kGETQN = 5,
    kSEND = 6,
    kSENDQN = 7,
    kRECEIVE = 8,
    kGETSTAT = 11,
    kGETGOPHER = 13,
    kSENDGOPHER = 14,
    kINCORPORATE = 15,
    kGETWWW = 16,
    kSENDWWW = 17,
    kISCACHED = 18,
    kGETREMOTEKV = 19,
    kISSTOREDKV = 20,
    kISSTOREDQN = 21,
    kSENDREMOTEKV = 22,
    kGETREMOTE = 23,
    kSENDREMOTE = 24,
    kSETWRITELOCK = 25,
    kRELEASEWRITELOCK = 26,
    kFLUSH = 27,
    kINSERTCACHE = 28,
    kSETVERBOSE = 29,
    kGETCGI = 30,
    kSENDCGI = 31,
    kFREEZELOCAL = 32,
    kTHAWLOCAL = 33,
    kWHAT = 34,
    kPROXY = 35,
    kDUPLICATE = 36
  };
  // Reply codes (server to client).
  enum ReplyCode : int32_t {
    kOK = 0,
    kERROR = 1,
    kIAMHERE = 2,
    kTHELRN = 3,
    kDATA = 4,
    kBOOLINT = 5,
    kBOOL = 6,
    kINT = 7,
    kLONG = 8,
    kADDRESS = 9,
    kCHUNK = 10
  };
  // Reader buffers, NUL included.
  static constexpr int32_t kInitBuffer = 256;
  static constexpr int32_t kCacheKeyBuffer = 256;
  static constexpr int32_t kFileNameBuffer = 1024;

  // The base protocol over a medium. REQUIRES: medium not nil.
  explicit ProtocolBase(const ProtocolMediumPtr& medium);
  virtual ~ProtocolBase();
  ProtocolBase(const ProtocolBase&) = delete;
  ProtocolBase& operator=(const ProtocolBase&) = delete;

  // A new object of the class of min(version, 19) over the medium: 8 to 19
  // give Protocol8 to Protocol19, anything else the base.
  static ProtocolBase* protocol(const ProtocolMediumPtr& medium, int32_t version);
  static int32_t maxVersion() { return 19; }

  // 1 for the base, N for the class of version N.
  virtual int32_t version() const;

  // Requests.
  virtual DcError writeINIT(ProtocolArgs a);
  virtual DcError readINIT(int32_t& version);
  virtual DcError writeREMOVE(ProtocolArgs a, const LRN& doc);
  virtual DcError readREMOVE(LRN& doc);
  virtual DcError writeMAKELINK(ProtocolArgs a, const RString& path);
  virtual DcError readMAKELINK(RString& path);
  // The content comes first here; the wire carries the document type first.
  virtual DcError writePUT(ProtocolArgs a, const RString& content, int32_t docType);
  virtual DcError readPUT(DataPtr& content, int32_t& docType);
  virtual DcError readPUT(RString& content, int32_t& docType);
  virtual DcError writeGET(ProtocolArgs a, const LRN& doc, const ZRRangeSpec& range);
  virtual DcError readGET(LRN& doc, ZRRangeSpec& range);
  virtual DcError writeGETQN(ProtocolArgs a, const QuentaPath& path, const ZRRangeSpec& range);
  virtual DcError readGETQN(QuentaPath& path, ZRRangeSpec& range);
  virtual DcError writeSEND(ProtocolArgs a, const RString& host, int32_t port, const LRN& doc,
                            const ZRRangeSpec& range, int32_t refno);
  virtual DcError readSEND(RString& host, int32_t& port, LRN& doc, ZRRangeSpec& range,
                           int32_t& refno);
  virtual DcError writeSENDQN(ProtocolArgs a, const RString& host, int32_t port,
                              const QuentaPath& path, const ZRRangeSpec& range, int32_t refno);
  virtual DcError readSENDQN(RString& host, int32_t& port, QuentaPath& path, ZRRangeSpec& range,
                             int32_t& refno);
  virtual DcError writeRECEIVE(ProtocolArgs a, const RString& host, int32_t port, int32_t docType);
  virtual DcError readRECEIVE(RString& host, int32_t& port, int32_t& docType);
  virtual DcError writeGETSTAT(ProtocolArgs a);
  virtual DcError readGETSTAT();
  virtual DcError writeINCORPORATE(ProtocolArgs a, const RString& path, int32_t docType);
  virtual DcError readINCORPORATE(RString& path, int32_t& docType);
  virtual DcError writeGETGOPHER(ProtocolArgs a, const RString& host, int32_t port,
                                 int32_t gopherType, const RString& selector, bool flag,
                                 const RString& extra);
  virtual DcError readGETGOPHER(RString& host, int32_t& port, int32_t& gopherType,
                                RString& selector, bool& flag, RString& extra);
  virtual DcError writeSENDGOPHER(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                  const RString& host, int32_t port, int32_t gopherType,
                                  const RString& selector, bool flag, const RString& extra,
                                  int32_t refno);
  virtual DcError readSENDGOPHER(RString& clientHost, int32_t& clientPort, RString& host,
                                 int32_t& port, int32_t& gopherType, RString& selector, bool& flag,
                                 RString& extra, int32_t& refno);
  virtual DcError writeGETWWW(ProtocolArgs a, const RString& host, int32_t port,
                              const RString& path);
  virtual DcError readGETWWW(RString& host, int32_t& port, RString& path);
  virtual DcError writeSENDWWW(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                               const RString& host, int32_t port, const RString& path,
                               int32_t refno);
  virtual DcError readSENDWWW(RString& clientHost, int32_t& clientPort, RString& host,
                              int32_t& port, RString& path, int32_t& refno);
  virtual DcError writeISCACHED(ProtocolArgs a, const CacheKey& key, int32_t first);
  virtual DcError readISCACHED(CacheKey& key, int32_t& first);
  virtual DcError writeINSERTCACHE(ProtocolArgs a, const RString& content, int32_t docType,
                                   const CacheKey& key, int32_t first);
  virtual DcError readINSERTCACHE(DataPtr& content, int32_t& docType, CacheKey& key,
                                  int32_t& first);
  virtual DcError writeGETREMOTEKV(ProtocolArgs a, const CacheKey& key, int32_t first,
                                   int32_t second);
  virtual DcError readGETREMOTEKV(CacheKey& key, int32_t& first, int32_t& second);
  virtual DcError writeISSTOREDKV(ProtocolArgs a, const LRN& doc);
  virtual DcError readISSTOREDKV(LRN& doc);
  virtual DcError writeISSTOREDQN(ProtocolArgs a, const QuentaPath& path);
  virtual DcError readISSTOREDQN(QuentaPath& path);
  virtual DcError writeSENDREMOTEKV(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                    const CacheKey& key, int32_t first, int32_t second,
                                    int32_t refno);
  virtual DcError readSENDREMOTEKV(RString& clientHost, int32_t& clientPort, CacheKey& key,
                                   int32_t& first, int32_t& second, int32_t& refno);
  virtual DcError writeGETREMOTE(ProtocolArgs a, const Object& object, const RString& additional);
  virtual DcError readGETREMOTE(Object& object, RString& additional);
  virtual DcError writeSENDREMOTE(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                  const Object& object, const RString& additional, int32_t refno);
  virtual DcError readSENDREMOTE(RString& clientHost, int32_t& clientPort, Object& object,
                                 RString& additional, int32_t& refno);
  virtual DcError writeGETCGI(ProtocolArgs a, const Object& object, const RString& additional);
  virtual DcError readGETCGI(Object& object, RString& additional);
  virtual DcError writeSENDCGI(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                               const Object& object, const RString& additional, int32_t refno);
  virtual DcError readSENDCGI(RString& clientHost, int32_t& clientPort, Object& object,
                              RString& additional, int32_t& refno);
  virtual DcError writeSETWRITELOCK(ProtocolArgs a);
  virtual DcError readSETWRITELOCK();
  virtual DcError writeRELEASEWRITELOCK(ProtocolArgs a);
  virtual DcError readRELEASEWRITELOCK();
  virtual DcError writeFLUSH(ProtocolArgs a);
  virtual DcError readFLUSH();
  virtual DcError writeSETVERBOSE(ProtocolArgs a, int32_t level);
  virtual DcError readSETVERBOSE(int32_t& level);
  virtual DcError writeFREEZELOCAL(ProtocolArgs a);
  virtual DcError readFREEZELOCAL();
  virtual DcError writeTHAWLOCAL(ProtocolArgs a);
  virtual DcError readTHAWLOCAL();
  virtual DcError writeWHAT(ProtocolArgs a);
  virtual DcError readWHAT();
  virtual DcError writePROXY(ProtocolArgs a, const INETAddress& first, const INETAddress& second,
                             int32_t number);
  virtual DcError readPROXY(INETAddress& first, INETAddress& second, int32_t& number);
  virtual DcError writeDUPLICATE(ProtocolArgs a, const LRN& doc);
  virtual DcError readDUPLICATE(LRN& doc);

  // Replies.
  virtual DcError writeOK(ProtocolArgs a);
  virtual DcError writeERROR(ProtocolArgs a, const DcError& error);
  virtual DcError readERROR(DcError& error);
  // Reference 0, reply 2.
  virtual DcError writeIAMHERE(int32_t version);
  virtual DcError readIAMHERE(int32_t& version);
  virtual DcError writeTHELRN(ProtocolArgs a, const LRN& doc, const RString& checksum);
  virtual DcError readTHELRN(LRN& doc, RString& checksum);
  virtual DcError writeDATA(ProtocolArgs a, const char* bytes, int32_t count);
  virtual DcError readDATA(DataPtr& content);
  virtual DcError readDATA(RString& content);
  virtual DcError writeBOOLINT(ProtocolArgs a, bool flag, const RString& text, int32_t number);
  virtual DcError readBOOLINT(bool& flag, RString& text, int32_t& number);
  virtual DcError writeBOOL(ProtocolArgs a, bool flag);
  virtual DcError readBOOL(bool& flag);
  virtual DcError writeINT(ProtocolArgs a, int32_t number);
  virtual DcError readINT(int32_t& number);
  virtual DcError writeLONG(ProtocolArgs a, int32_t number);
  virtual DcError readLONG(int32_t& number);
  virtual DcError writeADDRESS(ProtocolArgs a, const INETAddress& address);
  virtual DcError readADDRESS(INETAddress& address);
  // data may be nil from version 18 on (count 0).
  virtual DcError writeCHUNK(ProtocolArgs a, const ZRDcHeader& header, const DataPtr& data);
  virtual DcError readCHUNK(ZRDcHeader& header, DataPtr& content);
  virtual DcError readCHUNK(ZRDcHeader& header, RString& content);

  const ProtocolMediumPtr& medium() const { return medium_; }

  // The value a reader makes of a peer's gopher type: 48-52, 54-57 and 1000
  // stay, anything else becomes 1000.
  static int32_t gopherTypeFromPeer(int32_t v);
  // The value a reader makes of a peer's document type: 0-26 stay,
  // anything else becomes 24.
  static int32_t docTypeFromPeer(int32_t v);

 protected:
  // Starts a message: sets the code and begins the request.
  void begin_(ProtocolArgs& a, int32_t code);
  // Ends a message: flushes; code 0, or 20 when the connection refused it.
  DcError end_();
  static DcError ok_() { return DcError(DcErrorBase::kNoError); }
  static DcError bad_() { return DcError(DcErrorBase::kBadRequest); }
  static DcError wrongVersion_() { return DcError(DcErrorBase::kWrongVersion); }

  // Field writers and readers; each reader answers false (and the message
  // code 5) when its field is missing or malformed.
  void writeData_(const char* bytes, int32_t count);
  bool readData_(DataPtr& out);
  bool readData_(RString& out);
  void writeDcError_(const DcError& e);
  bool readDcError_(DcError& e);
  void writeDcHeader_(const ZRDcHeader& h);
  bool readDcHeader_(ZRDcHeader& h);
  void writeLRN_(const LRN& l);
  bool readLRN_(LRN& l);
  void writeQuentaPath_(const QuentaPath& p);
  bool readQuentaPath_(QuentaPath& p);
  void writeCacheKey_(const CacheKey& k);
  bool readCacheKey_(CacheKey& k);
  void writeDocType_(int32_t t);
  bool readDocType_(int32_t& t);
  void writeAddress_(const INETAddress& a);
  bool readAddress_(INETAddress& a);
  void writeRange_(const ZRRangeSpec& r);
  bool readRange_(ZRRangeSpec& r);
  // Plain fields.
  void writeInt_(int32_t v) { medium_->write(v); }
  bool readInt_(int32_t& v) { return medium_->read(v); }
  void writeBool_(bool v) { medium_->write(v); }
  bool readBool_(bool& v) { return medium_->read(v); }
  void writeString_(const RString& s) { medium_->write(s.chars()); }
  // A string into a buffer of size bytes (NUL included), then into out.
  bool readString_(RString& out, int32_t size);
  bool readGopherType_(int32_t& v);

 private:
  ProtocolMediumPtr medium_;
};

#endif
