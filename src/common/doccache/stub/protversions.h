// Protocol8 to Protocol19: the document cache protocol of one version each.
//
// Each class derives from the class of the version before it (Protocol8
// from ProtocolBase) and overrides the operations of the messages that its
// version adds or changes; everything else it inherits, and an operation no
// class up to it overrides keeps the base's answer, DcError 3 ("Wrong
// version"). No class has data of its own beyond the base's medium. The
// layouts, field by field, are in the comments of protbase.h and of the
// operations below; what each version adds:
//   8   REMOVE MAKELINK PUT GET GETQN SEND SENDQN RECEIVE GETSTAT GETGOPHER
//       SENDGOPHER INCORPORATE GETWWW SENDWWW; THELRN DATA BOOL; a chunk
//       travels as DATA
//   9   ISCACHED GETREMOTEKV ISSTOREDKV ISSTOREDQN SENDREMOTEKV (the two KV
//       requests without their first number); BOOLINT
//   10  GETREMOTEKV and SENDREMOTEKV with the first number; GETREMOTE
//       SENDREMOTE
//   11  INSERTCACHE SETWRITELOCK RELEASEWRITELOCK FLUSH SETVERBOSE; INT
//   12  GETCGI SENDCGI with string texts
//   13  FREEZELOCAL THAWLOCAL; LONG
//   14  GETCGI and SENDCGI with data-block texts
//   15  WHAT     16  PROXY; ADDRESS     17  DUPLICATE
//   18  GET and SEND carry a range; CHUNK (reply 10) with the header block
//   19  THELRN carries the checksum text
// GETQN and SENDQN never carry their range: every version reads it as the
// whole document. Reader buffers for strings (NUL included): 1024 for paths,
// file names and the gopher and web fields; 512 for client hosts (1024 in
// Protocol8's SEND and SENDQN), RECEIVE's host and BOOLINT's text; 4096 for
// the texts of GETREMOTE, SENDREMOTE and the string forms of GETCGI and
// SENDCGI; 256 for cache keys.
//
// Constructors write "ProtocolN::ProtocolN()" while verbose_flag is set,
// after their base's line. Fatal assertion (source path
// "src/common/doccache/stub/prot8"): a chunk with nil data below version 18.
#ifndef ZR_COMMON_DOCCACHE_STUB_PROTVERSIONS_H
#define ZR_COMMON_DOCCACHE_STUB_PROTVERSIONS_H

#include "common/doccache/stub/protbase.h"

class Protocol8 : public ProtocolBase {
 public:
  explicit Protocol8(const ProtocolMediumPtr& medium);
  ~Protocol8() override;
  int32_t version() const override;

  DcError writeREMOVE(ProtocolArgs a, const LRN& doc) override;
  DcError readREMOVE(LRN& doc) override;
  DcError writeMAKELINK(ProtocolArgs a, const RString& path) override;
  DcError readMAKELINK(RString& path) override;
  DcError writePUT(ProtocolArgs a, const RString& content, int32_t docType) override;
  DcError readPUT(DataPtr& content, int32_t& docType) override;
  DcError readPUT(RString& content, int32_t& docType) override;
  DcError writeGET(ProtocolArgs a, const LRN& doc, const ZRRangeSpec& range) override;
  DcError readGET(LRN& doc, ZRRangeSpec& range) override;
  DcError writeGETQN(ProtocolArgs a, const QuentaPath& path, const ZRRangeSpec& range) override;
  DcError readGETQN(QuentaPath& path, ZRRangeSpec& range) override;
  DcError writeSEND(ProtocolArgs a, const RString& host, int32_t port, const LRN& doc,
                    const ZRRangeSpec& range, int32_t refno) override;
  DcError readSEND(RString& host, int32_t& port, LRN& doc, ZRRangeSpec& range,
                   int32_t& refno) override;
  DcError writeSENDQN(ProtocolArgs a, const RString& host, int32_t port, const QuentaPath& path,
                      const ZRRangeSpec& range, int32_t refno) override;
  DcError readSENDQN(RString& host, int32_t& port, QuentaPath& path, ZRRangeSpec& range,
                     int32_t& refno) override;
  DcError writeRECEIVE(ProtocolArgs a, const RString& host, int32_t port, int32_t docType) override;
  DcError readRECEIVE(RString& host, int32_t& port, int32_t& docType) override;
  DcError writeGETSTAT(ProtocolArgs a) override;
  DcError readGETSTAT() override;
  DcError writeINCORPORATE(ProtocolArgs a, const RString& path, int32_t docType) override;
  DcError readINCORPORATE(RString& path, int32_t& docType) override;
  DcError writeGETGOPHER(ProtocolArgs a, const RString& host, int32_t port, int32_t gopherType,
                         const RString& selector, bool flag, const RString& extra) override;
  DcError readGETGOPHER(RString& host, int32_t& port, int32_t& gopherType, RString& selector,
                        bool& flag, RString& extra) override;
  DcError writeSENDGOPHER(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                          const RString& host, int32_t port, int32_t gopherType,
                          const RString& selector, bool flag, const RString& extra,
                          int32_t refno) override;
  DcError readSENDGOPHER(RString& clientHost, int32_t& clientPort, RString& host, int32_t& port,
                         int32_t& gopherType, RString& selector, bool& flag, RString& extra,
                         int32_t& refno) override;
  DcError writeGETWWW(ProtocolArgs a, const RString& host, int32_t port,
                      const RString& path) override;
  DcError readGETWWW(RString& host, int32_t& port, RString& path) override;
  DcError writeSENDWWW(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                       const RString& host, int32_t port, const RString& path,
                       int32_t refno) override;
  DcError readSENDWWW(RString& clientHost, int32_t& clientPort, RString& host, int32_t& port,
                      RString& path, int32_t& refno) override;
  DcError writeTHELRN(ProtocolArgs a, const LRN& doc, const RString& checksum) override;
  DcError readTHELRN(LRN& doc, RString& checksum) override;
  DcError writeDATA(ProtocolArgs a, const char* bytes, int32_t count) override;
  DcError readDATA(DataPtr& content) override;
  DcError readDATA(RString& content) override;
  DcError writeBOOL(ProtocolArgs a, bool flag) override;
  DcError readBOOL(bool& flag) override;
  // Sent as DATA (reply 4) with the data only. REQUIRES: data not nil.
  DcError writeCHUNK(ProtocolArgs a, const ZRDcHeader& header, const DataPtr& data) override;
  // The header is the complete default header; the data as DATA's.
  DcError readCHUNK(ZRDcHeader& header, DataPtr& content) override;
  DcError readCHUNK(ZRDcHeader& header, RString& content) override;
};

