// The large-piece file work of the storage files: the positioned file's
// remembered position and gathered writes, and the reorganisations that
// read and write their files in large pieces (tables in runs of slots, the
// soup through a read window and gathered frames). Each is checked against
// a model of what the bytes must be, over sizes that span several pieces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "server/lumastore/storage/base.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/zrnativeindex.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "server/lumastore/storage/zrsoup.h"

namespace bulkio {

using zrtest::readFile;
using zrtest::StderrCapture;
using zrtest::TempDir;

// Random seeks, reads, writes, size and tell queries, syncs and gathering
// switched on and off, against a string holding what the file must hold.
TEST(RandomAccessFileTest, FollowsAModelOfTheFileUnderMixedOperations) {
  TempDir tmp;
  const std::string path = tmp.path() + "/f";
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    ZRRandomAccessFilePtr f = new ZRRandomAccessFile(path.c_str());
    ASSERT_TRUE(f->create());
    std::string model;
    int64_t at = 0;
    for (int step = 0; step < 1500; ++step) {
      const uint32_t what = rng() % 20;
      if (what < 3) {
        at = static_cast<int64_t>(rng() % (model.size() + 1));
        ASSERT_TRUE(f->seek(at));
      } else if (what < 12) {
        // Mostly runs that continue where the last write ended, at times
        // large enough to pass the gathering limit.
        const size_t n = (rng() % 100 == 0) ? 70000 : 1 + rng() % 40;
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>('a' + rng() % 26);
        ASSERT_TRUE(f->write(bytes.data(), static_cast<int32_t>(n)));
        if (model.size() < static_cast<size_t>(at) + n) model.resize(static_cast<size_t>(at) + n);
        model.replace(static_cast<size_t>(at), n, bytes);
        at += static_cast<int64_t>(n);
      } else if (what < 15) {
        const size_t left = model.size() - static_cast<size_t>(at);
        const size_t n = left == 0 ? 0 : 1 + rng() % left;
        std::string got(n, '\0');
        ASSERT_TRUE(f->read(&got[0], static_cast<int32_t>(n)));
        ASSERT_EQ(got, model.substr(static_cast<size_t>(at), n))
            << "seed " << seed << " step " << step;
        at += static_cast<int64_t>(n);
      } else if (what == 15) {
        // A read past the end fails; the position is then unknown, and the
        // next seek must really move.
        char c;
        ASSERT_TRUE(f->seek(static_cast<int64_t>(model.size())));
        EXPECT_FALSE(f->read(&c, 1));
        at = static_cast<int64_t>(rng() % (model.size() + 1));
        ASSERT_TRUE(f->seek(at));
      } else if (what == 16) {
        ASSERT_EQ(f->size(), static_cast<int64_t>(model.size()));
        at = static_cast<int64_t>(model.size());
      } else if (what == 17) {
        ASSERT_EQ(f->tell(), at);
      } else if (what == 18) {
        ASSERT_TRUE(f->gatherWrites(rng() % 2 == 0));
      } else {
        ASSERT_TRUE(f->sync());
        if (step % 10 == 0) {
          ASSERT_EQ(readFile(path), model) << "after sync, seed " << seed << " step " << step;
        }
      }
    }
    ASSERT_TRUE(f->close());
    ASSERT_EQ(readFile(path), model) << "seed " << seed;
  }
}

// A table whose slots fill several read runs and gathered pieces, with
// deleted rows spread over it: the reorganised file holds the live rows in
// order, numbered from one, and reads back through a fresh open.
TEST(BulkReorganizeTest, TableOfManyRunsKeepsItsLiveRowsInOrder) {
  TempDir tmp;
  const std::string tables = tmp.path() + "/tables/", indexes = tmp.path() + "/indexes/";
  ::mkdir(tables.c_str(), 0777);
  ::mkdir(indexes.c_str(), 0777);
  ZRTableDefinitionPtr d = new ZRTableDefinition(2);
  d->setColumn(0, "ZR_ID", 1, 0);
  d->setIndex(0, "ZRBulkTable_ID_INDEX", true);
  d->setColumn(1, "ZR_VALUE", 1, 0);
  ZRNativeTablePtr t = new ZRNativeTable("ZRBulkTable", d, tables.c_str(), indexes.c_str());
  ASSERT_TRUE(t->create());
  ASSERT_TRUE(t->open(false));
  const uint32_t n = 20000;  // 9-byte slots: about three runs
  std::vector<uint32_t> live;
  for (uint32_t i = 1; i <= n; ++i) {
    ZRTablePtr r = new ZRTable(*d);
    r->setValue(0, ZRUnsigned32(i));
    r->setValue(1, ZRUnsigned32(i * 7));
    ASSERT_TRUE(t->insert(r));
    if (i % 7 != 3) live.push_back(i);
  }
  t->commit();
  for (uint32_t i = 3; i <= n; i += 7) {
    ZRQuery q;
    ZRUnsigned32 key(i);
    q.setTerm(0, 0, &key);
    ASSERT_TRUE(t->deleteRecords(q));
  }
  t->commit();
  ASSERT_TRUE(t->close(false));

  ASSERT_TRUE(t->reorganize());
  ASSERT_TRUE(t->open(false));
  ASSERT_EQ(t->recordCount(), live.size());
  for (uint32_t id = 1; id <= live.size(); ++id) {
    ZRTablePtr r = t->readRecord(id);
    ASSERT_TRUE(r->state() == ZRTable::kValid) << id;
    ASSERT_EQ(static_cast<const ZRUnsigned32*>(r->value(0))->value(), live[id - 1]) << id;
    ASSERT_EQ(static_cast<const ZRUnsigned32*>(r->value(1))->value(), live[id - 1] * 7) << id;
  }
  ASSERT_TRUE(t->close(false));
}

