// Progress entries of ZR_API_KVCSP against a session-server peer of the
// test's own that keeps each entry's text as the database does: the text
// that setProgress sends, what getProgress makes of a stored text, the id
// texts, the old protocol and the trace lines.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/utils/verbose.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"

namespace progress_test {
namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// The reasons as a list, each made by make.
ZR_API_Error reasonList(const std::vector<Reason>& reasons) {
  ErrorPrivate e;
  for (const Reason& r : reasons) e.add(r);
  return toApiError(e);
}

Reason reason(int32_t source, int32_t code, const char* quote, int32_t type = Reason::kError) {
  Reason r(code);
  r.source = source;
  r.quote = quote;
  r.type = type;
  return r;
}

std::string record(const ZR_API_Object& o) { return o.private_().attributes().toRecord().chars(); }

// A text peer of the given protocol that keeps entries as the database
// does: 86 numbers them from 42, 88 stores the sent text, 89 answers it;
// an unknown entry (0 among them) is refused with error 1.
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {}

  void start(uint32_t protocol = 740) {
    KvPeer::Ready ready;
    ready.word = protocol;
    peer_.reset(new KvPeer(false, ready));
    answer(24, [](const KvRequest&) { return KvPeer::str("0x0000002a alice"); });
    answer(26, [](const KvRequest&) { return KvPeer::str(""); });
    answer(86, [this](const KvRequest&) {
      std::lock_guard<std::mutex> hold(mutex_);
      entries_[next_] = "";
      return std::to_string(0) + " " + std::to_string(next_++) + " ";
    });
    answer(87, [this](const KvRequest& q) {
      std::lock_guard<std::mutex> hold(mutex_);
      return std::string(entries_.erase(idOf(q)) ? "0 " : "1 ");
    });
    answer(88, [this](const KvRequest& q) {
      std::lock_guard<std::mutex> hold(mutex_);
      const uint32_t id = idOf(q);
      if (!entries_.count(id)) return std::string("1 ");
      // The id, the counted length, the text and its NUL.
      const size_t at = q.body.find(' ', q.body.find(' ') + 1) + 1;
      entries_[id] = q.body.substr(at, q.body.size() - at - 1);
      return std::string("0 ");
    });
    answer(89, [this](const KvRequest& q) {
      std::lock_guard<std::mutex> hold(mutex_);
      const uint32_t id = idOf(q);
      if (!entries_.count(id)) return std::string("1 ");
      return "0 " + KvPeer::str(entries_[id]);
    });
    api_.reset(new ZR_API_KVCSP("127.0.0.1", peer_->port()));
    ASSERT_EQ(zrtest::apiReasons(api_->server_()->error()), "");
  }
  void answer(int32_t code, std::function<std::string(const KvRequest&)> body) {
    peer_->on(code, [code, body](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, code, body(q), 0, false}};
    });
  }
  static uint32_t idOf(const KvRequest& q) { return uint32_t(std::stoul(q.body)); }
  std::string stored(uint32_t id) {
    std::lock_guard<std::mutex> hold(mutex_);
    return entries_.count(id) ? entries_[id] : "-";
  }
  void store(uint32_t id, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_[id] = text;
  }
  std::vector<int32_t> codesSince(size_t from) {
    std::vector<int32_t> out;
    const std::vector<KvRequest> all = peer_->requests();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].code != 26) out.push_back(all[i].code);
    return out;
  }

  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  std::unique_ptr<KvPeer> peer_;
  std::unique_ptr<ZR_API_KVCSP> api_;
  std::mutex mutex_;
  std::map<uint32_t, std::string> entries_;
  uint32_t next_ = 42;
};

