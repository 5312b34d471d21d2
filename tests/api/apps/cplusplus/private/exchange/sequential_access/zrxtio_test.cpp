// The content stream: its state table driven step by step over a scripted
// input, its failures, and the decoding of whole CONTENT elements read from
// a file in 4096-byte pieces by a blocking reader, a reader on the event
// loop, and one that switches between the two.
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/loop.h"
#include "kit/strings.h"
#include "kit/sweep.h"
#include "kit/zrxevents.h"

namespace {

using zrtest::rstring;
using zrtest::str;

const char* const kVersionHead = "<?xml version=\"1.0\"?>\n<VERSION GOID=\"00000001:00000002\">\n";

// An input that hands out its pieces one per read (a piece longer than the
// read is cut); -1 gives a read error; past the last piece it reports the
// end. poke() plays the input's readiness for its registered reader.
class ScriptInput : public TransparentIO {
 public:
  std::deque<std::string> pieces;  // "\x01" stands for a read error
  int reads = 0;

  void registerInput(TransparentIOUser* u) override { reader_ = u; }
  void registerOutput(TransparentIOUser* u) override { writer_ = u; }
  int read(void* buffer, int size) override {
    ++reads;
    if (pieces.empty()) return 0;
    std::string& p = pieces.front();
    if (p == "\x01") {
      pieces.pop_front();
      return -1;
    }
    const int n = std::min<int>(size, static_cast<int>(p.size()));
    p.copy(static_cast<char*>(buffer), static_cast<size_t>(n));
    p.erase(0, static_cast<size_t>(n));
    if (p.empty()) pieces.pop_front();
    return n;
  }
  int write(const void*, int) override { return -1; }
  void egoist(bool) override {}
  bool doTheHack(int action, void*) override { return action == 7; }
  void poke() { reader_->inputReady(this); }
};

// A registered reader that only counts the calls it gets.
class CountingReader : public TransparentIOUser {
 public:
  int calls = 0;
  void inputReady(TransparentIO*) override { ++calls; }
  void outputReady(TransparentIO*) override {}
};

// A parser that has read up to the CONTENT start tag, and a stream that got
// the first text and was pushed, as the version callback leaves it.
struct Started {
  SmartPtr<ScriptInput> input = new ScriptInput;
  ZRXSequentialParser parser;
  SmartPtr<zrtest::ZRXRecorder> root = new zrtest::ZRXRecorder;
  ZRXTIOPtr stream;

