/*
 * Provides verbose tracing by topic and the program's message helpers. A single Verbose instance
 * holds the configured topics, the time-stamp switch and the output; isOn() decides whether a
 * message's topics are enabled, and its VerboseStream collects a line piece by piece until endl
 * writes it out in one go. The prog_ functions print lines to standard error prefixed with the
 * name given to prog_init(), which must therefore run first, and end the program on fatal errors
 * or aborts.
 */
#include "common/utils/verbose.h"

#include <sys/time.h>

#include <cstdlib>
#include <iostream>

#include "common/utils/environ.h"

// ---- VerboseStream ----

const VerboseStream::EndLine VerboseStream::endl = {};

// The pieces of a line gather in line_ and go out in one write at its end,
// so the lines of a session and of its forked jobs never mix on a shared
// descriptor.
template <typename T>
static void appendFormatted(std::string& line, const char* format, T value) {
  // snprintf returns the length it would have written; a longer result is cut to the 63 bytes
  // kept, and an error or empty result appends nothing.
  char text[64];
  const int n = std::snprintf(text, sizeof text, format, value);
  if (n > 0) line.append(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
}

VerboseStream& VerboseStream::operator<<(char c) {
  line_ += c;
  return *this;
}
VerboseStream& VerboseStream::operator<<(int v) {
  appendFormatted(line_, "%d", v);
  return *this;
}
VerboseStream& VerboseStream::operator<<(unsigned int v) {
  appendFormatted(line_, "%u", v);
  return *this;
}
VerboseStream& VerboseStream::operator<<(long v) {
  appendFormatted(line_, "%ld", v);
  return *this;
}
VerboseStream& VerboseStream::operator<<(unsigned long v) {
  appendFormatted(line_, "%lu", v);
  return *this;
}
VerboseStream& VerboseStream::operator<<(double v) {
  appendFormatted(line_, "%f", v);
  return *this;
}
VerboseStream& VerboseStream::operator<<(const char* s) {
  if (s) line_ += s;
  return *this;
}
VerboseStream& VerboseStream::operator<<(const RString& s) {
  // Only the bytes before the string's first NUL are appended.
  line_ += s.chars();
  return *this;
}
VerboseStream& VerboseStream::operator<<(const void* p) {
  if (p)
    appendFormatted(line_, "%p", p);
  else
    line_ += "nil";
  return *this;
}
VerboseStream& VerboseStream::operator<<(EndLine) {
  line_ += '\n';
  // The whole line goes out in one write and is flushed at once.
  std::fwrite(line_.data(), 1, line_.size(), f_);
  std::fflush(f_);
  line_.clear();
  return *this;
}

// ---- Verbose ----

Verbose* Verbose::instance_ = nullptr;

namespace {
// Message topics split at blank, tab and "|"; configuration words also at "+".
const DelimiterSet& messageDelimiters() {
  // Built on first use and never freed, so the set stays usable whatever the order of static
  // destruction.
  static const DelimiterSet* set = [] {
    DelimiterSet* d = new DelimiterSet;
    d->set(" \t|", 3);
    return d;
  }();
  return *set;
}
const DelimiterSet& configDelimiters() {
  static const DelimiterSet* set = [] {
    DelimiterSet* d = new DelimiterSet;
    d->set(" \t+", 3);
    return d;
  }();
  return *set;
}
}  // namespace

Verbose::Verbose()
    : all_(false), off_(true), stamp_(false), file_(nullptr), stream_(new VerboseStream(stderr)) {
  // Builds the message delimiter set now rather than at the first isOn().
  messageDelimiters();
}

Verbose::~Verbose() {
  topics_.clear();
  delete stream_;
}

Verbose* Verbose::create_() {
  instance_ = new Verbose;
  return instance_;
}

void Verbose::setInstance(Verbose* v) {
  // Replacing the instance deletes the previous one unless it is the same object.
  if (instance_ != v) delete instance_;
  instance_ = v;
}

// Every call starts from scratch: a list that is empty or holds only delimiters leaves tracing
// off. Words are upper-cased, so "net+stamp" turns tracing on with time stamps and the single
// topic NET.
bool Verbose::setTopics(const RString& list) {
  topics_.clear();
  all_ = false;
  off_ = true;
  stamp_ = false;
  int pos = 0;
  RString word;
  while (list.nextToken(pos, configDelimiters(), word)) {
    off_ = false;
    word.toUpper();
    if (word == "ALL")
      all_ = true;
    else if (word == "STAMP")
      stamp_ = true;
    else
      topics_.insert(word);
  }
  return true;
}

bool Verbose::isOn(const RString& topics, int flag) const {
  if (off_) return false;
  if (all_) return true;
  int pos = 0;
  RString word;
  while (topics.nextToken(pos, messageDelimiters(), word)) {
    // A nonzero flag also lets the word DEB enable the message.
    if (flag != 0 && word == "DEB") return true;
    // Message words are not upper-cased, so only upper-case topics can match the stored ones.
    if (topics_.contains(word)) return true;
  }
  return false;
}

RString Verbose::prefix() const {
  // Without stamp_ the prefix is empty.
  if (!stamp_) return RString();
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return stampText(tv.tv_sec, tv.tv_usec);
}

RString Verbose::stampText(long seconds, long microseconds) {
  RString out;
  Environ::timeString(out, static_cast<time_t>(seconds), false);
  char usec[32];
  // Microseconds are not zero-padded: 5000 of them print as ".5000: ".
  std::snprintf(usec, sizeof usec, ".%d: ", static_cast<int>(microseconds));
  out += usec;
  return out;
}

// Leaves stream_ null; each caller installs a new stream right after.
void Verbose::closeFile_() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  delete stream_;
  stream_ = nullptr;
}

bool Verbose::setFile(const RString& name) {
  closeFile_();
  if (name == "-") {
    stream_ = new VerboseStream(stderr);
    return true;
  }
  // Opened for appending; on failure output goes to standard error and false is returned.
  file_ = std::fopen(name.chars(), "a");
  stream_ = new VerboseStream(file_ ? file_ : stderr);
  return file_ != nullptr;
}

// ---- message helpers ----

namespace {
struct ProgState {
  RString name;
  ProgExitHook hook = nullptr;
  RString usage;
};
ProgState& progState() {
  // Never freed, so the helpers work at any point of start-up or shutdown.
  static ProgState* s = new ProgState;
  return *s;
}
void progLine(const char* tag, const RString& text) {
  // Name, tag and text on one line; std::endl flushes it.
  std::cerr << progState().name << tag << text << std::endl;
}
}  // namespace

void prog_init(const RString& name, ProgExitHook hook) {
  progState().name = name;
  progState().hook = hook;
}

void prog_message(const RString& text) { progLine(": ", text); }

void prog_warning(const RString& text) { progLine(": WARNING: ", text); }

void prog_fatal(const RString& text, int code) {
  progLine(": fatal: ", text);
  // The exit hook runs before the program exits with code.
  if (progState().hook) progState().hook();
  std::exit(code);
}

void prog_abort(const RString& text) {
  progLine(": aborting: ", text);
  // abort() ends the program without the exit hook.
  std::abort();
}

void prog_set_usage(const RString& arguments, const RString& defaults) {
  // Captures the program name at this call, so prog_init() must come first.
  progState().usage =
      RString("USAGE: ") + progState().name + " " + arguments + "\n\nDEFAULTS:\n" + defaults;
}

void prog_usage() { std::cerr << progState().usage; }
