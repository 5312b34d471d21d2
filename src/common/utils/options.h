// Command-line scanning and signal handler installation.
//
// OptionParser walks the arguments given to main (it copies nothing: the
// arguments and the table must outlive it) and recognises options from a
// table of {text, id} pairs ended by a pair whose text is null. The table's
// ids must differ from the scanner's own answers kUnknownOption,
// kPlainArgument and kNoMoreArguments. Scanning begins with element 1.
#ifndef ZR_COMMON_UTILS_OPTIONS_H
#define ZR_COMMON_UTILS_OPTIONS_H

struct OptionEntry {
  const char* text;  // null ends the table
  int id;
};

class OptionParser {
 public:
  // Beginning with "-" but not in the table.
  static constexpr int kUnknownOption = -1;
  // Not beginning with "-" and not in the table.
  static constexpr int kPlainArgument = -2;
  // No argument left; next keeps answering it.
  static constexpr int kNoMoreArguments = -3;

  // table may be null: every argument is then unknown or plain.
  OptionParser(int argc, const char* const* argv, const OptionEntry* table);
  virtual ~OptionParser();

  // Moves to the next argument: the id of the first entry that compares
  // equal to it, or one of the scanner's answers above.
  int next();
  // Moves to the next argument and returns it (an option's value); null
  // when none is left.
  const char* nextArgument();
  // The argument last moved to; null past the end.
  const char* current() const;
  const char* programName() const { return argv_[0]; }
  // Whether an argument follows the current one.
  bool hasMore() const { return index_ + 1 < argc_; }

  // 0 when the argument matches the option text; exact (strcmp) by default.
  virtual int compare(const char* argument, const char* option);

 private:
  void advance_() {
    if (index_ < argc_) ++index_;
  }

  int argc_;
  const char* const* argv_;
  const OptionEntry* table_;
  int index_;
};

typedef void (*SignalHandler)(int);

// Installs handler for sig with every signal blocked while it runs and no
// flags (interrupted calls are not restarted; the handler stays installed).
// SIG_IGN and SIG_DFL are passed as they are. Returns the previous handler,
// or SIG_ERR (-1) when sigaction refuses, installing nothing.
SignalHandler set_signal_handler(int sig, SignalHandler handler);

#endif
