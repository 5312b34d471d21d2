// The records of the HTML inserter (newinshtml.cpp and its anchor unit):
// source 30001 "NewInsHTML", the detail text as the reason's quote, and the
// interface record of a failed request (interfaceReason, source 1). Inside
// the library only.
#ifndef ZR_COMMON_SERVER_NEWINSHTMLRECORDS_H
#define ZR_COMMON_SERVER_NEWINSHTMLRECORDS_H

#include <cstdint>

#include "common/errorhandler/errorcollector.h"
#include "common/server/kvstub.h"
#include "common/server/newinshtml.h"
#include "common/utils/str.h"

namespace insrecords {

inline Reason reason(int32_t code, const RString& detail) {
  Reason r(code);
  r.quote = detail;
  return r;
}

// Answers false, for "return error(...)".
inline bool error(int32_t code, const RString& detail) {
  return ErrorCollector::addErrorRecord(reason(code, detail), NewInsHTML::kSource,
                                        NewInsHTML::sourceName());
}

inline void warning(int32_t code, const RString& detail) {
  ErrorCollector::addWarningRecord(reason(code, detail), NewInsHTML::kSource,
                                   NewInsHTML::sourceName());
}

inline void notice(int32_t code, const RString& detail) {
  ErrorCollector::addNoticeRecord(reason(code, detail), NewInsHTML::kSource,
                                  NewInsHTML::sourceName());
}

// The connection's last error as the interface record.
inline void interfaceError(const KvStub& connection) {
  ErrorCollector::addErrorRecord(interfaceReason(connection.error()), Reason::kInterfaceSource,
                                 Reason::interfaceSourceName());
}

}  // namespace insrecords

#endif
