// Change texts from clients: a stored object edited by DBObject::changeObject
// (the line readers, the line parse, the add and rem commands with their
// patterns, the update or the dropping of the changes), then the
// transaction aborted and the object made current again, as the server
// does after a failed request. The first byte picks the object (a
// meta-information record or a collection), the line form and the user;
// the rest is the text. Inputs beyond 64 KiB are skipped.
#include <sys/stat.h>

#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

const size_t kMaxInput = 64 * 1024;

class FuzzObject : public DBObject {
 public:
  explicit FuzzObject(Base* record) : DBObject(record) {}
};

DBObject* makeObject(Base* record) { return new FuzzObject(record); }

struct World {
  World() {
    DBObjectPtr::Init();
    RecordFactories f;
    f.metaInfo = f.collection = makeObject;
    registerRecordClasses(f);
    DBObjectPtr::setCacheSize(2000);
    const std::string dir = zrfuzz::freshDir("change_text");
    mkdir((dir + "/soups").c_str(), 0755);
    mkdir((dir + "/indexes").c_str(), 0755);
    soup = new ZRNativeSoup("ZRObjectSoup", DBObjectManager::soupDefinition(),
                            (dir + "/soups/").c_str(), (dir + "/indexes/").c_str());
    soup->create();
    soup->open(false);
    objects = new DBObjectManager(ZRNativeSoupInterface::forName("ZRObjectSoup", soup));
    DBRequestState::current().current_managers.objects = objects;
    meta = store(
        "TType=MetaInfo\nAuthor=anne\nTitle=en:Old\nKeyword=draft\nKeyword=final\nNote=a=b~c\n");
    collection = store(
        "TType=LinkDest\nAuthor=anne\nTitle=en:Reports\nKeyword=q1\nTLinkDest=Collection\nName="
        "reports\n");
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
  ObjectID meta, collection;
};

World& world() {
  static World w;  // closed at exit, so that the index files are released
  return w;
}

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
  DBObjectPtr object;
  if (!DBObjectPtr::Get(object, (mode & 1) != 0 ? w.collection : w.meta)) __builtin_trap();
  const RString before = object->getStoredText();
  const bool changed =
      object->changeObject((mode & 4) != 0 ? "system" : "carl",
                           RString(text.data(), static_cast<int>(text.size())), (mode & 2) != 0);
  const int32_t code = DBRequestState::current().db_error_code;
  if (changed && code != 0) __builtin_trap();
  if (!changed && code != 0 && code != 20 && code != 21 && code != 23 && code != 8 && code != 25)
    __builtin_trap();
  // A failed text leaves the stored record in the object.
  if (!changed && object->GetActive() && object->getStoredText() != before) __builtin_trap();
  DBRequestState::current().db_error_code = 0;
  w.objects->soup()->abort();
  DBObjectPtr::refreshAfterAbort();
  DBObjectPtr again;
  if (!DBObjectPtr::Get(again, object->objectId()) || again->getStoredText() != before)
    __builtin_trap();
  return 0;
}
