// Client input to the link-graph classes: a change text applied to a
// stored collection, link or anchor (their own add and rem rules for
// names, titles, keywords, hints, link types and the collection type,
// with patterns), or a parameter text handed to DBObjectPtr::CreateNew of
// a collection, an anchor or a link ("Parent=", "RemoteID=", "SpecialColl=",
// "Doc=", "Src=", "Dest=" lines). Then the transaction is aborted and the
// object must be its stored record again. The first byte picks the case,
// the line form and the user; the rest is the text. Inputs beyond 64 KiB
// are skipped.
#include <sys/stat.h>

#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

const size_t kMaxInput = 64 * 1024;

struct World {
  World() {
    DBObjectPtr::Init();
    DBObjectPtr::setCacheSize(2000);
    const std::string dir = zrfuzz::freshDir("link_graph");
    mkdir((dir + "/soups").c_str(), 0755);
    mkdir((dir + "/indexes").c_str(), 0755);
    soup = new ZRNativeSoup("ZRObjectSoup", DBObjectManager::soupDefinition(),
                            (dir + "/soups/").c_str(), (dir + "/indexes/").c_str());
    soup->create();
    soup->open(false);
    objects = new DBObjectManager(ZRNativeSoupInterface::forName("ZRObjectSoup", soup));
    DBRequestState& r = DBRequestState::current();
    r.current_managers.objects = objects;
    r.identified_user = r.effective_user = "system";
    ids[0] = store(
        "TType=LinkDest\nAuthor=anne\nTitle=en:Reports\nKeyword=q1\nTLinkDest=Collection\nName="
        "reports\nName=annual\n");
    ids[1] = store("TType=Link\nHint=reports (Title)en:Reports\n");
    ids[2] = store(
        "TType=LinkDest\nAuthor=anne\nTLinkDest=CollMember\nTCollMember=Anchor\nLinkType=inline\n");
    store("TType=LinkDest\nTLinkDest=Collection\nName=dummyparent\n");
  }
  ~World() {
    DBObjectPtr::clearCache();
    DBRequestState::current().reset();
    delete objects;
    soup->close();
  }
  ObjectID store(const char* text) {
    BaseObject bo(ObjectID(), text, false);
    Base* record = Base::create(&bo);
    objects->soup()->insert(record);
    const ObjectID id = record->objectId();
    delete record;
    objects->soup()->commit();
    return id;
  }

  ZRNativeSoupPtr soup;
  DBObjectManager* objects;
  ObjectID ids[3];
};

World& world() {
  static World w;  // closed at exit, so that the index files are released
  return w;
}

const char* const kNewRecords[] = {
    "TType=LinkDest\nTLinkDest=Collection\nName=fresh\n",
    "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\n",
    "TType=Link\nHint=fresh\n",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  world();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  World& w = world();
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const std::string text = in.rest();
  const RString input(text.data(), static_cast<int>(text.size()));
  const RString user = (mode & 4) != 0 ? "system" : "anne";
  const int which = (mode >> 3) % 3;
  DBRequestState::current().db_error_code = 0;
  DBObjectPtr object;
  if (!DBObjectPtr::Get(object, w.ids[which])) __builtin_trap();
  const RString before = object->getStoredText();
  if ((mode & 1) == 0) {
    DBRequestState::current().time_modified_set_flag = false;
    const bool changed = object->changeObject(user, input, (mode & 2) != 0);
    if (changed && DBRequestState::current().db_error_code != 0) __builtin_trap();
  } else {
    DBAccessCache cache;
    const RStringSet none;
    DBObjectPtr made;
    DBObjectPtr::CreateNew(made, BaseObject(ObjectID(), kNewRecords[which], false), input, cache, 1,
                           user, none, none);
  }
  DBRequestState::current().db_error_code = 0;
  w.objects->soup()->abort();
  DBObject::dummyIds().clear();
  DBObject::surfaceIds().clear();
  DBObjectPtr::refreshAfterAbort();
  DBObjectPtr again;
  if (!DBObjectPtr::Get(again, w.ids[which]) || again->getStoredText() != before) __builtin_trap();
  return 0;
}
