#include "api/apps/cplusplus/private/exchange/sequential_access/zrxchildrencallback.h"

#include <fcntl.h>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxcontainercallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrximportutil.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxobjectcallback.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "common/Dispatch/transparentio.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "common/utils/file.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXChildrenCallback";
const char* const kTags = "DEB_ZRX_TAGS";
const char* const kTopic = "DEB_ZRX";
const char* const kRemote = "DEB_ZRX_REMOTE";

ZR_API_Object idObject(const GOid& goid) {
  ZRXVersion record(goid, 0, 0);
  record.addAttribute("GOid", goid.toString());
  return zrxObjectOf(record);
}

// The collection as the manager's maps know it: its first version adapted
// to this server, as every imported object is before it is mapped.
ZR_API_Object parentObject(ZRXParseManager* manager, const ZRXObjectPtr& parent) {
  if (!parent.ok() || parent->versions().count() == 0) return ZR_API_Object();
  ZR_API_Object object = zrxObjectOf(*parent->versions()[0]);
  manager->adaptObject(object);
  return object;
}

// The OID-map key of a reference to an object of the file: its id adapted
// to this server like the object's own (a saved file names a member
// written elsewhere in it by the id it had where it was saved).
GOid adaptedId(ZRXParseManager* manager, const GOid& goid) {
  ZR_API_Object object = idObject(goid);
  if (!manager->adaptObject(object)) return goid;
  return zrxGOidOf(object);
}

// Marks the manager as in a second parse and puts its input stream back
// when the second parse ends.
class InputSwap {
 public:
  InputSwap(ZRXParseManager* manager, const TransparentIOPtr& input)
      : manager_(manager), kept_(manager->input()) {
    manager_->setInput(input);
    manager_->setInSecondParse(true);
  }
  ~InputSwap() {
    manager_->setInSecondParse(false);
    manager_->setInput(kept_);
  }

 private:
  ZRXParseManager* manager_;
  TransparentIOPtr kept_;
};

}  // namespace

ZRXChildrenCallback::ZRXChildrenCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                         const ZRXObjectPtr& parent, bool stopAfterObject)
    : parser_(parser), manager_(manager), parent_(parent), stopAfterObject_(stopAfterObject) {
  ZR_ASSERT(parser != nullptr && manager != nullptr, "ZRXChildrenCallback: no parser or manager",
            kPath);
  setName("CHILDREN");
}

ZRXChildrenCallback::~ZRXChildrenCallback() {
  childOids_.clear();
  parent_ = ZRXObjectPtr();
}

void ZRXChildrenCallback::addChildOids(const std::vector<GOid>& ids) {
  childOids_.insert(childOids_.end(), ids.begin(), ids.end());
}

bool ZRXChildrenCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  ZR_VERBOSE(kTags, "ZRXChildrenCallback::handleStartCallback(): " << name);
  if (name == "OBJECT") {
    parser_->pushCallback(
        ZRXCallbackPtr(new ZRXObjectCallback(parser_, manager_, parent_, stopAfterObject_)));
  } else if (name == "CONTAINER") {
    parser_->pushCallback(
        ZRXCallbackPtr(new ZRXContainerCallback(parser_, manager_, parent_, stopAfterObject_)));
  } else if (name == "LINKED") {
    return linked_(element);
  }
  return true;
}

bool ZRXChildrenCallback::handleEndCallback(ZRXElement* element) {
  ZR_VERBOSE(kTags, "ZRXChildrenCallback::handleEndCallback(): " << element->name());
  if (element->name() != "CHILDREN") return true;
  ZRXCallbackPtr self;
  parser_->popCallback(self);
  ZRXCallbackPtr top;
  if (stopAfterObject_ && !parser_->topCallback(top)) {
    // The parse's own top callback (the driver's children flag, a second
    // parse) met a CHILDREN end in its input: it stays and passes it over.
    parser_->pushCallback(self);
    return true;
  }
  const bool below = parser_->topCallback(top);
  ZR_ASSERT(below, "Callback stack error1", kPath);
  if (top->name() == "CONTAINER")
    static_cast<ZRXContainerCallback*>(top.ptr())->setChildren(childOids_);
  return true;
}

