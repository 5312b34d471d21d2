// Plain content retrieval: the body of a stored document as a content that
// reads straight from the document cache server, never through the session.
//
// get_plain asks the stub for the cache server's passive address ("dcstat"),
// makes a blocking data connection to it, has the session send the whole
// document there (KvStub::pipeWholeDocumentRef with the connection's own
// address as the cache server saw it, the record's "ObjectID=" id, 0 when
// the line is missing, and reference number 1), taking whatever the cache
// server writes meanwhile (it may write the whole document before it
// answers the session; those bytes are kept in memory and come first),
// then reads the data header
// in reads of kPlainHeaderChunk bytes. The bytes after the header are given
// back to the reader, so the content starts at the first data byte; a header
// size of 1 or more is the content's length, otherwise the content ends when
// the cache server closes. Bytes that do not form a header are all given
// back (every byte read so far) and delivered as a content without a length.
//
// Results: API reason 5 without a passive address; 6 quoting the
// connection's error text; the interface error of a failed pipe request; 8
// quoting "read error", "eof" or "header size exceeded" (more than
// kPlainMaxHeader bytes read without a complete header). content is set only
// on success; it then owns the reader, which owns the connection, and
// releasing it closes the connection. Blocks; no state is kept.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_GETPLAIN_H
#define ZR_API_CPLUSPLUS_PRIVATE_GETPLAIN_H

#include <cstdint>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

const int32_t kPlainHeaderChunk = 256;
const int32_t kPlainMaxHeader = 16384;

ErrorPrivate get_plain(KvStub& stub, const RString& record, ContentImplPtr& content);

#endif
