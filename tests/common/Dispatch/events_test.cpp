/*
 * Tests the event channel of Dispatcher_UNIX: sendEvent queues events, and each dispatch_timeout
 * cycle delivers one of them, in sending order, to the handler registered for the event's object
 * and type. EventRecorder keeps what arrives, and the fixture's cycle runs one dispatch with a
 * one-second timeout. The tests check the sent and delivered counters, that a full channel drops
 * events with a message on stderr, and that a duplicate registration or a missing unregistration
 * ends the process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Dispatch/dispatcher_unix.h"
#include "kit/capture.h"

namespace {

class EventRecorder : public ZREventHandler {
 public:
  // Keeps a copy of each delivered event, in the order of arrival.
  void handleEvent(const ZREvent* e) override { seen.push_back(*e); }
  std::vector<ZREvent> seen;
};

class EventsTest : public testing::Test {
 protected:
  Dispatcher_UNIX loop;
  // The tests expect true from a cycle that delivers an event; the one-second timeout bounds the
  // wait.
  bool cycle() {
    long sec = 1, usec = 0;
    return loop.dispatch_timeout(sec, usec);
  }
};

TEST_F(EventsTest, CountersStayZeroWithoutCreatingTheChannel) {
  EXPECT_EQ(loop.eventsSent(), 0);
  EXPECT_EQ(loop.eventsDelivered(), 0);
  EXPECT_EQ(loop.nfds(), 0);  // no socket pair linked yet
}

TEST_F(EventsTest, EventsArriveOnePerCycleInSendingOrder) {
  int object = 0;
  EventRecorder r;
  loop.registerEventHandler(&object, 1, &r);
  ZREvent first = {1, &object}, second = {1, &object};
  loop.sendEvent(&first);
  loop.sendEvent(&second);
  EXPECT_EQ(loop.eventsSent(), 2);
  EXPECT_TRUE(r.seen.empty());  // nothing is delivered inside sendEvent
  EXPECT_TRUE(cycle());
  EXPECT_EQ(r.seen.size(), 1u);
  EXPECT_TRUE(cycle());
  ASSERT_EQ(r.seen.size(), 2u);
  EXPECT_EQ(r.seen[1].object, &object);
  EXPECT_EQ(loop.eventsDelivered(), 2);
  loop.unregisterEventHandler(&object, 1);
}

TEST_F(EventsTest, HandlersAreKeyedByObjectAndType) {
  int a = 0, b = 0;
  EventRecorder ra, ra2, rb;
  loop.registerEventHandler(&a, 0, &ra);
  loop.registerEventHandler(&a, 3, &ra2);  // same object, another type
  loop.registerEventHandler(&b, 0, &rb);
  // Traced: (3,a) goes to ra2, (0,b) to rb, (2,a) has no handler, (0,a) goes to ra, so each
  // recorder sees exactly one.
  ZREvent events[] = {{3, &a}, {0, &b}, {2, &a}, {0, &a}};
  for (const ZREvent& e : events) loop.sendEvent(&e);
  for (int i = 0; i < 4; ++i) cycle();
  EXPECT_EQ(ra.seen.size(), 1u);
  EXPECT_EQ(ra2.seen.size(), 1u);
  EXPECT_EQ(rb.seen.size(), 1u);
  EXPECT_EQ(loop.eventsDelivered(), 4);  // the type-2 event was discarded, but counted
  loop.unregisterEventHandler(&a, 0);
  loop.unregisterEventHandler(&a, 3);
  loop.unregisterEventHandler(&b, 0);
}

TEST_F(EventsTest, AFullChannelDropsEventsInsteadOfBlocking) {
  int object = 0;
  ZREvent e = {0, &object};
  zrtest::StderrCapture cap;
  int sends = 0;
  // Sends until the first stderr line appears; the cap of 1000000 ends the loop if no message is
  // ever printed.
  while (cap.text().empty() && sends < 1000000) {
    loop.sendEvent(&e);
    ++sends;
  }
  EXPECT_EQ(cap.text(), "ZREventDispatcher_UNIX::send(): event channel full; event dropped\n");
  const int sent = loop.eventsSent();
  // The last send printed the message and was dropped, so it is one more than the count.
  EXPECT_EQ(sent, sends - 1);  // the dropped one is not counted
  // Every event that went in comes out whole.
  for (int i = 0; i < sent; ++i) cycle();
  EXPECT_EQ(loop.eventsDelivered(), sent);
}

TEST(EventsDeathTest, SecondHandlerForOneObjectAndTypeIsFatal) {
  EXPECT_DEATH(
      {
        Dispatcher_UNIX loop;
        int object = 0;
        EventRecorder r;
        loop.registerEventHandler(&object, 2, &r);
        loop.registerEventHandler(&object, 2, &r);
      },
      "Orbelline assertion failed: "
      "ZREventDispatcher_UNIX::registerHandler\\(object:0x[0-9a-f]+,type:2,"
      "handler:0x[0-9a-f]+\\): already have a handler for this object; file: "
      "src/common/Dispatch/eventdispatcher_unix; line: [0-9]+");
  // A null object is printed as "nil" in the fatal message.
  EXPECT_DEATH(
      {
        Dispatcher_UNIX loop;
        loop.unregisterEventHandler(nullptr, 1);
      },
      "ZREventDispatcher_UNIX::unregisterHandler\\(object:nil,type:1\\): do not have a handler "
      "registered");
}

}  // namespace