TEST_F(ProgressTest, StartSetGetEnd) {
  start();
  const ZR_API_startProgress_Out started = api_->startProgress();
  ASSERT_EQ(zrtest::apiReasons(started.error), "");
  EXPECT_EQ(zrtest::apiText(started.progress), "0x0000002a");
  EXPECT_EQ(stored(42), "");

  ZR_API_setProgress_In set;
  set.progress = started.progress;
  set.object.insert(ZR_API_Attribute("ZR_State", "INPROGRESS"));
  set.object.insert(ZR_API_Attribute("ZR_Progress", "0"));
  ASSERT_EQ(zrtest::apiReasons(api_->setProgress(set).error), "");
  EXPECT_EQ(stored(42), "ZR_Progress=0\nZR_State=INPROGRESS\n");
  ZR_API_getProgress_In get;
  get.progress = started.progress;
  const ZR_API_getProgress_Out got = api_->getProgress(get);
  EXPECT_EQ(zrtest::apiReasons(got.error), "");
  EXPECT_EQ(record(got.object), "ZR_Progress=0\nZR_State=INPROGRESS\n");
  EXPECT_EQ(got.messages.count(), 0);

  ZR_API_endProgress_In end;
  end.progress = started.progress;
  EXPECT_EQ(zrtest::apiReasons(api_->endProgress(end).error), "");
  EXPECT_EQ(stored(42), "-");
  // The entry is gone: each request fails at the server.
  EXPECT_EQ(zrtest::apiReasons(api_->endProgress(end).error), "1:1:");
  EXPECT_EQ(zrtest::apiReasons(api_->setProgress(set).error), "1:1:");
  const ZR_API_getProgress_Out gone = api_->getProgress(get);
  EXPECT_EQ(zrtest::apiReasons(gone.error), "1:1:");
  EXPECT_EQ(gone.object.count(), 0);
}