class Protocol9 : public Protocol8 {
 public:
  explicit Protocol9(const ProtocolMediumPtr& medium);
  ~Protocol9() override;
  int32_t version() const override;

  DcError writeISCACHED(ProtocolArgs a, const CacheKey& key, int32_t first) override;
  DcError readISCACHED(CacheKey& key, int32_t& first) override;
  // Without the first number (read as -1).
  DcError writeGETREMOTEKV(ProtocolArgs a, const CacheKey& key, int32_t first,
                           int32_t second) override;
  DcError readGETREMOTEKV(CacheKey& key, int32_t& first, int32_t& second) override;
  DcError writeISSTOREDKV(ProtocolArgs a, const LRN& doc) override;
  DcError readISSTOREDKV(LRN& doc) override;
  DcError writeISSTOREDQN(ProtocolArgs a, const QuentaPath& path) override;
  DcError readISSTOREDQN(QuentaPath& path) override;
  DcError writeSENDREMOTEKV(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                            const CacheKey& key, int32_t first, int32_t second,
                            int32_t refno) override;
  DcError readSENDREMOTEKV(RString& clientHost, int32_t& clientPort, CacheKey& key, int32_t& first,
                           int32_t& second, int32_t& refno) override;
  DcError writeBOOLINT(ProtocolArgs a, bool flag, const RString& text, int32_t number) override;
  DcError readBOOLINT(bool& flag, RString& text, int32_t& number) override;
};

class Protocol10 : public Protocol9 {
 public:
  explicit Protocol10(const ProtocolMediumPtr& medium);
  ~Protocol10() override;
  int32_t version() const override;

  // With the first number.
  DcError writeGETREMOTEKV(ProtocolArgs a, const CacheKey& key, int32_t first,
                           int32_t second) override;
  DcError readGETREMOTEKV(CacheKey& key, int32_t& first, int32_t& second) override;
  DcError writeSENDREMOTEKV(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                            const CacheKey& key, int32_t first, int32_t second,
                            int32_t refno) override;
  DcError readSENDREMOTEKV(RString& clientHost, int32_t& clientPort, CacheKey& key, int32_t& first,
                           int32_t& second, int32_t& refno) override;
  DcError writeGETREMOTE(ProtocolArgs a, const Object& object, const RString& additional) override;
  DcError readGETREMOTE(Object& object, RString& additional) override;
  DcError writeSENDREMOTE(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                          const Object& object, const RString& additional, int32_t refno) override;
  DcError readSENDREMOTE(RString& clientHost, int32_t& clientPort, Object& object,
                         RString& additional, int32_t& refno) override;
};

class Protocol11 : public Protocol10 {
 public:
  explicit Protocol11(const ProtocolMediumPtr& medium);
  ~Protocol11() override;
  int32_t version() const override;

