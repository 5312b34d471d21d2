// The server-pool to-do entry over the wire, on real server collections:
// any session marks the server collection of an address for an update.
#include <gtest/gtest.h>

#include <string>

#include "lumastorekit.h"

namespace {

using lumatest::commandAnswer;
using lumatest::DbPeer;
using lumatest::identifyTrusted;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

// Whether line appears as a whole line of text; the leading "\n" lets the first line match, and a
// last line without its own newline never does.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// 4: a plain collection that carries 10.0.0.9 (the query's first hit);
// 5: the server collection of 10.0.0.9; 6: that of 10.0.0.7, marked as
// updated before.
TEST(LumastorePoolTest, ToDoEntryMarksTheServerCollection) {
  LumastoreHome home;
  ASSERT_TRUE(lumatest::seedObjects(
      home,
      {{"TType=LinkDest\nTLinkDest=Collection\nName=notserver\nUServer=10.0.0.9\n",
        "Parent=0x00000002\n"},
       {"TType=LinkDest\nTLinkDest=Collection\nName=pool9\nTCollection=ServColl\nUServer=10.0.0."
        "9\n",
        "Parent=0x00000002\n"},
       {"TType=LinkDest\nTLinkDest=Collection\nName=pool7\nTCollection=ServColl\nUServer=10.0.0.7\n"
        "TS_Update=0x11111111\nTS_Update_Request=0x22222222\n",
        "Parent=0x00000002\n"}}))
      << home.log();
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer anne;
  ASSERT_TRUE(anne.connect(server.port(), true));
  // anne has no user object, so she identifies with id 0.
  ASSERT_EQ(identifyTrusted(anne, home, "anne", ""), "0x00000000 anne");
  EXPECT_EQ(commandAnswer(anne, "server_pool_todo_list_entry send 10.0.0.9 0x5a000003"),
            "successful");
  EXPECT_EQ(commandAnswer(anne, "server_pool_todo_list_entry send 10.0.0.7 0x5a000004"),
            "successful");
  EXPECT_EQ(commandAnswer(anne, "server_pool_todo_list_entry send 10.0.0.8 0x5a000004"),
            "no server collection for 10.0.0.8");
  EXPECT_EQ(server.stop(), 0);

  // The records are read from the home only after the server has exited with 0.
  const std::string plain = lumatest::storedRecord(home, 4);
  const std::string pool9 = lumatest::storedRecord(home, 5);
  const std::string pool7 = lumatest::storedRecord(home, 6);
  EXPECT_EQ(plain.find("TS_Update"), std::string::npos) << plain << "\n---\n"
                                                        << pool9 << "\n---\n"
                                                        << pool7;
  EXPECT_TRUE(hasLine(pool9, "TS_Update_Request=0x5a000003")) << pool9;
  EXPECT_TRUE(hasLine(pool7, "TS_Update_Request=0x5a000004")) << pool7;
  // A new entry replaces the earlier request stamp rather than adding a second line.
  EXPECT_EQ(pool7.find("0x22222222"), std::string::npos) << pool7;
  // The earlier TS_Update line is gone as well.
  EXPECT_EQ(pool7.find("TS_Update="), std::string::npos) << pool7;
}

}  // namespace
