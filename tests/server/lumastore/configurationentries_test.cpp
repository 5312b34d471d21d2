// Configuration entries as the database server's configuration requests
// carry them out (insert, delete, history), with their meta-information
// objects, over a real database directory (objectfixture.h). The
// meta-information class is stood in for by a probe that fills in
// TimeCreated at insertion, as that class does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "objectfixture.h"
#include "server/lumastore/dbconfigurationentries.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"

namespace {

using objecttest::ProbeObject;
using objecttest::World;

const char kTime[] = "2024/06/01 12:00:00";

// The ids of the meta-information objects the stand-in made.
std::vector<ObjectID>& metaMade() {
  static std::vector<ObjectID> ids;
  return ids;
}

DBObject* metaInfoCreator(Base* record, const DBObjectPtr::CreateArgs&) {
  MetaInfoBase* meta = dynamic_cast<MetaInfoBase*>(record);
  if (meta != nullptr && meta->timeCreated().length() == 0) meta->setTimeCreated(kTime);
  ProbeObject* o = new ProbeObject(record, DBObject::kNewObject);
  if (o->CheckAndInsert()) metaMade().push_back(o->objectId());
  return o;
}

std::string textOf(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// A world with three collections (alice owns them; bob may write, carl
// only read the first two), a document and the requesters.
class Configurations {
 public:
  Configurations() {
    metaMade().clear();
    DBObjectPtr::registerCreator("MetaInfo", metaInfoCreator);
    root = w.store(collection("alice", "R:u carl;W:u bob"));
    other = w.store(collection("alice", "R:u carl;W:u bob"));
    hidden = w.store(collection("alice", "R:u nobody;W:u nobody"));
    document =
        w.store("TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nAuthor=alice\n");
    as("alice");
  }

  static std::string collection(const std::string& author, const std::string& rights) {
    return "TType=LinkDest\nTLinkDest=Collection\nAuthor=" + author + "\nRights=" + rights + "\n";
  }

  // The requests come from user (also the identified user).
  void as(const char* name) {
    user = name;
    DBRequestState::current().identified_user = user;
    DBRequestState::current().effective_user = user;
    cache.clear();
  }
  DBRequester who() { return DBRequester{cache, 7, user, none, none}; }

  int32_t insert(ObjectID r, uint32_t major, uint32_t minor, const char* comment, uint32_t& cid) {
    return insertConfigurationEntry(*w.engine.database, who(), r, major, minor, comment, cid);
  }
  int32_t remove(ObjectID r, uint32_t major, uint32_t minor, uint32_t& cid) {
    return deleteConfigurationEntry(*w.engine.database, who(), r, major, minor, cid);
  }
  int32_t history(ObjectID r, std::vector<uint32_t>& lengths, std::string& text) {
    RString t;
    const int32_t code = configurationHistory(who(), r, lengths, t);
    text = textOf(t);
    return code;
  }
  // The rows the table holds now, live ones.
  int32_t rows(ObjectID r) {
    std::vector<DBConfigurationEntry> e;
    return w.engine.configurations->getConfigurations(r, e);
  }

  World w;
  ObjectID root, other, hidden, document;
  RString user;
  RStringSet none;
  DBAccessCache cache;
};

// One history record, built from the rules of the record.
std::string record(ObjectID root, uint32_t cid, uint32_t major, uint32_t minor,
                   const std::string& owner, const std::string& comment) {
  char head[128];
  std::snprintf(head, sizeof head,
                "ZR_RootID=0x%08x\nZR_ConfigurationID=0x%08x\nZR_Version=%u.%u\n", root.value(),
                cid, major, minor);
  std::string r = head;
  r += "ZR_ConfigurationOwner=" + owner + "\n";
  r += std::string("ZR_ConfigurationTime=") + kTime + "\n";
  if (!comment.empty()) r += "ZR_ConfigurationComment=" + comment + "\n";
  return r + "\n";
}

// The versions a session reads out of a history: the first "ZR_Version"
// line of each record, split at the first ".", numbers with the base their
// prefix gives.
std::vector<std::pair<uint32_t, uint32_t>> versionsOf(const std::string& text,
                                                      const std::vector<uint32_t>& lengths) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  size_t at = 0;
  for (uint32_t length : lengths) {
    const std::string rec = text.substr(at, length);
    at += length;
    RString value;
    if (!valueOf(RString(rec.c_str()), RString("ZR_Version="), value)) continue;
    const std::string v = textOf(value);
    const size_t dot = v.find('.');
    if (dot == std::string::npos || dot == 0) continue;
    out.push_back({static_cast<uint32_t>(std::strtoul(v.substr(0, dot).c_str(), nullptr, 0)),
                   static_cast<uint32_t>(std::strtoul(v.substr(dot + 1).c_str(), nullptr, 0))});
  }
  return out;
}

TEST(ConfigurationEntryTest, InsertHistoryAndDeleteOfARoot) {
  Configurations c;
  uint32_t cid = 0;
  ASSERT_EQ(c.insert(c.root, 1, 0, "first save", cid), 0);
  EXPECT_EQ(cid, 0xff000001u);
  c.as("bob");  // may write: the entry is his
  ASSERT_EQ(c.insert(c.root, 1, 10, "", cid), 0);
  EXPECT_EQ(cid, 0xff000002u);
  c.as("alice");
  ASSERT_EQ(c.insert(c.other, 2, 0, "elsewhere", cid), 0);
  EXPECT_EQ(cid, 0xff000003u);
  EXPECT_TRUE(c.w.engine.configurations->hasConfiguration(c.root));
  ASSERT_EQ(metaMade().size(), 3u);

  // The meta-information object of an entry.
  EXPECT_EQ(c.w.stored(metaMade()[0]), std::string("TType=MetaInfo\nAuthor=alice\nTimeCreated=") +
                                           kTime + "\nZR_ConfigurationComment=first save\n");

  c.as("carl");  // reads the history, in ascending id
  std::vector<uint32_t> lengths;
  std::string text;
  ASSERT_EQ(c.history(c.root, lengths, text), 0);
  const std::string first = record(c.root, 0xff000001u, 1, 0, "alice", "first save");
  const std::string second = record(c.root, 0xff000002u, 1, 10, "bob", "");
  EXPECT_EQ(text, first + second);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{static_cast<uint32_t>(first.size()),
                                            static_cast<uint32_t>(second.size())}));
  EXPECT_EQ(versionsOf(text, lengths),
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {1, 10}}));

  // Deletion answers the id and takes the meta-information object along.
  c.as("alice");
  cid = 0;
  ASSERT_EQ(c.remove(c.root, 1, 0, cid), 0);
  EXPECT_EQ(cid, 0xff000001u);
  EXPECT_EQ(c.w.stored(metaMade()[0]), "");
  ASSERT_EQ(c.history(c.root, lengths, text), 0);
  EXPECT_EQ(text, second);

  // A deleted entry's id is not handed out again, nor one of a deleted row
  // that held the greatest id.
  ASSERT_EQ(c.remove(c.other, 2, 0, cid), 0);
  EXPECT_EQ(cid, 0xff000003u);
  ASSERT_EQ(c.insert(c.root, 1, 0, "again", cid), 0);
  EXPECT_EQ(cid, 0xff000004u);

  // The last entries gone: no configurations, an empty history.
  ASSERT_EQ(c.remove(c.root, 1, 0, cid), 0);
  ASSERT_EQ(c.remove(c.root, 1, 10, cid), 0);
  EXPECT_EQ(cid, 0xff000002u);
  EXPECT_FALSE(c.w.engine.configurations->hasConfiguration(c.root));
  lengths.assign(3, 9);
  text = "stale";
  ASSERT_EQ(c.history(c.root, lengths, text), 0);
  EXPECT_TRUE(lengths.empty());
  EXPECT_EQ(text, "");
}