  explicit Started(const std::string& firstText, std::vector<std::string> pieces = {}) {
    parser.pushCallback(ZRXCallbackPtr(root.ptr()));
    RString head = rstring(std::string(kVersionHead) + "<CONTENT SIZE=\"100\">");
    EXPECT_EQ(parser.parseString(head), ZRX_WAIT);
    stream = new ZRXTIO(TransparentIOPtr(input.ptr()), &parser);
    RString text = rstring(firstText);
    stream->handleContentCallback(text);
    stream->setState(ZRXTIO::S_BLOCK_DATA);
    parser.pushCallback(ZRXCallbackPtr(stream.ptr()));
    for (auto& p : pieces) input->pieces.push_back(p);
  }
  ~Started() {
    if (stream->state() != ZRXTIO::S_ERROR || stream->reader() != nullptr)
      stream->registerInput(nullptr);
  }
  // read(n): the bytes, or "<-1>" / "<0>".
  std::string read(int n) {
    std::string buffer(static_cast<size_t>(n) + 1, '\0');
    const int got = stream->read(&buffer[0], n);
    if (got <= 0) return "<" + std::to_string(got) + ">";
    return buffer.substr(0, static_cast<size_t>(got));
  }
};

// One step of a script: an action, its argument, what it gives and the
// state after it. Actions: 'r' read n (gives the bytes or "<0>"/"<-1>"),
// 'g' register the counting reader, 'u' remove it, 'p' the input's
// readiness (gives the reader's call count), 'l' one loop pass (gives
// the reader's call count), 'i' whether the stream reads input_ ("yes" or
// "no"), 't' whether the stream's element ended ("eof" when the CONTENT
// end tag left the parser's stack).
struct Step {
  char action;
  int n;
  std::string gives;
  int state;
};

struct Script {
  const char* what;
  std::string firstText;
  std::vector<std::string> pieces;
  std::vector<Step> steps;
};

using S = ZRXTIO;

std::string run(Started& s, CountingReader& reader, const Step& step) {
  switch (step.action) {
    case 'r':
      return s.read(step.n);
    case 'g':
      s.stream->registerInput(&reader);
      return "";
    case 'u':
      s.stream->registerInput(nullptr);
      return "";
    case 'p':
      s.input->poke();
      return std::to_string(reader.calls);
    case 'l':
      // A timer is run once its expiry is strictly earlier than the clock:
      // started in the same microsecond as the pass it would miss it.
      // Waiting a little first makes the pass find a running timer due.
      usleep(2000);
      zrtest::runCycles(1, 20000);
      return std::to_string(reader.calls);
    case 'i':
      return s.input->reader() == s.stream.ptr() ? "yes" : "no";
    default:
      return "?";
  }
}

TEST(ZRXTIOTest, StateTableScripts) {
  const std::vector<Script> scripts = {
      {"blocking reads split pieces only at the end of a read",
       "YWJj",  // "abc"
       {"ZGVm", "</CONTENT>\n<META>\n"},
       {{'r', 0, "<0>", S::S_BLOCK_DATA},
        {'r', 2, "ab", S::S_BLOCK_DATA},
        {'r', 5, "c", S::S_BLOCK_NODATA},
        {'r', 10, "def", S::S_BLOCK_NODATA},
        {'r', 10, "<0>", S::S_BLOCK_EOF},
        {'r', 10, "<0>", S::S_BLOCK_EOF}}},
      {"a fill that brings data and the end tag",
       "YWJj",
       {"ZGVm</CONTENT>\n"},
       {{'r', 3, "abc", S::S_BLOCK_NODATA},
        {'r', 2, "de", S::S_BLOCK_DATA},
        {'r', 2, "f", S::S_BLOCK_EOF}}},
      {"elements nested in CONTENT change nothing",
       "YWJj",
       {"ZGVm<META>", "</META>Z2hp</CONTENT>"},
       {{'r', 9, "abc", S::S_BLOCK_NODATA},
        {'r', 9, "def", S::S_BLOCK_NODATA},
        {'r', 9, "ghi", S::S_BLOCK_EOF}}},
      {"a first text without base64 characters leaves no data",
       "!!!!",
       {"YWJj"},
       {{'r', 9, "abc", S::S_BLOCK_NODATA}}},
      {"non-blocking through every state",
       "YWJj",
       {"ZGVm", "Z2hp</CONTENT>\n<META>"},
       {{'g', 0, "", S::S_NONBLOCK_DATA},
        {'l', 0, "1", S::S_NONBLOCK_DATA},  // the timer calls the reader once per pass
        {'r', 3, "abc", S::S_NONBLOCK_NODATA},
        {'i', 0, "yes", S::S_NONBLOCK_NODATA},
        {'p', 0, "2", S::S_NONBLOCK_NODATA},
        {'r', 9, "def", S::S_NONBLOCK_NODATA},
        {'r', 2, "gh", S::S_NONBLOCK_DATA},
        {'i', 0, "no", S::S_NONBLOCK_DATA},
        {'r', 2, "i", S::S_NONBLOCK_EOF},
        {'l', 0, "3", S::S_NONBLOCK_EOF},
        {'r', 9, "<0>", S::S_NONBLOCK_EOF},
        {'u', 0, "", S::S_BLOCK_EOF},
        {'l', 0, "3", S::S_BLOCK_EOF},
        {'r', 9, "<0>", S::S_BLOCK_EOF}}},
      {"the end tag alone ends a non-blocking read",
       "YWJj",
       {"</CONTENT>"},
       {{'g', 0, "", S::S_NONBLOCK_DATA},
        {'r', 9, "abc", S::S_NONBLOCK_NODATA},
        {'r', 9, "<0>", S::S_NONBLOCK_EOF},
        {'i', 0, "no", S::S_NONBLOCK_EOF},
        {'l', 0, "1", S::S_NONBLOCK_EOF}}},
      {"switching between the modes keeps the data",
       "YWJjZGVm",
       {"Z2hp", "</CONTENT>"},
       {{'g', 0, "", S::S_NONBLOCK_DATA},
        {'u', 0, "", S::S_BLOCK_DATA},
        {'l', 0, "0", S::S_BLOCK_DATA},  // the timer stopped with the reader gone
        {'r', 4, "abcd", S::S_BLOCK_DATA},
        {'g', 0, "", S::S_NONBLOCK_DATA},
        {'r', 2, "ef", S::S_NONBLOCK_NODATA},
        {'u', 0, "", S::S_BLOCK_NODATA},
        {'i', 0, "no", S::S_BLOCK_NODATA},
        {'u', 0, "", S::S_BLOCK_NODATA},
        {'g', 0, "", S::S_NONBLOCK_NODATA},
        {'i', 0, "yes", S::S_NONBLOCK_NODATA},
        {'r', 9, "ghi", S::S_NONBLOCK_NODATA},
        {'u', 0, "", S::S_BLOCK_NODATA},
        {'r', 9, "<0>", S::S_BLOCK_EOF},
        {'g', 0, "", S::S_NONBLOCK_EOF},
        {'l', 0, "1", S::S_NONBLOCK_EOF},
        {'u', 0, "", S::S_BLOCK_EOF}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    zrtest::FreshLoop loop;
    Started s(script.firstText, script.pieces);
    CountingReader reader;
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + " " + step.action);
      EXPECT_EQ(run(s, reader, step), step.gives);
      EXPECT_EQ(s.stream->state(), step.state) << ZRXTIO::stateName(s.stream->state());
    }
    // Text after the end tag stayed with the parser; it reaches the
    // callback beneath once the main loop goes on.
    RString rest;
    while (s.parser.hasBufferedInput()) EXPECT_EQ(s.parser.parseString(rest), ZRX_WAIT);
    for (const zrtest::ZRXEvent& e : s.root->events)
      EXPECT_FALSE(e.kind == 'E' && e.name == "CONTENT");
  }
}

TEST(ZRXTIOTest, TheInputsReadinessReachesTheReaderOnlyWhileItWaitsForInput) {
  zrtest::FreshLoop loop;
  Started s("YWJj", {"ZGVm"});
  CountingReader reader;
  s.stream->registerInput(&reader);
  EXPECT_EQ(s.stream->doTheHack(7, nullptr), true);  // passed on to the input
  EXPECT_EQ(s.stream->write("x", 1), -1);
  EXPECT_EQ(s.read(3), "abc");
  s.input->poke();
  EXPECT_EQ(reader.calls, 1);
}

struct Failure {
  const char* what;
  std::vector<std::string> pieces;
  bool stoppedParser;  // the parser was stopped before
  bool readError;
  const char* blockingLine;
  const char* nonBlockingLine;
};

TEST(ZRXTIOTest, FailuresEndInTheErrorState) {
  const std::vector<Failure> failures = {
      {"read error",
       {"\x01"},
       false,
       true,
       "ZRXTIO::read(): read error",
       "ZRXTIO::read() (S_NONBLOCK_NODATA): read error"},
      {"end of input inside CONTENT",
       {},
       false,
       false,
       "ZRXTIO::read(): unexpected eof",
       "ZRXTIO::read() (S_NONBLOCK_NODATA): unexpected eof"},
      {"parse error",
       {"ZGVm<BOGUS>"},
       false,
       false,
       "ZRXTIO::read(): ZRXSequentialParser::ZRX_ERROR",
       "ZRXTIO::read(): ZRXSequentialParser::ZRX_ERROR"},
      {"stopped parser",
       {"ZGVm"},
       true,
       false,
       "ZRXTIO::read(): ZRXSequentialParser::ZRX_STOP",
       "ZRXTIO::read(): ZRXSequentialParser::ZRX_STOP"},
      {"a piece that decodes nothing",
       {"\n!!"},
       false,
       false,
       "ZRXTIO::read() (S_BLOCK_NODATA): no data and not eof_",
       "ZRXTIO::read() (S_NONBLOCK_NODATA): no data and not eof_"},
  };
  for (const Failure& f : failures) {
    for (bool nonBlocking : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (nonBlocking ? " non-blocking" : " blocking"));
      zrtest::FreshLoop loop;
      Started s("YWJj", f.pieces);
      if (f.stoppedParser) {
        // A callback that refuses: the parser's status is final.
        SmartPtr<zrtest::ZRXRecorder> refusing = new zrtest::ZRXRecorder;
        refusing->answer = [](const zrtest::ZRXEvent&) { return false; };
        s.parser.pushCallback(ZRXCallbackPtr(refusing.ptr()));
        RString t("<META>");
        ASSERT_EQ(s.parser.parseString(t), ZRX_STOP);
        ZRXCallbackPtr popped;
        s.parser.popCallback(popped);
      }
      CountingReader reader;
      if (nonBlocking) s.stream->registerInput(&reader);
      EXPECT_EQ(s.read(3), "abc");
      std::string log;
      {
        Verbose::instance()->setTopics("DEB_ZRX_TIO");
        zrtest::StderrCapture capture;
        EXPECT_EQ(s.read(3), "<-1>");
        log = capture.text();
        Verbose::instance()->setTopics("");
      }
      EXPECT_NE(log.find(nonBlocking ? f.nonBlockingLine : f.blockingLine), std::string::npos)
          << log;
      EXPECT_EQ(s.stream->state(), ZRXTIO::S_ERROR);
      EXPECT_EQ(s.stream->readError(), f.readError);
      EXPECT_EQ(s.input->reader(), nullptr);
      EXPECT_EQ(s.read(3), "<-1>");
      EXPECT_EQ(s.read(0), "<-1>");
      s.stream->registerInput(nullptr);
      EXPECT_EQ(s.read(3), "<-1>");
      zrtest::runCycles(2, 1000);
    }
  }
}