// The entry text for an object and its two lists.
TEST_F(ProgressTest, SetWritesTheReasonsOfErrorListsOnly) {
  start();
  struct Case {
    const char* label;
    std::vector<Reason> messages, errors;
    const char* text;
  } cases[] = {
      {"no reasons", {}, {}, "ZR_State=FINISHED\n"},
      {"two messages",
       {reason(50001, 28, ""), reason(1, 15, "a;b")},
       {},
       "ZR_Message0=50001;28;\nZR_Message1=1;15;a;b\nZR_State=FINISHED\n"},
      {"an error", {}, {reason(4, 12, "text")}, "ZR_Error0=4;12;text\nZR_State=FINISHED\n"},
      // A list that ends with a warning or a notice is no error: left out,
      // whatever came before.
      {"messages ending with a warning",
       {reason(1, 2, "x"), reason(1, 3, "y", Reason::kWarning)},
       {reason(1, 4, "z"), reason(1, 5, "n", Reason::kNotice)},
       "ZR_State=FINISHED\n"},
      // Errors written beside messages; warnings before the last error
      // travel (as errors when read back).
      {"both lists",
       {reason(1, 3, "w", Reason::kWarning), reason(2, 6, "m")},
       {reason(7, 8, "e")},
       "ZR_Error0=7;8;e\nZR_Message0=1;3;w\nZR_Message1=2;6;m\nZR_State=FINISHED\n"},
      // Line ends cannot add lines to the entry.
      {"line ends",
       {reason(1, 9, "one\r\ntwo\nZR_State=ERROR")},
       {},
       "ZR_Message0=1;9;onetwoZR_State=ERROR\nZR_State=FINISHED\n"},
      {"negative numbers", {reason(-1, -2, "")}, {}, "ZR_Message0=-1;-2;\nZR_State=FINISHED\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZR_API_setProgress_In set;
    set.progress = "0x0000002a";
    set.object.insert(ZR_API_Attribute("ZR_State", "FINISHED"));
    set.messages = reasonList(c.messages);
    set.errors = reasonList(c.errors);
    store(42, "old");
    ASSERT_EQ(zrtest::apiReasons(api_->setProgress(set).error), "");
    EXPECT_EQ(stored(42), c.text);
  }
  // A name the object holds already gets the reason as a further value.
  ZR_API_setProgress_In set;
  set.progress = "0x0000002a";
  set.object.insert(ZR_API_Attribute("ZR_Message0", "mine"));
  set.messages = reasonList({reason(1, 2, "")});
  ASSERT_EQ(zrtest::apiReasons(api_->setProgress(set).error), "");
  EXPECT_EQ(stored(42), "ZR_Message0=1;2;\nZR_Message0=mine\n");
}

// What getProgress makes of a stored text.
TEST_F(ProgressTest, GetReadsTheReasonsBackFromAnyStoredText) {
  start();
  struct Case {
    const char* text;
    const char* error;
    const char* object;
    const char* messages;
  } cases[] = {
      {"ZR_Message0=50001;28;\nZR_Message1=1;15;a;b\nZR_State=FINISHED\n", "",
       "ZR_State=FINISHED\n", "50001:28:; 1:15:a;b"},
      // Stored errors are the answer's error, and nothing else is returned.
      {"ZR_Error0=4;12;text\nZR_Message0=1;2;m\nZR_State=ERROR\n", "4:12:text", "", ""},
      // The first missing index ends the list; later ones stay attributes.
      {"ZR_Message0=1;2;\nZR_Message2=3;4;\nZR_Error1=5;6;\n", "",
       "ZR_Error1=5;6;\nZR_Message2=3;4;\n", "1:2:"},
      // Short values and the bases of strtol.
      {"ZR_Message0=abc\nZR_Message1=7\nZR_Message2=0x10;010;q;r;\nZR_Message3=;;\n", "", "",
       "0:0:; 7:0:; 16:8:q;r;; 0:0:"},
      // Synthetic attributes are dropped, others kept as stored.
      {"ObjectID=0x00000005\nParent=0x00000002\nZR_Progress=50\n", "", "ZR_Progress=50\n", ""},
      // Only the names the writer makes are reasons; a "TType" keeps its
      // first value, as in any object read from record text.
      {"ZR_Message0=1;2;\nZR_Message00=a\nZR_Message01=b\nZR_Message+1=c\nTType=y\nTType=x\n", "",
       "TType=x\nZR_Message+1=c\nZR_Message00=a\nZR_Message01=b\n", "1:2:"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    store(42, c.text);
    ZR_API_getProgress_In get;
    get.progress = "0x0000002a";
    const ZR_API_getProgress_Out got = api_->getProgress(get);
    EXPECT_EQ(zrtest::apiReasons(got.error), c.error);
    EXPECT_EQ(record(got.object), c.object);
    EXPECT_EQ(zrtest::apiReasons(got.messages), c.messages);
    for (int i = 0; i < got.messages.count(); ++i) {
      ZR_API_Reason r;
      got.messages.reason(i, r);
      EXPECT_EQ(r.type(), 0);
      EXPECT_EQ(std::string(r.record_().sourcename.chars()), "");
    }
  }
}

// The entry a progress id text names: "0x" and up to eight hex digits of
// either case; anything else is entry 0, which the server refuses.
TEST_F(ProgressTest, IdTexts) {
  start();
  store(42, "ZR_State=X\n");
  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"0x0000002a", ""},      {"0x0000002A", ""}, {"0x2a", ""}, {"0x0000002a 0x1", ""},
      {"42", "1:1:"},          {"0X2a", "1:1:"},   {"", "1:1:"}, {"0x", "1:1:"},
      {"0x00000002a", "1:1:"},  // the ninth digit is not read: entry 2
  };
  for (const Case& c : cases) {
    ZR_API_getProgress_In get;
    get.progress = c.id;
    EXPECT_EQ(zrtest::apiReasons(api_->getProgress(get).error), c.error) << c.id;
  }
  const std::vector<KvRequest> all = peer_->requests();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(idOf(all[all.size() - 1]), 2u);
  EXPECT_EQ(idOf(all[all.size() - 2]), 0u);
}