  DcError writeINSERTCACHE(ProtocolArgs a, const RString& content, int32_t docType,
                           const CacheKey& key, int32_t first) override;
  DcError readINSERTCACHE(DataPtr& content, int32_t& docType, CacheKey& key,
                          int32_t& first) override;
  DcError writeSETWRITELOCK(ProtocolArgs a) override;
  DcError readSETWRITELOCK() override;
  DcError writeRELEASEWRITELOCK(ProtocolArgs a) override;
  DcError readRELEASEWRITELOCK() override;
  DcError writeFLUSH(ProtocolArgs a) override;
  DcError readFLUSH() override;
  DcError writeSETVERBOSE(ProtocolArgs a, int32_t level) override;
  DcError readSETVERBOSE(int32_t& level) override;
  DcError writeINT(ProtocolArgs a, int32_t number) override;
  DcError readINT(int32_t& number) override;
};

class Protocol12 : public Protocol11 {
 public:
  explicit Protocol12(const ProtocolMediumPtr& medium);
  ~Protocol12() override;
  int32_t version() const override;

  // The texts as strings.
  DcError writeGETCGI(ProtocolArgs a, const Object& object, const RString& additional) override;
  DcError readGETCGI(Object& object, RString& additional) override;
  DcError writeSENDCGI(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                       const Object& object, const RString& additional, int32_t refno) override;
  DcError readSENDCGI(RString& clientHost, int32_t& clientPort, Object& object, RString& additional,
                      int32_t& refno) override;
};

class Protocol13 : public Protocol12 {
 public:
  explicit Protocol13(const ProtocolMediumPtr& medium);
  ~Protocol13() override;
  int32_t version() const override;

  DcError writeFREEZELOCAL(ProtocolArgs a) override;
  DcError readFREEZELOCAL() override;
  DcError writeTHAWLOCAL(ProtocolArgs a) override;
  DcError readTHAWLOCAL() override;
  DcError writeLONG(ProtocolArgs a, int32_t number) override;
  DcError readLONG(int32_t& number) override;
};

class Protocol14 : public Protocol13 {
 public:
  explicit Protocol14(const ProtocolMediumPtr& medium);
  ~Protocol14() override;
  int32_t version() const override;

  // The texts as data blocks.
  DcError writeGETCGI(ProtocolArgs a, const Object& object, const RString& additional) override;
  DcError readGETCGI(Object& object, RString& additional) override;
  DcError writeSENDCGI(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                       const Object& object, const RString& additional, int32_t refno) override;
  DcError readSENDCGI(RString& clientHost, int32_t& clientPort, Object& object, RString& additional,
                      int32_t& refno) override;
};

class Protocol15 : public Protocol14 {
 public:
  explicit Protocol15(const ProtocolMediumPtr& medium);
  ~Protocol15() override;
  int32_t version() const override;

  DcError writeWHAT(ProtocolArgs a) override;
  DcError readWHAT() override;
};

class Protocol16 : public Protocol15 {
 public:
  explicit Protocol16(const ProtocolMediumPtr& medium);
  ~Protocol16() override;
  int32_t version() const override;

  DcError writePROXY(ProtocolArgs a, const INETAddress& first, const INETAddress& second,
                     int32_t number) override;
  DcError readPROXY(INETAddress& first, INETAddress& second, int32_t& number) override;
  DcError writeADDRESS(ProtocolArgs a, const INETAddress& address) override;
  DcError readADDRESS(INETAddress& address) override;
};

class Protocol17 : public Protocol16 {
 public:
  explicit Protocol17(const ProtocolMediumPtr& medium);
  ~Protocol17() override;
  int32_t version() const override;

  DcError writeDUPLICATE(ProtocolArgs a, const LRN& doc) override;
  DcError readDUPLICATE(LRN& doc) override;
};

class Protocol18 : public Protocol17 {
 public:
  explicit Protocol18(const ProtocolMediumPtr& medium);
  ~Protocol18() override;
  int32_t version() const override;

  // GET and SEND with their range.
  DcError writeGET(ProtocolArgs a, const LRN& doc, const ZRRangeSpec& range) override;
  DcError readGET(LRN& doc, ZRRangeSpec& range) override;
  DcError writeSEND(ProtocolArgs a, const RString& host, int32_t port, const LRN& doc,
                    const ZRRangeSpec& range, int32_t refno) override;
  DcError readSEND(RString& host, int32_t& port, LRN& doc, ZRRangeSpec& range,
                   int32_t& refno) override;
  // Reply 10: the header block, then the data (count 0 for nil data).
  DcError writeCHUNK(ProtocolArgs a, const ZRDcHeader& header, const DataPtr& data) override;
  // Code 5, the data left unread, when the header's parser failed.
  DcError readCHUNK(ZRDcHeader& header, DataPtr& content) override;
  DcError readCHUNK(ZRDcHeader& header, RString& content) override;
};

class Protocol19 : public Protocol18 {
 public:
  explicit Protocol19(const ProtocolMediumPtr& medium);
  ~Protocol19() override;
  int32_t version() const override;

  // THELRN with its checksum text.
  DcError writeTHELRN(ProtocolArgs a, const LRN& doc, const RString& checksum) override;
  DcError readTHELRN(LRN& doc, RString& checksum) override;
};

#endif
