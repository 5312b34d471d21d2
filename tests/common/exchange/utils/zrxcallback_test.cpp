// The element callbacks: the reading of id list lines, and the stack through
// which callbacks hand the events of nested elements to each other.
#include "common/exchange/utils/zrxcallback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/exchange/utils/zrxsequentialparser.h"
#include "kit/strings.h"
#include "kit/zrxevents.h"

namespace {

using zrtest::ZRXRecorder;

TEST(ZRXCallbackTest, ReadsOneLineOfAnIdList) {
  const std::string a = "0000001a:00000001", b = "0000001A:FFFFFFFE";
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::pair<uint32_t, uint32_t>> ids;  // high, low
  };
  const std::vector<Case> cases = {
      {"", true, {}},
      {a, true, {{0x1a, 1}}},
      {a + " " + b + " " + a + " " + b,
       true,
       {{0x1a, 1}, {0x1a, 0xfffffffe}, {0x1a, 1}, {0x1a, 0xfffffffe}}},
      {" " + a + " " + b + " ", true, {{0x1a, 1}, {0x1a, 0xfffffffe}}},  // one blank at each end
      {" ", true, {}},
      {a + "  " + b, false, {{0x1a, 1}}},  // an empty word between two blanks
      {a + "  ", false, {{0x1a, 1}}},
      {"  " + a, false, {}},
      {a + " 0000001a:0000001", false, {{0x1a, 1}}},  // 16 characters
      {a + "\n", false, {}},
      {"0000001a-00000001", false, {}},
      {"0x0000001a 0x00000001", false, {}},  // the API's form is not the file's
  };
  for (const Case& c : cases) {
    GOidVector out;
    out.append(GOid(7, 7));  // what was there stays
    EXPECT_EQ(ZRXCallback::readGOidList(zrtest::rstring(c.text), out), c.ok)
        << "'" << c.text << "'";
    ASSERT_EQ(out.count(), static_cast<int32_t>(c.ids.size()) + 1) << "'" << c.text << "'";
    EXPECT_EQ(out[0], GOid(7, 7));
    for (size_t i = 0; i < c.ids.size(); ++i)
      EXPECT_EQ(out[static_cast<int32_t>(i) + 1], GOid(c.ids[i].second, c.ids[i].first)) << c.text;
  }
}

TEST(ZRXCallbackTest, StacksHandOutTheirReferences) {
  ZRXCallbackStack stack;
  ZRXCallbackPtr out;
  EXPECT_FALSE(stack.pop(out));
  EXPECT_FALSE(stack.top().ok());
  ZRXCallbackPtr a = new ZRXCallback, b = new ZRXCallback;
  stack.push(a);
  stack.push(b);
  EXPECT_EQ(b->count(), 2);
  EXPECT_EQ(stack.top(), b);
  EXPECT_TRUE(stack.pop(out));
  EXPECT_EQ(out, b);
  EXPECT_EQ(b->count(), 2);  // the stack's reference went to out
  EXPECT_EQ(stack.size(), 1);
  stack.clear();
  EXPECT_EQ(a->count(), 1);

  ZRXStack elements;
  ZRXElementPtr e;
  EXPECT_FALSE(elements.pop(e));
  EXPECT_EQ(elements.top(), nullptr);
}

// The import's pattern: a callback pushes the callback of a nested element
// at its start; that one receives everything inside and the end, and pops
// itself there. It is held only by the stack, so the parser must keep it
// alive while it finishes its call.
class Nester : public ZRXRecorder {
 public:
  ZRXSequentialParser* parser = nullptr;
  std::vector<zrtest::ZRXEvent> childEvents;  // what the nested callback saw
  bool handleStartCallback(ZRXElement* e) override {
    if (e->name() == "OBJECT") parser->pushCallback(new SelfPopping(parser, &childEvents));
    return ZRXRecorder::handleStartCallback(e);
  }

 private:
  class SelfPopping : public ZRXRecorder {
   public:
    SelfPopping(ZRXSequentialParser* p, std::vector<zrtest::ZRXEvent>* sink)
        : parser_(p), sink_(sink) {}
    bool handleEndCallback(ZRXElement* e) override {
      if (e->name() == "OBJECT") {
        ZRXCallbackPtr self;
        parser_->popCallback(self);
        self = nullptr;  // only the parser holds it now
      }
      const bool ok = ZRXRecorder::handleEndCallback(e);  // touches this after the pop
      *sink_ = events;
      return ok;
    }

   private:
    ZRXSequentialParser* parser_;
    std::vector<zrtest::ZRXEvent>* sink_;
  };
};

TEST(ZRXCallbackTest, ACallbackHandsANestedElementToItsSuccessor) {
  ZRXSequentialParser parser;
  Ref<Nester> root = new Nester;
  root->parser = &parser;
  parser.pushCallback(root.ptr());
  RString input = "<CHILDREN><OBJECT><VERSION/></OBJECT><LINKED/></CHILDREN>";
  ASSERT_EQ(parser.parseString(input), ZRX_WAIT);
  EXPECT_EQ(zrtest::eventLines(root->events),
            (std::vector<std::string>{"S CHILDREN", "S OBJECT", "S LINKED TYPE=INTERNAL",
                                      "E LINKED", "E CHILDREN"}));
  EXPECT_EQ(zrtest::eventLines(root->childEvents),
            (std::vector<std::string>{"S VERSION CONTENT=TRUE", "E VERSION", "E OBJECT"}));
  ZRXCallbackPtr top;
  ASSERT_TRUE(parser.topCallback(top));
  EXPECT_EQ(top.ptr(), static_cast<ZRXCallback*>(root.ptr()));
}

}  // namespace
