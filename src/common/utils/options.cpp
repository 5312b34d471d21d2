/*
 * Both next and nextArgument advance before reading, so element 0 (the program name) is never
 * scanned. Past the end the index stays at argc: each later call answers kNoMoreArguments or null.
 */
#include "common/utils/options.h"

#include <csignal>
#include <cstring>

OptionParser::OptionParser(int argc, const char* const* argv, const OptionEntry* table)
    : argc_(argc), argv_(argv), table_(table), index_(0) {}

OptionParser::~OptionParser() {}

int OptionParser::next() {
  advance_();
  if (index_ >= argc_) return kNoMoreArguments;
  const char* arg = argv_[index_];
  if (table_) {
    // Entries are tried in table order and the first equal one wins, so with duplicate texts the
    // later entries are never returned. compare is virtual, so a subclass can change what counts
    // as a match.
    for (const OptionEntry* e = table_; e->text; ++e) {
      if (compare(arg, e->text) == 0) return e->id;
    }
  }
  // A lone "-" is an unknown option; an empty argument is plain.
  return arg[0] == '-' ? kUnknownOption : kPlainArgument;
}

const char* OptionParser::nextArgument() {
  advance_();
  return current();
}

const char* OptionParser::current() const { return index_ < argc_ ? argv_[index_] : nullptr; }

int OptionParser::compare(const char* argument, const char* option) {
  return std::strcmp(argument, option);
}

SignalHandler set_signal_handler(int sig, SignalHandler handler) {
  struct sigaction action;
  struct sigaction previous;
  // Zeroing leaves every field not set below at zero.
  std::memset(&action, 0, sizeof action);
  std::memset(&previous, 0, sizeof previous);
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;
  if (::sigaction(sig, &action, &previous) != 0) return SIG_ERR;
  return previous.sa_handler;
}
