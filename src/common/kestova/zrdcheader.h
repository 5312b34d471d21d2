// ZRDcHeader: the header that opens every stream of document data.
//
// On the wire, as write() puts it: ASCII lines in this order, each ended by
// one line feed (0x0A, no CR), numbers in plain signed decimal:
//   KVHDR
//   ver=<version>            always
//   type=<type>              always
//   sz=<size>                only when size > 0
//   ref=<refno>              only when refno >= 0
//   Z=<compression>          always
//   yourtcp=<a.b.c.d>,<port> only when yourTCP is set (address or port not 0)
//   mytcp=<a.b.c.d>,<port>   only when myTCP is set
//   begoff=<n> and endoff=<n>  both, when either offset is >= 0
//   NUL                      one 0x00 byte; the document data follows it
// A header with all defaults is 24 bytes. A header whose end offset is set
// but whose begin offset is not (possible when it came from a peer) is
// written with begoff=0: the range starts at the beginning.
//
// Defaults: type 7, compression 0, version 1, size -1, refno -1, offsets -1,
// endpoints empty (-1 and empty mean "not given").
//
// Reading: a character-driven state machine fed whatever bytes have arrived;
// it takes exactly the header's bytes and never looks ahead, so a caller
// passes each block to add(p, n) until complete() or !good(), and gives the
// bytes after the last one taken back to its stream. The magic word is
// matched in any case and may follow blanks; tags are letters, compared in
// any case; fields may come in any order, the last of a tag wins; unknown
// tags and bad endpoints are skipped. "type", "Z" and "ver" are accepted but
// not stored. A peer's header is bounded: more than kMaxSize (1024) bytes,
// NUL included, or any byte its state does not allow (for instance bytes of
// 0x80 and above) makes the header fail (good() false) and nothing further
// is taken; the fields stored before stay. The reader's memory is bounded
// by the same limit. With verbose_flag set, failures and skipped fields are
// traced on standard error.
//
// Copies (copy constructor, assignment) take the fields, the state and the
// byte count, never the partial tag and value of a header being read: copy
// only fresh or finished headers.
//
// Programming errors (fatal assertions): the setters and write() on a header
// that is not complete; the one-byte add() on a finished header.
// No shared state but the compiled endpoint expression; no threads.
#ifndef ZR_COMMON_KESTOVA_ZRDCHEADER_H
#define ZR_COMMON_KESTOVA_ZRDCHEADER_H

#include <cstdint>

#include "common/utils/buffer.h"
#include "common/utils/socket.h"

class ZRDcHeader {
 public:
  // Reader states; TERM means complete, MYOWNERROR failed.
  enum State {
    INIT = 0,
    WSPRE,
    K,
    V,
    H,
    D,
    R,
    WSAFT,
    CRB,
    LFB,
    WS0,
    TAG,
    WS1,
    EQ,
    WS2,
    VAL,
    WS3,
    CR,
    LF,
    TERM,
    MYOWNERROR
  };
  static constexpr int32_t kMaxSize = 1024;

  // A header with the defaults, made for reading (state INIT).
  ZRDcHeader();
  // A header with the defaults that is already complete, to be filled by
  // the setters and written. The argument is not used.
  explicit ZRDcHeader(int32_t);
  ZRDcHeader(const ZRDcHeader& o);
  ZRDcHeader& operator=(const ZRDcHeader& o);

  // REQUIRES (each setter): complete().
  void size(int32_t v);
  void refno(int32_t v);
  void yourTCP(const INETAddress& a);
  void myTCP(const INETAddress& a);
  void begOffset(int32_t v);
  void endOffset(int32_t v);

  int32_t type() const { return type_; }
  int32_t compression() const { return compression_; }
  int32_t version() const { return version_; }
  int32_t size() const { return size_; }
  int32_t refno() const { return refno_; }
  const INETAddress& yourTCP() const { return yourTCP_; }
  const INETAddress& myTCP() const { return myTCP_; }
  int32_t begOffset() const { return begOffset_; }
  int32_t endOffset() const { return endOffset_; }

  bool complete() const { return state_ == TERM; }
  bool good() const { return state_ != MYOWNERROR; }
  int32_t state() const { return state_; }

  // Appends the header text to out; returns out. REQUIRES: complete().
  OBuffer& write(OBuffer& out) const;

  // Feeds up to n bytes; returns how many were taken: up to and including
  // the NUL that completes the header, or the bytes before the one that made
  // it fail. Takes nothing when n <= 0 or the header is finished.
  int32_t add(const char* p, int32_t n);
  // One step of the reader; false exactly when the header has failed after
  // this byte. REQUIRES: neither complete nor failed.
  bool add(char c);

 private:
  void step_(char c);
  void fail_(char c);
  void startTag_(char c);
  // Stores the field whose tag and value have been read, then empties both.
  void set_();
  // Reads "<dotted address>,<port>"; false when it does not match or both
  // address and port are 0.
  bool is_tcp_(const char* text, INETAddress& out) const;

  int32_t type_, compression_, version_, size_, refno_;
  INETAddress yourTCP_, myTCP_;
  int32_t begOffset_, endOffset_;
  int32_t state_;
  int32_t count_;  // bytes stepped so far, a failing one included
  OBuffer tag_;
  OBuffer value_;
};

#endif