TEST(ConfigurationEntryTest, RefusedRequestsChangeNothing) {
  Configurations c;
  uint32_t cid = 0;
  ASSERT_EQ(c.insert(c.root, 1, 0, "kept", cid), 0);
  std::vector<uint32_t> lengths;
  std::string text;
  const struct {
    const char* name;
    const char* user;
    int op;  // 0 insert, 1 delete, 2 history
    ObjectID Configurations::*root;
    uint32_t major, minor;
    int32_t code;
  } cases[] = {
      {"insert under an unknown object", "alice", 0, nullptr, 1, 1, 8},
      {"insert under a document", "alice", 0, &Configurations::document, 1, 1, 11},
      {"insert of a version that has an entry", "alice", 0, &Configurations::root, 1, 0, 9},
      {"insert by a reader", "carl", 0, &Configurations::root, 1, 1, 1},
      {"insert by a stranger", "dave", 0, &Configurations::hidden, 1, 1, 1},
      {"delete of a version without entry", "alice", 1, &Configurations::root, 1, 1, 8},
      {"delete under an unknown object", "alice", 1, nullptr, 1, 0, 8},
      {"delete under a document", "alice", 1, &Configurations::document, 1, 0, 11},
      {"delete by a reader", "carl", 1, &Configurations::root, 1, 0, 1},
      {"history of an unknown object", "alice", 2, nullptr, 0, 0, 8},
      {"history of a document", "alice", 2, &Configurations::document, 0, 0, 11},
      {"history without read access", "dave", 2, &Configurations::hidden, 0, 0, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.as(k.user);
    const ObjectID r = k.root != nullptr ? c.*k.root : ObjectID(9999);
    cid = 12345;
    int32_t code = -1;
    if (k.op == 0) code = c.insert(r, k.major, k.minor, "refused", cid);
    if (k.op == 1) code = c.remove(r, k.major, k.minor, cid);
    if (k.op == 2) code = c.history(r, lengths, text);
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(World::code(), k.code);
    EXPECT_EQ(cid, 12345u);
    EXPECT_EQ(metaMade().size(), 1u);
    EXPECT_EQ(c.rows(c.root), 1);
  }
  // Writing stopped.
  c.as("alice");
  DBRequestState::current().write_stop_flag = true;
  EXPECT_EQ(c.insert(c.root, 1, 1, "", cid), 18);
  EXPECT_EQ(c.remove(c.root, 1, 0, cid), 18);
  DBRequestState::current().write_stop_flag = false;
  EXPECT_EQ(c.rows(c.root), 1);
}

// The meta-information object and the row go in or out together.
TEST(ConfigurationEntryTest, AnInsertionFailingMidwayLeavesNothing) {
  Configurations c;
  // A deleted row holding the greatest id: no id is left.
  ZRTablePtr row = new ZRTable(*c.w.engine.table(5)->definition());
  setIdAt(*row, DBConfigurationManager::kRoot, c.other);
  setNumberAt(*row, DBConfigurationManager::kCid, 0xffffffffu);
  ASSERT_TRUE(c.w.engine.table(5)->insertRecord(row));
  c.w.engine.database->commitTransaction();
  ZRQuery q;
  queryById(q, DBConfigurationManager::kRoot, c.other);
  ASSERT_TRUE(c.w.engine.table(5)->deleteRecords(q));
  c.w.engine.database->commitTransaction();
  EXPECT_EQ(c.w.engine.configurations->greatestCid(), 0xffffffffu);

  uint32_t cid = 12345;
  EXPECT_EQ(c.insert(c.root, 1, 0, "no id left", cid), 9);
  EXPECT_EQ(cid, 12345u);
  ASSERT_EQ(metaMade().size(), 1u);  // made, then taken back by the abort
  EXPECT_EQ(c.w.stored(metaMade()[0]), "");
  EXPECT_EQ(c.rows(c.root), 0);
  EXPECT_FALSE(c.w.engine.configurations->hasConfiguration(c.root));

  // No meta-information class: nothing is inserted either.
  DBObjectPtr::registerCreator("MetaInfo", nullptr);
  EXPECT_EQ(c.insert(c.root, 1, 0, "", cid), 25);
  EXPECT_EQ(c.rows(c.root), 0);
}

TEST(ConfigurationEntryTest, DeletionFailingMidwayKeepsTheRow) {
  Configurations c;
  uint32_t cid = 0;
  ASSERT_EQ(c.insert(c.root, 3, 1, "", cid), 0);
  // The meta-information object cannot be erased (an inactive object in
  // the cache refuses): the deletion is taken back, the row stays.
  DBObjectPtr meta;
  ASSERT_TRUE(DBObjectPtr::Get(meta, metaMade()[0]));
  ProbeObject::of(meta)->deactivate();
  meta.reset();
  uint32_t deleted = 0;
  EXPECT_EQ(c.remove(c.root, 3, 1, deleted), 10);
  EXPECT_EQ(deleted, 0u);
  EXPECT_EQ(c.rows(c.root), 1);
  EXPECT_NE(c.w.stored(metaMade()[0]), "");
}

TEST(ConfigurationEntryTest, CommentsAndMissingMetaInformation) {
  Configurations c;
  uint32_t cid = 0;
  // A comment cannot add lines to the record: line ends become blanks.
  ASSERT_EQ(c.insert(c.root, 1, 0, "two\nAuthor=mallory\r\nlines", cid), 0);
  EXPECT_EQ(textOf(configurationCommentText("")), "");
  // The API's form is stored once, prefixed or not; only a leading prefix
  // counts.
  struct Case {
    const char* comment;
    const char* text;
  } cases[] = {
      {"ZR_ConfigurationComment=first", "ZR_ConfigurationComment=first\n"},
      {"first", "ZR_ConfigurationComment=first\n"},
      {"ZR_ConfigurationComment=", "ZR_ConfigurationComment=\n"},
      {"ZR_ConfigurationComment=a\nZR_ConfigurationComment=b",
       "ZR_ConfigurationComment=a ZR_ConfigurationComment=b\n"},
      {" ZR_ConfigurationComment=x", "ZR_ConfigurationComment= ZR_ConfigurationComment=x\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(textOf(configurationCommentText(k.comment)), k.text);
  std::vector<uint32_t> lengths;
  std::string text;
  ASSERT_EQ(c.history(c.root, lengths, text), 0);
  EXPECT_EQ(text, record(c.root, cid, 1, 0, "alice", "two Author=mallory  lines"));

  // An entry whose meta-information object is gone: the history answers
  // the first three lines, and the entry can still be deleted.
  ASSERT_EQ(c.insert(c.root, 1, 1, "", cid), 0);
  {
    DBObjectPtr meta;
    ASSERT_TRUE(DBObjectPtr::Get(meta, metaMade()[1]));
    ASSERT_TRUE(meta->Erase());
    c.w.engine.database->commitTransaction();
  }
  ASSERT_EQ(c.history(c.root, lengths, text), 0);
  char bare[128];
  std::snprintf(bare, sizeof bare,
                "ZR_RootID=0x%08x\nZR_ConfigurationID=0x%08x\nZR_Version=1.1\n\n", c.root.value(),
                cid);
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_EQ(text.substr(lengths[0]), bare);
  uint32_t deleted = 0;
  ASSERT_EQ(c.remove(c.root, 1, 1, deleted), 0);
  EXPECT_EQ(deleted, cid);
  EXPECT_EQ(c.rows(c.root), 1);
}

}  // namespace