bool ZRXChildrenCallback::linked_(ZRXElement* element) {
  const GOid goid = zrxParseExchangeId(element->attribute("GOID"));
  const RString type = element->attribute("TYPE");
  // A reference to another server's object is looked up as it stands.
  const GOid mapped =
      manager_->lookupOidMap(type == RString("EXTERNAL") ? goid : adaptedId(manager_, goid));
  ZR_VERBOSE(kTopic, "ZRXChildrenCallback: LINKED " << goid.toString() << " TYPE " << type
                                                    << " mapped " << mapped.toString());
  if (mapped == GOid() && type == RString("INTERNAL")) return internal_(goid);
  if (mapped == GOid() && type == RString("EXTERNAL")) return external_(goid);
  ZR_API_Object object = idObject(mapped);
  ZR_API_Object parent = parentObject(manager_, parent_);
  return link_(object, parent, mapped);
}

bool ZRXChildrenCallback::link_(ZR_API_Object& object, ZR_API_Object& parent, const GOid& id) {
  ZR_API_ObjectArray parents;
  GOid parentGoid;
  switch (manager_->findParent(object, parent, parents, parentGoid)) {
    case ZRXParseManager::ZRX_PARENT_FOUND:
      addChildOids(std::vector<GOid>(1, id));
      break;
    case ZRXParseManager::ZRX_PARENT_NOTFOUND:
      manager_->addToLinkedMap(id, parentGoid);
      break;
    case ZRXParseManager::ZRX_PARENT_ERROR:
      return failed_(1);
    default:
      break;
  }
  return true;
}

bool ZRXChildrenCallback::failed_(int32_t code) {
  zrxRecordError(manager_, kSource, code);
  zrxRecordError(manager_, kSource, 2);
  return manager_->callback()->pushRecordedErrors() != ZR_API_APPS_Callback::kAbort;
}

bool ZRXChildrenCallback::internal_(const GOid& goid) {
  if (manager_->inputFileManager() == nullptr || manager_->fileName().length() == 0) return true;
  // A second parse reads one OBJECT, which holds no LINKED in a sound file;
  // one met there (a trailer offset that points back into the outline) is
  // passed over, so that no file nests second parses without end.
  if (manager_->inSecondParse()) return true;
  ZRXDirectAccess access(manager_->inputFileManager());
  PlainFilePtr file = new PlainFile;
  if (!file->open(manager_->fileName().chars(), O_RDONLY, 0666)) return true;
  const uint32_t offset = access.objectOffset(manager_->fileName(), goid);
  if (offset == 0 || file->seek(static_cast<off_t>(offset), SEEK_SET) < 0) return true;
  ZR_VERBOSE(kTopic,
             "ZRXChildrenCallback: second parse of " << goid.toString() << " at " << offset);
  KvFilePtr kv(file.ptr());
  InputSwap swap(manager_, TransparentIOPtr(new TransparentFileIO(kv)));
  ZRXSequentialParser second;
  second.pushCallback(ZRXCallbackPtr(new ZRXChildrenCallback(&second, manager_, parent_, true)));
  switch (zrxFeed(second, *manager_)) {
    case ZRX_FEED_ERROR:
      return failed_(4);
    case ZRX_FEED_READ_ERROR:
      return failed_(3);
    default:
      return true;
  }
}

bool ZRXChildrenCallback::external_(const GOid& goid) {
  if (manager_->scope() != 2) return true;
  ZR_API_Object parent = parentObject(manager_, parent_);
  ZR_API_find_In in;
  in.keyQuery = ZR_API_String((RString("RemoteID=") + goid.toString()).chars());
  in.languages.insert(ZR_API_String("en"));
  const ZR_API_find_Out out = manager_->api()->find(in);
  ZR_VERBOSE(kRemote, "ZRXChildrenCallback: RemoteID query for " << goid.toString());
  if (out.error.error()) {
    manager_->callback()->recordErrors(*out.error.impl_());
    if (!zrxPushError(manager_, kSource, 5)) return false;
  }
  if (out.objects.count() == 0) {
    manager_->addToLinkedMap(goid, manager_->lookupOidMap(zrxGOidOf(parent)));
    return true;
  }
  ZR_API_Object dummy;
  out.objects.object(0, dummy);
  return link_(dummy, parent, goid);
}
