// Trailer indexes: the node lines with their offsets, the tree's shape and
// balance, duplicates, the INDEX and REFERENCE elements, the index map, and
// a walk over a written index by an independent reader (Python).
#include "api/apps/cplusplus/private/exchange/outin/zrxindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

using zrtest::str;

// Formats the two halves as "0x%08x 0x%08x", the key text the GOid index reads. For example,
// goidText(2, 0x10) gives "0x00000002 0x00000010", which the index writes as "00000002:00000010".
std::string goidText(uint32_t high, uint32_t low) {
  char t[32];
  std::snprintf(t, sizeof t, "0x%08x 0x%08x", high, low);
  return t;
}

// Gives eight zero-padded lowercase hex digits, the form that node lines and reference attributes
// use; hex8(0x8d) is "0000008d".
std::string hex8(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%08x", v);
  return t;
}

// A writer on a fresh file, with its dictionary.
struct Out {
  // dir must stay declared before path, because members are initialized in declaration order and
  // path is built from dir.path().
  zrtest::TempDir dir;
  std::string path = dir.path() + "/index.zrx";
  ZRXElementDictionary dictionary;
  ZRXWriter writer;
  // The writer opens on the new file here, so every offset the index records counts from the start
  // of this file.
  Out() { EXPECT_TRUE(writer.open(path.c_str(), 0)); }
  // Closes the writer before reading the file back whole. The tests compare recorded offsets
  // against positions in this text.
  std::string finish() {
    EXPECT_TRUE(writer.close());
    return zrtest::readFile(path);
  }
};

// One node line, split up: the key text, the value text, and the file offsets of the left and
// right children, where 0 means no child.
struct Line {
  std::string key, value;
  uint32_t left, right;
};

// The node lines of the INDEX element starting at offset, by file offset,
// and the order in which they stand.
std::map<uint32_t, Line> nodeLines(const std::string& file, size_t offset,
                                   std::vector<uint32_t>* order = nullptr) {
  // Keyed by file offset, so the child offsets read from a line can be looked up directly.
  std::map<uint32_t, Line> lines;
  // The first node line starts after the line feed that ends the INDEX start tag. The loop below
  // assumes an "</INDEX>" line follows.
  size_t at = file.find('\n', offset) + 1;
  while (file.compare(at, 9, "</INDEX>\n") != 0) {
    const size_t end = file.find('\n', at);
    const std::string text = file.substr(at, end - at);
    // Splits from the right because string keys may hold blanks. For "b a 00000042:00000002
    // 0000003c 00000000", r, l and v are the last three blanks, so the key is "b a", the value
    // "00000042:00000002", left 0x3c and right 0.
    const size_t r = text.rfind(' '), l = text.rfind(' ', r - 1), v = text.rfind(' ', l - 1);
    lines[static_cast<uint32_t>(at)] = {
        text.substr(0, v), text.substr(v + 1, l - v - 1),
        static_cast<uint32_t>(std::stoul(text.substr(l + 1, 8), nullptr, 16)),
        static_cast<uint32_t>(std::stoul(text.substr(r + 1, 8), nullptr, 16))};
    if (order) order->push_back(static_cast<uint32_t>(at));
    at = end + 1;
  }
  return lines;
}

// With 0x1000 lead bytes, the INDEX starts at 0x1000. The 51-byte tag puts the first line at
// 0x1033, and each 45-byte line follows it. INDEX_SIZE 0x8d = 51 + 45 + 45 ends where "</INDEX>"
// begins, so the end tag is not counted.
TEST(ZRXIndexTest, WorkedExampleByteForByte) {
  Out out;
  const std::string lead(0x1000, 'x');
  out.writer.write(lead.c_str());
  ZRXIndexPtr index = new ZRXGOidIndex("", "GOID", "ENTRY");
  // Key 0x10 is inserted first and 0x8 second. The smaller key's line is written first, and the
  // root line (0x10) points left to it at 0x1033.
  index->insert(goidText(2, 0x10).c_str(), new ZRXNumberValue(0x200));
  index->insert(goidText(2, 0x8).c_str(), new ZRXNumberValue(0x150));
  ASSERT_TRUE(index->write(out.writer, out.dictionary));
  index->writeReference(out.writer, out.dictionary);
  const std::string tag = "<INDEX KEY=\"GOID\" TYPE=\"BINARYTREE\" VALUE=\"ENTRY\">\n";
  // Guards the byte arithmetic in the expected offsets below.
  ASSERT_EQ(tag.size(), 51u);
  EXPECT_EQ(out.finish().substr(0x1000),
            tag +
                "00000002:00000008 00000150 00000000 00000000\n"  // at 0x1033
                "00000002:00000010 00000200 00001033 00000000\n"  // at 0x1060
                "</INDEX>\n"
                "<REFERENCE INDEX_OFFSET=\"00001000\" INDEX_SIZE=\"0000008d\" "
                "NAME=\"GOID_ENTRY_INDEX\" ROOT_OFFSET=\"00001060\"/>\n");
  EXPECT_EQ(index->indexOffset(), 0x1000);
  EXPECT_EQ(index->rootOffset(), 0x1060);
  EXPECT_EQ(index->indexSize(), 0x8d);
}