TEST(ZRXTIODeathTest, CallsOutOfStateAreFatal) {
  struct Case {
    const char* what;
    std::function<void(Started&, CountingReader&)> call;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"second reader",
       [](Started& s, CountingReader& r) {
         s.stream->registerInput(&r);
         s.stream->registerInput(&r);
       },
       "already registered"},
      {"reader in the error state",
       [](Started& s, CountingReader& r) {
         s.read(3);
         s.read(3);
         s.stream->registerInput(&r);
       },
       "ZRXTIO::registerInput\\(\\) \\(S_ERROR\\)"},
      {"input readiness while blocking",
       [](Started& s, CountingReader&) { s.stream->inputReady(nullptr); },
       "ZRXTIO::inputReady\\(\\) \\(S_BLOCK_DATA\\)"},
      {"timer while blocking",
       [](Started& s, CountingReader&) { s.stream->timerExpired(nullptr, TimeVal()); },
       "ZRXTIO::timerExpired\\(\\) \\(S_BLOCK_DATA\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          zrtest::FreshLoop loop;
          Started s("YWJj");
          CountingReader r;
          c.call(s, r);
        },
        c.message);
  }
}

// ---- whole CONTENT elements from a file ----------------------------------

// Stands in for the version callback: at the CONTENT start tag (non-zero
// SIZE) it creates the stream, hands it the first text of at least four
// characters, sets S_BLOCK_DATA, pushes it and lets drain read SIZE bytes;
// it notes what it sees after the CONTENT element.
class VersionStandIn : public ZRXCallback {
 public:
  VersionStandIn(const TransparentIOPtr& input, ZRXSequentialParser* parser,
                 std::function<std::string(ZRXTIO*, int)> drain)
      : input_(input), parser_(parser), drain_(std::move(drain)) {}

