// Trace lines of the database stub and its reader: items each followed by
// one blank, written to standard error as one line while verbose_flag is
// set. Record texts in them pass through traceRecord, which shows every
// "Passwd=" value as "***": a user's record carries its stored passwords.
#ifndef ZR_SERVER_KVSERVER_DBTRACE_H
#define ZR_SERVER_KVSERVER_DBTRACE_H

#include <cstdint>
#include <string>

#include "common/kestova/objid.h"
#include "common/utils/str.h"

class DbTraceLine {
 public:
  DbTraceLine& operator<<(const char* item);
  DbTraceLine& operator<<(const std::string& item) { return *this << item.c_str(); }
  DbTraceLine& operator<<(const RString& item) { return *this << item.chars(); }
  DbTraceLine& operator<<(int32_t number);
  DbTraceLine& operator<<(uint32_t number);
  // "0x" and eight hexadecimal digits.
  DbTraceLine& operator<<(const ObjectID& id);
  // Writes the line (when verbose_flag is set).
  void write();

 private:
  std::string line_;
};

// text with each "Passwd=" line's value replaced by "***".
std::string traceRecord(const RString& text);

#endif