TEST_F(ProgressTest, ProtocolUpTo730RefusesAllFourSendingNothing) {
  start(730);
  const size_t from = peer_->requests().size();
  ZR_API_endProgress_In end;
  end.progress = "0x0000002a";
  ZR_API_setProgress_In set;
  set.progress = "0x0000002a";
  ZR_API_getProgress_In get;
  get.progress = "0x0000002a";
  const ZR_API_startProgress_Out started = api_->startProgress();
  EXPECT_EQ(zrtest::apiReasons(started.error), "1:37:");
  EXPECT_EQ(zrtest::apiText(started.progress), "");
  EXPECT_EQ(zrtest::apiReasons(api_->endProgress(end).error), "1:37:");
  EXPECT_EQ(zrtest::apiReasons(api_->setProgress(set).error), "1:37:");
  EXPECT_EQ(zrtest::apiReasons(api_->getProgress(get).error), "1:37:");
  EXPECT_EQ(codesSince(from), std::vector<int32_t>{});
}

TEST_F(ProgressTest, TraceLinesUnderTheirTopic) {
  start();
  ZR_API_setProgress_In set;
  set.progress = "0x0000002a";
  set.object.insert(ZR_API_Attribute("ZR_State", "ERROR"));
  set.messages = reasonList({reason(1, 2, "m")});
  set.errors = reasonList({reason(3, 4, "e;f")});
  ZR_API_getProgress_In get;
  get.progress = "0x0000002a";
  store(42, "");
  const std::string text = "ZR_Error0=3;4;e;f\nZR_Message0=1;2;m\nZR_State=ERROR\n";
  const std::vector<std::string> setLines = {
      "ZR_API_KVCSP::setProgress(): Progress message set\n"
      "ZR_API_KVCSP::setProgress(): ZR_Message0=1;2;m\n"
      "ZR_API_KVCSP::setProgress(): Progress message set\n"
      "ZR_API_KVCSP::setProgress(): ZR_Error0=3;4;e;f\n",
      "ZR_API_KVCSP::setProgress(): Progress object: " + text + "\n"};
  const std::vector<std::string> getLines = {
      "ZR_API_KVCSP::getProgress(): Progress object: " + text + "\n",
      "ZR_API_KVCSP::getProgress(): Key: ZR_Message0\n"
      "ZR_API_KVCSP::getProgress(): Message found: 1;2;m\n"
      "ZR_API_KVCSP::getProgress(): Source: 1\n"
      "ZR_API_KVCSP::getProgress(): Code: 2\n"
      "ZR_API_KVCSP::getProgress(): Quote: m\n"
      "ZR_API_KVCSP::getProgress(): Key: ZR_Message1\n"
      "ZR_API_KVCSP::getProgress(): Error found: 3;4;e;f\n"
      "ZR_API_KVCSP::getProgress(): Source: 3\n"
      "ZR_API_KVCSP::getProgress(): Code: 4\n"
      "ZR_API_KVCSP::getProgress(): Quote: e;f\n"};
  for (const char* topics : {"DEB_API_PROGRESS", "DEB_API"}) {
    SCOPED_TRACE(topics);
    zrtest::VerboseScope verbose(0);
    Verbose::instance()->setTopics(topics);
    std::string log;
    {
      zrtest::StderrCapture err;
      ASSERT_EQ(zrtest::apiReasons(api_->setProgress(set).error), "");
      EXPECT_EQ(zrtest::apiReasons(api_->getProgress(get).error), "3:4:e;f");
      log = err.text();
    }
    Verbose::instance()->setTopics("");
    const bool on = std::string(topics) == "DEB_API_PROGRESS";
    for (const std::string& line : setLines)
      EXPECT_EQ(log.find(line) != std::string::npos, on) << log;
    for (const std::string& line : getLines)
      EXPECT_EQ(log.find(line) != std::string::npos, on) << log;
  }
}

}  // namespace
}  // namespace progress_test