struct Frame {
  uint32_t id;
  bool live;
  std::string text;
};

// The frames of a soup file, read here.
std::vector<Frame> framesOf(const std::string& file) {
  std::vector<Frame> out;
  size_t at = 19;
  while (at + 48 <= file.size() && file[at] != 0) {
    Frame f;
    f.live = file.compare(at, 9, "ObjectID=") == 0;
    f.id = static_cast<uint32_t>(std::stoul(file.substr(at + 20, 10), nullptr, 16));
    const size_t size = std::stoul(file.substr(at + 36, 10), nullptr, 16);
    f.text = file.substr(at + 47, size);
    out.push_back(f);
    at += 48 + size;
  }
  return out;
}

// A soup file several read windows long, with frames larger than a
// frame's first read and deleted frames all over it: the reorganised file
// holds exactly the live frames, in order, and nothing else.
TEST(BulkReorganizeTest, SoupOfManyWindowsKeepsItsLiveFramesInOrder) {
  TempDir tmp;
  const std::string soups = tmp.path() + "/soups/", indexes = tmp.path() + "/indexes/";
  ::mkdir(soups.c_str(), 0777);
  ::mkdir(indexes.c_str(), 0777);
  ZRNativeSoupPtr s =
      new ZRNativeSoup("ZRObjectSoup", new ZRSoupDefinition, soups.c_str(), indexes.c_str());
  ASSERT_TRUE(s->create());
  ASSERT_TRUE(s->open(false));
  std::mt19937 rng(5);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4000; ++i) {
    std::string text = "Name=n" + std::to_string(i) + "\n";
    if (rng() % 40 == 0) text += "Note=" + std::string(3000 + rng() % 9000, 'x') + "\n";
    const BaseObject stored(ObjectID(), RString(text.c_str()), false);
    Base* r = Base::create(&stored);
    ASSERT_TRUE(s->insert(r));
    ids.push_back(r->objectId().value());
    delete r;
    if (i % 100 == 99) {
      ASSERT_TRUE(s->commit());
    }
  }
  ASSERT_TRUE(s->commit());
  for (size_t i = 0; i < ids.size(); i += 3 + rng() % 5) {
    Base* r = nullptr;
    ASSERT_TRUE(s->getObject(ids[i], r));
    ASSERT_TRUE(s->remove(r));
    delete r;
  }
  ASSERT_TRUE(s->commit());
  ASSERT_TRUE(s->close());
  const std::string before = readFile(soups + "ZRObjectSoup.obj");
  ASSERT_GT(before.size(), 3u * 256 * 1024);
  std::vector<Frame> want;
  for (const Frame& f : framesOf(before)) {
    if (f.live) want.push_back(f);
  }

  {
    StderrCapture quiet;
    ASSERT_TRUE(s->reorganize());
  }
  const std::string after = readFile(soups + "ZRObjectSoup.obj");
  std::vector<Frame> got = framesOf(after);
  ASSERT_EQ(got.size(), want.size());
  size_t bytes = 19;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].live);
    ASSERT_EQ(got[i].id, want[i].id);
    ASSERT_EQ(got[i].text, want[i].text) << "frame " << i;
    bytes += 48 + got[i].text.size();
  }
  EXPECT_EQ(after.size(), bytes);
  EXPECT_EQ(after.compare(0, 19, before, 0, 19), 0);
}

}  // namespace bulkio