  std::string got;
  std::vector<std::string> after;
  ZRXTIOPtr stream;

  bool handleStartCallback(ZRXElement* e) override {
    if (e->name() == RString("CONTENT")) {
      size_ = std::atoi(e->attribute("SIZE").chars());
      if (size_ > 0) {
        stream = new ZRXTIO(input_, parser_);
        pending_ = true;
      }
    } else if (seenContent_) {
      after.push_back("S " + str(e->name()));
    }
    return true;
  }
  bool handleEndCallback(ZRXElement* e) override {
    if (e->name() == RString("CONTENT")) seenContent_ = true;
    if (seenContent_) after.push_back("E " + str(e->name()));
    return true;
  }
  bool handleContentCallback(RString& text) override {
    if (!pending_) return true;
    held_ += str(text);
    if (held_.size() < 4) return true;
    pending_ = false;
    seenContent_ = true;
    RString first = rstring(held_);
    stream->handleContentCallback(first);
    stream->setState(ZRXTIO::S_BLOCK_DATA);
    parser_->pushCallback(ZRXCallbackPtr(stream.ptr()));
    got = drain_(stream.ptr(), size_);
    return true;
  }

 private:
  TransparentIOPtr input_;
  ZRXSequentialParser* parser_;
  std::function<std::string(ZRXTIO*, int)> drain_;
  int size_ = 0;
  bool pending_ = false;
  bool seenContent_ = false;
  std::string held_;
};

