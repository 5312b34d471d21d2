// The process-wide ErrorCollector kept for one test: cleared and set to keep
// errors and warnings for the object's lifetime, cleared again at its end.
// lines() gives every kept reason in arrival order as "E" or "W", the source
// number, ":" and the code, then "@" and the line when one is given, then
// " " and the quoted text when there is one (for example "W30004:4@3").
#ifndef ZR_TESTS_KIT_REASONLOG_H
#define ZR_TESTS_KIT_REASONLOG_H

#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"

namespace zrtest {

class ReasonLog {
 public:
  ReasonLog() {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(true);
    c->setKeepWarnings(true);
  }
  ~ReasonLog() {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(false);
    c->setKeepWarnings(false);
  }
  ReasonLog(const ReasonLog&) = delete;
  ReasonLog& operator=(const ReasonLog&) = delete;

  void clear() { ErrorCollector::instance()->clear(); }

  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    const ReasonVector& all = ErrorCollector::instance()->reasons();
    for (int32_t i = 0; i < all.count(); ++i) {
      const Reason& r = all[i];
      std::string line = std::string(r.type == Reason::kError ? "E" : "W") +
                         std::to_string(r.source) + ":" + std::to_string(r.code);
      if (r.line) line += "@" + std::to_string(r.line);
      if (r.quote.length()) line += " " + std::string(r.quote.chars(), r.quote.length());
      out.push_back(line);
    }
    return out;
  }
  // The source names of the kept reasons, in arrival order.
  static std::vector<std::string> sourceNames() {
    std::vector<std::string> out;
    const ReasonVector& all = ErrorCollector::instance()->reasons();
    for (int32_t i = 0; i < all.count(); ++i)
      out.push_back(std::string(all[i].sourcename.chars(), all[i].sourcename.length()));
    return out;
  }
};

}  // namespace zrtest

#endif
