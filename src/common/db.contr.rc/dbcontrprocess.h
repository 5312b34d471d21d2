// DbContrProcess: one server process of the suite as the configuration file
// describes it: name, command line, log and errors files, port, working
// directory, and the start time and interval of a timed process.
//
// Values are expanded as they are set:
//   - "$HOME" (in any case) becomes the HOME directory, read by the first
//     constructor that finds none cached (empty while HOME is unset);
//   - "$ENV{NAME}" becomes the environment variable NAME (empty when it is
//     unset); a reference without "}" stays as written, and an inserted
//     value is not searched again.
// The command keeps its markers "$PORT", "$LOG", "$ERRORS" and "$WDIR" (any
// case) until command(true) replaces them by the description's own, already
// expanded values and then expands the result; that expansion is cached
// until a setter changes one of its inputs.
//
// A plain value: no resources. The HOME cache is process-wide.
// Single-threaded.
#ifndef ZR_COMMON_DBCONTRRC_DBCONTRPROCESS_H
#define ZR_COMMON_DBCONTRRC_DBCONTRPROCESS_H

#include "common/utils/str.h"

class DbContrProcess {
 public:
  // Start is the current local time "YYYY/MM/DD hh:mm:ss", interval "daily".
  DbContrProcess(const RString& name, bool flag);

  void setName(const RString& name) { name_ = name; }
  // Kept as written; the markers are replaced by command(true).
  void setCommand(const RString& command);
  // The file expanded; note kept as given.
  void setLog(const RString& log, const RString& note);
  void setPort(const RString& port);
  void setErrors(const RString& errors, const RString& note);
  void setWdir(const RString& wdir);
  // Start: empty means now (GMT); a time of day without a date gets today's
  // date (GMT); a one-digit hour gets a leading "0". An empty interval keeps
  // the one set before.
  void setStart(const RString& start, const RString& interval);

  // The command as written, or (expanded) with every reference replaced.
  RString command(bool expanded);

  // Replaces "$HOME" and "$ENV{...}" references in text.
  static void expand(RString& text);
  // Forgets the cached HOME directory (for tests and programs that change
  // HOME); the next constructor reads it again.
  static void forgetHome();

  const RString& name() const { return name_; }
  bool flag() const { return flag_; }
  const RString& log() const { return log_; }
  const RString& logNote() const { return logNote_; }
  const RString& port() const { return port_; }
  const RString& errors() const { return errors_; }
  const RString& errorsNote() const { return errorsNote_; }
  const RString& wdir() const { return wdir_; }
  const RString& start() const { return start_; }
  const RString& interval() const { return interval_; }

 private:
  // Stores value expanded into field; the command must be expanded anew.
  void setExpanded_(RString& field, const RString& value);

  RString name_;
  bool flag_;
  RString command_;
  RString expandedCommand_;  // empty: not computed yet
  RString log_;
  RString logNote_;
  RString port_;
  RString errors_;
  RString errorsNote_;
  RString wdir_;
  RString start_;
  RString interval_;
};

#endif
