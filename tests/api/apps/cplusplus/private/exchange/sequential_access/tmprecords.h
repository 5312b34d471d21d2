// Reads a temporary object file back with the sequential parser: each
// OBJECT record as its (name, value) pairs, unescaped, in file order.
// Shared by the suites of this folder.
#ifndef ZR_TESTS_EXCHANGE_SEQUENTIAL_ACCESS_TMPRECORDS_H
#define ZR_TESTS_EXCHANGE_SEQUENTIAL_ACCESS_TMPRECORDS_H

#include <string>
#include <utility>
#include <vector>

#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxsequentialparser.h"
#include "kit/capture.h"
#include "kit/strings.h"
#include "kit/zrxevents.h"

namespace zrtest {

typedef std::vector<std::pair<std::string, std::string>> TmpRecord;

// False when the parser does not read the whole file.
inline bool readTmpRecords(const std::string& path, std::vector<TmpRecord>* out) {
  ZRXSequentialParser parser;
  SmartPtr<ZRXRecorder> recorder = new ZRXRecorder;
  parser.pushCallback(ZRXCallbackPtr(recorder.ptr()));
  RString input = rstring(readFile(path));
  if (parser.parseString(input) != ZRX_WAIT) return false;
  out->clear();
  for (const ZRXEvent& e : recorder->events) {
    if (e.kind == 'S' && e.name == "OBJECT") out->emplace_back();
    if (e.kind != 'S' || e.name != "A" || out->empty()) continue;
    std::string n, v;
    for (const auto& a : e.values) (a.first == "N" ? n : v) = str(zrxUnescape(rstring(a.second)));
    out->back().emplace_back(n, v);
  }
  return true;
}

}  // namespace zrtest

#endif