// Keys 1 to 7 in ascending order: root 2 (1, 4), 4 (3, 6), 6 (5, 7); the
// lines come right subtree first, children before their parent.
TEST(ZRXIndexTest, AscendingKeysGiveTheBalancedShapeInPostOrder) {
  Out out;
  // The declaration puts the index away from offset 0, so a child offset of 0 can only mean no
  // child.
  out.writer.write("<?xml version=\"1.0\"?>\n");
  ZRXIndexPtr index = new ZRXGOidIndex("", "GOID", "OFFSET");
  for (uint32_t k = 1; k <= 7; ++k)
    index->insert(goidText(0, k).c_str(), new ZRXNumberValue(k * 16));
  ASSERT_TRUE(index->write(out.writer, out.dictionary));
  const std::string file = out.finish();
  std::vector<uint32_t> order;
  const auto lines = nodeLines(file, static_cast<size_t>(index->indexOffset()), &order);
  // key.substr(9) skips the "00000000:" high half and reads the low half as a number; offset 0
  // shows as "-".
  auto keyAt = [&](uint32_t offset) {
    return offset == 0 ? std::string("-")
                       : std::to_string(std::stoul(lines.at(offset).key.substr(9), nullptr, 16));
  };
  std::vector<std::string> seen;
  for (uint32_t offset : order) {
    const Line& l = lines.at(offset);
    EXPECT_EQ(l.value, hex8(std::stoul(l.key.substr(9), nullptr, 16) * 16));
    seen.push_back(keyAt(offset) + "(" + keyAt(l.left) + "," + keyAt(l.right) + ")");
  }
  const std::vector<std::string> expected = {"7(-,-)", "5(-,-)", "6(5,7)", "3(-,-)",
                                             "4(3,6)", "1(-,-)", "2(1,4)"};
  EXPECT_EQ(seen, expected);
  // The root is written last, after all of its descendants.
  EXPECT_EQ(static_cast<uint32_t>(index->rootOffset()), order.back());
}

