// The topic debug log (Verbose) and the program message helpers.
//
// One Verbose object per process, created on first use. It is configured by
// a list of topic words ("verbose_level": words separated by blanks, tabs or
// "+", upper-cased; "ALL" enables every topic, "STAMP" prefixes lines with
// "YYYY/MM/DD hh:mm:ss.<usec>: " in GMT). A message names its topics as
// words separated by blanks, tabs or "|" (not upper-cased); "DEB" counts as
// enabled while the caller's verbose_flag is set and any word was configured.
//
// The disabled case is the hot path: ZR_VERBOSE tests Verbose::off (one
// field load after the instance pointer) before any topic string is built.
//
// Lines go to standard error, or to the log file named by setFile (opened
// for appending; never closed by the destructor). Every line is flushed at
// its end.
#ifndef ZR_COMMON_UTILS_VERBOSE_H
#define ZR_COMMON_UTILS_VERBOSE_H

#include <cstdio>
#include <string>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "common/utils/zrassert.h"

// Output operators over one C stream; no flush but at end of line.
class VerboseStream {
 public:
  struct EndLine {};
  static const EndLine endl;

  explicit VerboseStream(FILE* f) : f_(f) {}
  FILE* file() const { return f_; }

  VerboseStream& operator<<(char c);
  VerboseStream& operator<<(int v);
  VerboseStream& operator<<(unsigned int v);
  VerboseStream& operator<<(long v);
  VerboseStream& operator<<(unsigned long v);
  VerboseStream& operator<<(double v);
  VerboseStream& operator<<(const char* s);
  VerboseStream& operator<<(const RString& s);
  VerboseStream& operator<<(const void* p);  // "nil" for null
  VerboseStream& operator<<(EndLine);        // "\n"; the whole line in one write

 private:
  FILE* f_;
  std::string line_;
};

class Verbose {
 public:
  Verbose();
  virtual ~Verbose();
  Verbose(const Verbose&) = delete;
  Verbose& operator=(const Verbose&) = delete;

  static Verbose* instance() { return instance_ ? instance_ : create_(); }
  // Deletes the current object (if any) and installs v.
  static void setInstance(Verbose* v);

  // Replaces the configuration by the words of list; returns true.
  bool setTopics(const RString& list);
  // Whether a message naming these topics is written; flag is verbose_flag.
  bool isOn(const RString& topics, int flag) const;
  bool off() const { return off_; }
  // "" or, with STAMP, the GMT time stamp followed by ": ".
  RString prefix() const;
  // The stamp text of an instant: "YYYY/MM/DD hh:mm:ss.<usec>: " in GMT,
  // the microseconds unpadded.
  static RString stampText(long seconds, long microseconds);
  // "-" selects standard error; any other name is opened for appending.
  // False (and standard error) when it cannot be opened.
  bool setFile(const RString& name);
  FILE* file() const { return file_ ? file_ : stderr; }
  VerboseStream& stream() { return *stream_; }

 private:
  static Verbose* create_();
  void closeFile_();

  RStringSet topics_;
  bool all_;
  bool off_;
  bool stamp_;
  FILE* file_;
  VerboseStream* stream_;
  static Verbose* instance_;
};

// Writes one debug line when one of the topics is enabled:
//   ZR_VERBOSE("DEB_API", "connected to " << host);
#define ZR_VERBOSE(topics, text)                                         \
  do {                                                                   \
    Verbose* zr_v_ = Verbose::instance();                                \
    if (!zr_v_->off() && zr_v_->isOn((topics), verbose_flag))            \
      zr_v_->stream() << zr_v_->prefix() << text << VerboseStream::endl; \
  } while (0)

// Program message helpers: one line each on std::cerr, flushed.
typedef void (*ProgExitHook)();
void prog_init(const RString& name, ProgExitHook hook);
void prog_message(const RString& text);
void prog_warning(const RString& text);
[[noreturn]] void prog_fatal(const RString& text, int code);
[[noreturn]] void prog_abort(const RString& text);
void prog_set_usage(const RString& arguments, const RString& defaults);
void prog_usage();

#endif
