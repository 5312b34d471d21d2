#include "api/apps/cplusplus/private/exchange/sequential_access/zrxobjectcallback.h"

#include "common/utils/zrassert.h"

namespace {

const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXObjectCallback";

}  // namespace

ZRXObjectCallback::ZRXObjectCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                     const ZRXObjectPtr& parent, bool stopAfterObject)
    : parser_(parser),
      manager_(manager),
      parent_(parent),
      versionHistory_(new ZRXObject),
      currentVersionHistory_(new ZRXObject),
      versions_(new ZRXObject),
      linkedVersion_(false),
      stopAfterObject_(stopAfterObject) {
  ZR_ASSERT(parser != nullptr && manager != nullptr, "ZRXObjectCallback: no parser or manager",
            kPath);
  setName("OBJECT");
}

ZRXObjectCallback::~ZRXObjectCallback() {}

void ZRXObjectCallback::addVersion(ZRXVersion* version) {
  ZR_ASSERT(versions_.ok(), "ZRXObjectCallback::addVersion(): No object ptr", kPath);
  ZR_ASSERT(version != nullptr, "ZRXObjectCallback::addVersion(): No version ptr", kPath);
  versions_->addVersion(version);
}

bool ZRXObjectCallback::handleStartCallback(ZRXElement*) { return true; }
bool ZRXObjectCallback::handleEndCallback(ZRXElement*) { return true; }