// Small indexes and their references, as one table: what is inserted, the
// text written from the INDEX start tag on, and the reference.
TEST(ZRXIndexTest, SmallIndexesAndTheirReferences) {
  struct Case {
    const char* label;
    std::function<ZRXIndexPtr()> make;
    std::string written;  // from the writer's offset 10 on
    std::string reference;
  };
  const std::string goidTag = "<INDEX KEY=\"GOID\" TYPE=\"BINARYTREE\" VALUE=\"OFFSET\">\n";  // 52
  // Offsets in the references count the ten bytes written first. For "one entry", ROOT_OFFSET is
  // 0x0a + 52 = 0x3e and INDEX_SIZE is 52 + 45 = 0x61. An empty index writes its tags but reports
  // size 0 and root 0. The underscore key form is read like the blank form. A GOid value is
  // written with its second part first: GOid(5, 1) appears as "00000001:00000005".
  const Case cases[] = {
      {"empty", [] { return ZRXIndexPtr(new ZRXGOidIndex("", "GOID", "OFFSET")); },
       goidTag + "</INDEX>\n",
       "<REFERENCE INDEX_OFFSET=\"0000000a\" INDEX_SIZE=\"00000000\" NAME=\"GOID_OFFSET_INDEX\" "
       "ROOT_OFFSET=\"00000000\"/>\n"},
      {"one entry",
       [] {
         ZRXIndexPtr i = new ZRXGOidIndex("", "GOID", "OFFSET");
         i->insert("0x000000ff_0x00000001", new ZRXNumberValue(7));
         return i;
       },
       goidTag + "000000ff:00000001 00000007 00000000 00000000\n</INDEX>\n",
       "<REFERENCE INDEX_OFFSET=\"0000000a\" INDEX_SIZE=\"00000061\" NAME=\"GOID_OFFSET_INDEX\" "
       "ROOT_OFFSET=\"0000003e\"/>\n"},
      {"a duplicate key: both lines, the later entry right of the earlier",
       [] {
         ZRXIndexPtr i = new ZRXGOidIndex("", "ANCHOR", "DOCUMENT");
         i->insert(goidText(1, 1).c_str(), new ZRXGOidValue(GOid(5, 1)));
         i->insert(goidText(1, 1).c_str(), new ZRXGOidValue(GOid(6, 1)));
         return i;
       },
       "<INDEX KEY=\"ANCHOR\" TYPE=\"BINARYTREE\" VALUE=\"DOCUMENT\">\n"  // 56 bytes, to 0x42
       "00000001:00000001 00000001:00000006 00000000 00000000\n"          // 0x42
       "00000001:00000001 00000001:00000005 00000000 00000042\n"          // 0x78
       "</INDEX>\n",
       "<REFERENCE INDEX_OFFSET=\"0000000a\" INDEX_SIZE=\"000000a4\" "
       "NAME=\"ANCHOR_DOCUMENT_INDEX\" ROOT_OFFSET=\"00000078\"/>\n"},
      {"string keys, one with a blank and one escaped, written as given",
       [] {
         ZRXIndexPtr i = new ZRXStringIndex("Name", "NAME", "GOID");
         i->insert("b a", new ZRXGOidValue(GOid(2, 0x42)));
         i->insert("a&#60;", new ZRXGOidValue(GOid(3, 0x42)));
         return i;
       },
       "<INDEX KEY=\"NAME\" TYPE=\"BINARYTREE\" VALUE=\"GOID\">\n"  // 50 bytes, to 0x3c
       "a&#60; 00000042:00000003 00000000 00000000\n"               // 0x3c
       "b a 00000042:00000002 0000003c 00000000\n"                  // 0x67
       "</INDEX>\n",
       "<REFERENCE INDEX_OFFSET=\"0000000a\" INDEX_SIZE=\"00000085\" NAME=\"NAME_GOID_INDEX\" "
       "ROOT_OFFSET=\"00000067\"/>\n"},
      {"a number index writes nothing",
       [] {
         // For the number index, write still succeeds, but no INDEX text appears and the reference
         // carries zero offsets and size.
         ZRXIndexPtr i = new ZRXNumberIndex("", "NUMBER", "OFFSET");
         i->insert("0x00000010", new ZRXNumberValue(1));
         i->insert("0xFFFFFFFF", new ZRXNumberValue(2));
         return i;
       },
       "",
       "<REFERENCE INDEX_OFFSET=\"00000000\" INDEX_SIZE=\"00000000\" "
       "NAME=\"NUMBER_OFFSET_INDEX\" ROOT_OFFSET=\"00000000\"/>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Out out;
    out.writer.write("0123456789");
    ZRXIndexPtr index = c.make();
    ASSERT_TRUE(index->write(out.writer, out.dictionary));
    // Marks where the index text ends and the reference begins, so the two can be compared apart.
    const int32_t before = out.writer.offset();
    index->writeReference(out.writer, out.dictionary);
    const std::string file = out.finish();
    EXPECT_EQ(file.substr(10, static_cast<size_t>(before) - 10), c.written);
    EXPECT_EQ(file.substr(static_cast<size_t>(before)), c.reference);
  }
}

TEST(ZRXIndexTest, ContainsAndGetFindTheEntryNearestTheRoot) {
  ZRXGOidIndex index("", "GOID", "OFFSET");
  EXPECT_FALSE(index.contains(goidText(1, 1).c_str()));
  ZRXIndexValuePtr first = new ZRXNumberValue(1), second = new ZRXNumberValue(2);
  // The duplicate goes below the first entry, so get and contains reach the first one, nearest the
  // root.
  index.insert(goidText(1, 1).c_str(), first);
  index.insert(goidText(1, 1).c_str(), second);
  index.insert(goidText(0, 0xffffffff).c_str(), new ZRXNumberValue(3));
  EXPECT_TRUE(index.contains(goidText(1, 1).c_str()));
  // The underscore form names the same key as the blank form.
  EXPECT_TRUE(index.contains("0x00000001_0x00000001"));
  EXPECT_FALSE(index.contains(goidText(1, 2).c_str()));
  ZRXIndexValuePtr got;
  ASSERT_TRUE(index.get(GOid(1, 1), got));
  EXPECT_EQ(got, first);
  EXPECT_FALSE(index.get(GOid(2, 1), got));
  // A miss returns false and leaves the out value as it was.
  EXPECT_EQ(got, first);  // unchanged
  // remove matches both key and value. Only the entry holding first goes, and get then finds
  // second.
  index.remove(GOid(1, 1), first);
  ASSERT_TRUE(index.get(GOid(1, 1), got));
  EXPECT_EQ(got, second);
  index.remove(GOid(1, 1), first);  // no longer there: nothing happens
  index.remove(GOid(1, 1), second);
  EXPECT_FALSE(index.contains(goidText(1, 1).c_str()));
  EXPECT_TRUE(index.contains(goidText(0, 0xffffffff).c_str()));

  ZRXStringIndex names("Name", "NAME", "GOID");
  names.insert("ab", new ZRXGOidValue(GOid()));
  EXPECT_TRUE(names.contains("ab"));
  EXPECT_FALSE(names.contains("a"));
  // String keys match only exactly, case included. Number keys compare by value, so "0x0000000A"
  // finds "0x0000000a".
  EXPECT_FALSE(names.contains("AB"));
  ZRXNumberIndex numbers("", "N", "V");
  numbers.insert("0x0000000a", new ZRXNumberValue(1));
  EXPECT_TRUE(numbers.contains("0x0000000A"));
  EXPECT_FALSE(numbers.contains("0x0000000b"));
}

TEST(ZRXIndexDeathTest, KeysThatDoNotReadAreWrongFormat) {
  // Text outside the key form aborts with "Wrong format". That includes short digit groups and the
  // "00000001:00000002" form the index itself writes.
  EXPECT_DEATH(ZRXGOidIndex("", "G", "O").insert("0x1 0x2", new ZRXNumberValue(1)), "Wrong format");
  EXPECT_DEATH(ZRXGOidIndex("", "G", "O").contains("00000001:00000002"), "Wrong format");
  EXPECT_DEATH(ZRXNumberIndex("", "N", "O").insert("0000000a", new ZRXNumberValue(1)),
               "Wrong format");
}

// Every line of an index has the length its kinds give: 44 characters for
// GOid keys with numbers, 53 with GOid values, the key's length plus 36 for
// string keys with GOid values (each with its line feed).
TEST(ZRXIndexTest, NodeLineLengths) {
  // All three indexes are written one after another into the same file, each found again by its
  // own indexOffset.
  Out out;
  ZRXIndexPtr numbers = new ZRXGOidIndex("GOid", "GOID", "OFFSET");
  ZRXIndexPtr goids = new ZRXGOidIndex("", "ANCHOR", "DOCUMENT");
  ZRXIndexPtr names = new ZRXStringIndex("Name", "NAME", "GOID");
  // The fixed seed makes the random keys the same on every run. Repeated string keys still give
  // one line each, which the count of 300 checks.
  std::mt19937 random(68);
  for (int i = 0; i < 300; ++i) {
    numbers->insert(goidText(random(), random()).c_str(), new ZRXNumberValue(random()));
    goids->insert(goidText(random(), random()).c_str(), new ZRXGOidValue(GOid(random(), random())));
    names->insert(std::string(1 + random() % 40, static_cast<char>('a' + random() % 26)).c_str(),
                  new ZRXGOidValue(GOid(random(), random())));
  }
  for (ZRXIndexPtr* i : {&numbers, &goids, &names})
    ASSERT_TRUE((*i)->write(out.writer, out.dictionary));
  const std::string file = out.finish();
  struct Kind {
    ZRXIndexPtr index;
    std::function<size_t(const Line&)> length;
  };
  // Line lengths: a key of 17, a value of 8 and two offsets of 8, with blanks, make 44, plus the
  // line feed 45. A GOid value of 17 makes 54. A string key of length k makes k + 37.
  const Kind kinds[] = {{numbers, [](const Line&) { return size_t(45); }},
                        {goids, [](const Line&) { return size_t(54); }},
                        {names, [](const Line& l) { return l.key.size() + 37; }}};
  for (const Kind& k : kinds) {
    std::vector<uint32_t> order;
    const auto lines = nodeLines(file, static_cast<size_t>(k.index->indexOffset()), &order);
    ASSERT_EQ(order.size(), 300u);
    // Compares each line's offset with the next one's. The last line, followed by the end tag, is
    // not measured.
    for (size_t n = 0; n + 1 < order.size(); ++n)
      EXPECT_EQ(order[n + 1] - order[n], k.length(lines.at(order[n]))) << str(k.index->keyWord());
  }
}

TEST(ZRXIndexMapTest, OneIndexPerAttributeWrittenInByteOrder) {
  Out out;
  ZRXIndexMap map;
  ZRXIndexPtr names = new ZRXStringIndex("Name", "NAME", "GOID");
  ZRXIndexPtr goids = new ZRXGOidIndex("GOid", "GOID", "OFFSET");
  ZRXIndexPtr second = new ZRXStringIndex("Name", "SECOND", "GOID");
  EXPECT_TRUE(map.add(names));
  EXPECT_TRUE(map.add(goids));
  // A second index on an attribute already present ("Name") is refused and never written.
  EXPECT_FALSE(map.add(second));
  EXPECT_TRUE(map.contains("GOid"));
  // Attribute lookup is case-sensitive.
  EXPECT_FALSE(map.contains("goid"));
  EXPECT_EQ(map.get("Name"), names);
  EXPECT_FALSE(map.get("Title").ok());
  names->insert("home", new ZRXGOidValue(GOid(1, 2)));
  goids->insert(goidText(2, 1).c_str(), new ZRXNumberValue(5));
  map.writeIndexes(out.writer, out.dictionary);
  map.writeReferences(out.writer, out.dictionary);
  const std::string file = out.finish();
  const size_t goid = file.find("<INDEX KEY=\"GOID\""), name = file.find("<INDEX KEY=\"NAME\"");
  ASSERT_NE(goid, std::string::npos);
  ASSERT_NE(name, std::string::npos);
  // The GOID index, added after NAME, is written first, following the byte order of the attribute
  // names ("GOid" before "Name").
  EXPECT_LT(goid, name);
  EXPECT_EQ(file.find("SECOND"), std::string::npos);
  EXPECT_LT(file.find("NAME=\"GOID_OFFSET_INDEX\""), file.find("NAME=\"NAME_GOID_INDEX\""));
  // Each index records the offset where its start tag actually landed in the file.
  EXPECT_EQ(goids->indexOffset(), static_cast<int32_t>(goid));
  EXPECT_EQ(names->indexOffset(), static_cast<int32_t>(name));
}

// An independent reader walks written indexes: 10^4 random GOid keys (some
// repeated), an index whose entries were partly removed again, and string
// keys. grep finds each INDEX start tag where INDEX_OFFSET says.
TEST(ZRXIndexTest, APythonWalkerReachesEveryLineAndFindsEveryKey) {
  struct Case {
    const char* label;
    std::function<ZRXIndexPtr(std::vector<std::string>& keys)> fill;
  };
  const Case cases[] = {
      {"10^4 GOid keys",
       [](std::vector<std::string>& keys) {
         ZRXGOidIndex* index = new ZRXGOidIndex("", "GOID", "OFFSET");
         std::mt19937 random(4);
         for (int i = 0; i < 10000; ++i) {
           // Only four high values are used, and every tenth key has low 7, so many keys share
           // high halves and some repeat exactly.
           const uint32_t high = random() % 4, low = i % 10 == 0 ? 7 : random();
           index->insert(goidText(high, low).c_str(), new ZRXNumberValue(i));
           char t[20];
           // The expected key is in the written "high:low" form that the walker finds in node
           // lines.
           std::snprintf(t, sizeof t, "%08x:%08x", high, low);
           keys.push_back(t);
         }
         return ZRXIndexPtr(index);
       }},
      {"entries removed by record",
       [](std::vector<std::string>& keys) {
         ZRXGOidIndex* index = new ZRXGOidIndex("", "GOID", "OFFSET");
         std::mt19937 random(5);
         std::vector<std::pair<GOid, ZRXIndexValuePtr>> entries;
         for (int i = 0; i < 3000; ++i) {
           // 3000 entries over 500 keys force many duplicates. Two thirds are then removed in
           // shuffled order by key and value, and only the kept third are listed.
           const GOid id(random() % 500, 1);
           entries.emplace_back(id, new ZRXNumberValue(i));
           index->insert(goidText(id.high, id.low).c_str(), entries.back().second);
         }
         std::shuffle(entries.begin(), entries.end(), random);
         for (size_t i = 0; i < entries.size(); ++i) {
           if (i % 3 != 0) {
             index->remove(entries[i].first, entries[i].second);
           } else {
             char t[20];
             std::snprintf(t, sizeof t, "%08x:%08x", entries[i].first.high, entries[i].first.low);
             keys.push_back(t);
           }
         }
         return ZRXIndexPtr(index);
       }},
      {"string keys",
       [](std::vector<std::string>& keys) {
         ZRXStringIndex* index = new ZRXStringIndex("Name", "NAME", "GOID");
         std::mt19937 random(6);
         for (int i = 0; i < 2000; ++i) {
           std::string key(1 + random() % 12, 'a');
           // The keys mix letters, the characters that need escaping, and two bytes outside the
           // letters. Each key is escaped before insert, because the index writes keys as given.
           for (char& c : key) c = "ab&#;<\xe9\x7f"[random() % 8];
           key = str(zrxEscape(zrtest::rstring(key)));
           index->insert(zrtest::rstring(key), new ZRXGOidValue(GOid(i, 1)));
           keys.push_back(key);
         }
         return ZRXIndexPtr(index);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Out out;
    // The header places the index away from offset 0.
    out.writer.write("<?xml version=\"1.0\"?>\n<ZRX>\n");
    std::vector<std::string> keys;
    ZRXIndexPtr index = c.fill(keys);
    ASSERT_TRUE(index->write(out.writer, out.dictionary));
    // The file is closed before the script reads it.
    out.finish();
    std::string keysText;
    for (const std::string& k : keys) keysText += k + "\n";
    zrtest::writeFile(out.dir.path() + "/keys", keysText);
    std::string output;
    // The script gets the file, the index offset, the root offset, the size in hex8 form and the
    // key file. It is expected to exit 0 and print "nodes=N height=H".
    const int code = zrtest::runShell("python3 " OUTIN_TEST_DIR "/walk_index.py " + out.path + " " +
                                          hex8(static_cast<uint32_t>(index->indexOffset())) + " " +
                                          hex8(static_cast<uint32_t>(index->rootOffset())) + " " +
                                          hex8(static_cast<uint32_t>(index->indexSize())) + " " +
                                          out.dir.path() + "/keys",
                                      &output);
    EXPECT_EQ(code, 0) << output;
    int nodes = 0, height = 0;
    ASSERT_EQ(std::sscanf(output.c_str(), "nodes=%d height=%d", &nodes, &height), 2) << output;
    // Every inserted or kept key, duplicates included, must be reached as its own node.
    EXPECT_EQ(nodes, static_cast<int>(keys.size()));
    // The height may not exceed 2·log2(n+1); for 10^4 nodes that is about 26.6, so at most 26
    // levels.
    EXPECT_LE(height, 2 * std::log2(nodes + 1.0));
    std::string grep;
    // grep -boa prints the byte offset of each match. Exactly one "<INDEX " must appear, at
    // INDEX_OFFSET, so no escaped key may contain that text.
    ASSERT_EQ(zrtest::runShell("grep -boa '<INDEX ' " + out.path, &grep), 0);
    EXPECT_EQ(grep, std::to_string(index->indexOffset()) + ":<INDEX \n");
  }
}

}  // namespace
