// Version dependencies between the programs of the suite.
//
// A program states at start-up which other programs it needs in which
// versions, as a small expression tree: DependEntry leaves (one program, one
// comparison, one required version) joined by DependAND and DependOR. The
// caller evaluates the tree once; the result says whether it holds, and the
// message list receives one line for every failed leaf, in evaluation order
// (left operand before right; both operands are always evaluated so that all
// messages are collected). Deciding what to do with a failure (printing the
// messages and refusing to start) is the program's business.
//
// Evaluating a leaf runs "<command> -version" through /bin/sh (the command is
// looked up on PATH), reads at most the first 256 bytes of its standard
// output, waits for it to end and parses the reply as a what-string
// (kvwhat.h). The program runs in a process group of its own. The whole run
// is bounded by timeLimit() (default 60 s): a program that has not answered
// and ended by then is killed with its whole process group and reported like
// a program without a proper reply, so a start can never hang on it.
//
// Versions are (major, minor) pairs, compared by major, then minor, and
// written "%ld.%02d" ("3.08"). Every failure message begins
//   * (DependOn) Command "<command>"
// followed by " returned no proper version string. (<reply>)" or by the
// comparison's own text (" MUST have a version greater or equal than 2.00 but
// has version 1.95", ...). When the pipe or the process cannot be made at
// all the message is "* (DependOn) Could not find "<command>" for version
// checking.".
//
// Ownership: nodes are counted (DependOnPtr); an AND or OR node holds a count
// of each operand. Evaluating blocks the caller until each child program has
// ended or has been killed. A child is reaped by its own pid, so a SIGCHLD
// handler that reaps everything may make the exit status unknown, which does
// not matter here. No threads.
//
// Programming errors (fatal assertions): a kind outside 0..5, an AND or OR
// node with an operand missing.
#ifndef ZR_COMMON_KESTOVA_DEPENDON_H
#define ZR_COMMON_KESTOVA_DEPENDON_H

#include <cstdint>

#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class DependOn : public virtual RefCounted {
 public:
  ~DependOn() override {}
  // Whether the dependency holds; appends a message for every failed leaf.
  // The base holds always and adds nothing.
  virtual bool evaluate(RStringArray& messages);
};

typedef SmartPtr<DependOn> DependOnPtr;

// A program version (major, minor).
struct DependVersion {
  int32_t majorNumber = 0;
  int32_t minorNumber = 0;

  // "%ld.%02d": (3, 8) is "3.08".
  RString text() const;
  bool operator==(const DependVersion& o) const {
    return majorNumber == o.majorNumber && minorNumber == o.minorNumber;
  }
  bool operator<(const DependVersion& o) const {
    return majorNumber < o.majorNumber ||
           (majorNumber == o.majorNumber && minorNumber < o.minorNumber);
  }
};

class DependEntry : public DependOn {
 public:
  // What the program's actual version must be, compared with the required one.
  enum Kind { EQUAL = 0, NOT_EQUAL = 1, LESS = 2, LESS_EQUAL = 3, GREATER = 4, GREATER_EQUAL = 5 };
  static constexpr int32_t kDefaultTimeLimit = 60000;  // milliseconds

  // version: "major.minor" (see parseVersion).
  DependEntry(const RString& command, int32_t kind, const RString& version);
  ~DependEntry() override {}

  // Major is the decimal number before the first '.', minor the one after it
  // ("08" is 8); no '.' gives minor 0; text that is no number gives 0.
  static DependVersion parseVersion(const RString& text);

  // Runs the program and compares; see the top of this file.
  bool evaluate(RStringArray& messages) override;

  // The bound on one program's run, for the whole process; values below 1
  // count as 1. Tests shorten it; servers keep the default.
  static void setTimeLimit(int32_t milliseconds);
  static int32_t timeLimit();

  const RString& command() const { return command_; }
  int32_t kind() const { return kind_; }
  const DependVersion& required() const { return required_; }

 private:
  RString command_;
  int32_t kind_;
  DependVersion required_;
};

class DependAND : public DependOn {
 public:
  DependAND(const DependOnPtr& left, const DependOnPtr& right) : left_(left), right_(right) {}
  // True when both hold.
  bool evaluate(RStringArray& messages) override;

 private:
  DependOnPtr left_, right_;
};

class DependOR : public DependOn {
 public:
  DependOR(const DependOnPtr& left, const DependOnPtr& right) : left_(left), right_(right) {}
  // True when at least one holds.
  bool evaluate(RStringArray& messages) override;

 private:
  DependOnPtr left_, right_;
};

#endif