// Reads with read sizes 1, 7, 4096, 3, ... until size bytes or the end.
std::string drainBlocking(ZRXTIO* io, int size) {
  static const int kSizes[] = {1, 7, 4096, 3, 100000};
  std::string out;
  std::vector<char> buffer(100000);
  for (int i = 0; static_cast<int>(out.size()) < size; ++i) {
    const int want = std::min(kSizes[i % 5], size - static_cast<int>(out.size()));
    const int n = io->read(buffer.data(), want);
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

// A reader on the event loop: one read per call; blockingTurns > 0 makes it
// leave the loop every third call and read that many times blocking.
class LoopReader : public TransparentIOUser {
 public:
  LoopReader(ZRXTIO* io, int size, int blockingTurns)
      : io_(io), size_(size), blocking_(blockingTurns) {}
  std::string out;
  bool done = false;
  bool detached = false;

  void inputReady(TransparentIO*) override {
    std::vector<char> buffer(4096);
    const int n = io_->read(
        buffer.data(), std::min<int>(1000 + calls_ % 3000, size_ - static_cast<int>(out.size())));
    ++calls_;
    if (n > 0) out.append(buffer.data(), static_cast<size_t>(n));
    if (n <= 0 || static_cast<int>(out.size()) >= size_) {
      io_->registerInput(nullptr);
      done = true;
    } else if (blocking_ > 0 && calls_ % 3 == 0) {
      io_->registerInput(nullptr);
      detached = true;
    }
  }
  void outputReady(TransparentIO*) override {}

  std::string drain() {
    io_->registerInput(this);
    while (!done) {
      if (!zrtest::runUntil([&] { return done || detached; }, 30)) {
        ADD_FAILURE() << "reader hangs";
        io_->registerInput(nullptr);
        break;
      }
      if (!detached) continue;
      detached = false;
      std::vector<char> buffer(777);
      for (int i = 0; i < blocking_ && static_cast<int>(out.size()) < size_; ++i) {
        const int n =
            io_->read(buffer.data(), std::min<int>(777, size_ - static_cast<int>(out.size())));
        if (n <= 0) {
          done = true;
          break;
        }
        out.append(buffer.data(), static_cast<size_t>(n));
      }
      if (static_cast<int>(out.size()) >= size_) done = true;
      if (!done) io_->registerInput(this);
    }
    return out;
  }

 private:
  ZRXTIO* io_;
  int size_;
  int blocking_;
  int calls_ = 0;
};

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

enum Mode { kBlocking, kNonBlocking, kSwitching };

// Imports a file holding one VERSION with its CONTENT (the base64 text b64
// of size bytes, the start tag padded by pad blanks), read through
// TransparentFileIO in 4096-byte pieces; returns the bytes the reader got.
std::string importContent(const std::string& dir, const std::string& b64, int size, int pad,
                          Mode mode, std::vector<std::string>* after = nullptr) {
  const std::string path = dir + "/import.zrx";
  zrtest::writeFile(path, std::string(kVersionHead) + "<CONTENT SIZE=\"" + std::to_string(size) +
                              "\"" + std::string(static_cast<size_t>(pad), ' ') + ">\n" + b64 +
                              "</CONTENT>\n<META>\n</META>\n</VERSION>\n");
  zrtest::FreshLoop loop;
  KvFilePtr file = new PlainFile(path.c_str(), O_RDONLY, 0);
  TransparentIOPtr input = new TransparentFileIO(file);
  ZRXSequentialParser parser;
  auto drain = [mode](ZRXTIO* io, int n) {
    if (mode == kBlocking) return drainBlocking(io, n);
    LoopReader reader(io, n, mode == kSwitching ? 2 : 0);
    return reader.drain();
  };
  SmartPtr<VersionStandIn> version = new VersionStandIn(input, &parser, drain);
  parser.pushCallback(ZRXCallbackPtr(version.ptr()));
  std::vector<char> buffer(4096);
  ZRXSequentialParserStatus status = ZRX_WAIT;
  for (int n; status == ZRX_WAIT && (n = input->read(buffer.data(), 4096)) > 0;) {
    RString piece(buffer.data(), n);
    status = parser.parseString(piece);
    RString none;
    while (status == ZRX_WAIT && parser.hasBufferedInput()) status = parser.parseString(none);
  }
  EXPECT_EQ(status, ZRX_WAIT);
  EXPECT_EQ(parser.openElements(), 1);  // the xml declaration
  if (version->stream.ptr() != nullptr) {
    // The end tag reached the stream, through a fill or the main loop; a
    // read now answers the end without taking the main loop's input.
    char c;
    EXPECT_EQ(version->stream->read(&c, 1), 0);
    EXPECT_EQ(version->stream->state(), ZRXTIO::S_BLOCK_EOF);
  }
  if (after != nullptr) *after = version->after;
  return version->got;
}

// Runs "base64 -w 76" over each file name given; returns the texts.
std::vector<std::string> base64Of(const std::vector<std::string>& paths) {
  std::string command;
  for (const std::string& p : paths) command += "base64 -w 76 " + p + " > " + p + ".b64 && ";
  std::string out;
  EXPECT_EQ(zrtest::runShell(command + "true", &out), 0);
  std::vector<std::string> texts;
  for (const std::string& p : paths) texts.push_back(zrtest::readFile(p + ".b64"));
  return texts;
}

TEST(ZRXTIOTest, DecodesEveryLengthAtEveryCutInEveryMode) {
  zrtest::TempDir dir;
  std::vector<std::string> data, paths;
  for (int n = 0; n <= 300; ++n) {
    data.push_back(randomBytes(static_cast<size_t>(n), static_cast<unsigned>(n)));
    paths.push_back(dir.path() + "/d" + std::to_string(n));
    zrtest::writeFile(paths.back(), data.back());
  }
  const std::vector<std::string> texts = base64Of(paths);
  // The padded start tag puts the text across the first piece boundary.
  // A seeded sample of the lengths by default, in each mode a sample of its
  // own (kit/sweep.h; ZR_TEST_WHOLE=1 imports every length).
  for (Mode mode : {kBlocking, kNonBlocking, kSwitching}) {
    const std::vector<size_t> lengths =
        zrtest::sampledIndexes(301, 48, "lengths, mode " + std::to_string(mode));
    SCOPED_TRACE(zrtest::sweepSetting(lengths.size(), 301));
    for (size_t length : lengths) {
      const int n = static_cast<int>(length);
      for (int pad = 0; pad < 4; ++pad) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " length " + std::to_string(n) + " pad " +
                     std::to_string(pad));
        std::vector<std::string> after;
        ASSERT_EQ(
            importContent(dir.path(), texts[static_cast<size_t>(n)], n, 3900 + pad, mode, &after),
            data[static_cast<size_t>(n)]);
        std::vector<std::string> expected = {"S META", "E META", "E VERSION"};
        if (n == 0) expected.insert(expected.begin(), "E CONTENT");  // no stream for SIZE 0
        ASSERT_EQ(after, expected);
      }
    }
  }
}

TEST(ZRXTIOTest, DecodesOneMegabyteAtEveryCut) {
  zrtest::TempDir dir;
  const std::string original = dir.path() + "/big";
  const int size = 1 << 20;
  zrtest::writeFile(original, randomBytes(static_cast<size_t>(size), 77));
  const std::string b64 = base64Of({original})[0];
  for (Mode mode : {kBlocking, kNonBlocking, kSwitching}) {
    for (int pad = 0; pad < 4; ++pad) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " pad " + std::to_string(pad));
      const std::string back = dir.path() + "/back";
      zrtest::writeFile(back, importContent(dir.path(), b64, size, pad, mode));
      std::string out;
      EXPECT_EQ(zrtest::runShell("cmp " + original + " " + back + " 2>&1", &out), 0) << out;
    }
  }
}

}  // namespace
