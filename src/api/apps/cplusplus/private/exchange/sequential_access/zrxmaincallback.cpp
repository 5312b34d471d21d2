/*
 * Drives the top levels of an exchange file. The main callback stays on the parser's stack and
 * pushes an authentication callback for AUTHENTICATION and an outline callback for OUTLINE. The
 * outline callback in turn pushes container and object callbacks for the import target. Each
 * pushed callback pops itself at its own end tag, handing control back to the one below.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxmaincallback.h"

#include <iostream>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxauthcallbacks.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxcontainercallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxobjectcallback.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXMainCallback";

}  // namespace

ZRXMainCallback::ZRXMainCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                 const ZRXObjectPtr& parent)
    : parser_(parser), manager_(manager), parent_(parent) {
  ZR_ASSERT(parser != nullptr && manager != nullptr, "ZRXMainCallback: no parser or manager",
            kPath);
}

bool ZRXMainCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  // The root start tag only logs; nothing is pushed, so its children reach this callback through
  // their own start tags.
  if (name == "ZRX") {
    if (verbose_flag) std::cerr << "ZRX file begin..." << std::endl;
  } else if (name == "AUTHENTICATION") {
    parser_->pushCallback(ZRXCallbackPtr(new ZRXAuthenticationCallback(parser_, manager_)));
  } else if (name == "OUTLINE") {
    // parent_ is the import target's parent list, handed on unchanged to every top-level container
    // and object.
    parser_->pushCallback(ZRXCallbackPtr(new ZRXOutlineCallback(parser_, manager_, parent_)));
  }
  return true;
}

bool ZRXMainCallback::handleEndCallback(ZRXElement* element) {
  if (element->name() != "ZRX") return true;
  if (verbose_flag) std::cerr << "ZRX file end..." << std::endl;
  ZRXCallbackPtr self;
  // After this pop the main callback sees no further tags of the input.
  parser_->popCallback(self);
  return true;
}

ZRXOutlineCallback::ZRXOutlineCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                       const ZRXObjectPtr& parent)
    : parser_(parser), manager_(manager), parent_(parent) {
  ZR_ASSERT(parser != nullptr && manager != nullptr, "ZRXOutlineCallback: no parser or manager",
            kPath);
  setName("OUTLINE");
}

bool ZRXOutlineCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  if (name == "CONTAINER") {
    // The stop flag stays false here, so reaching the end of one object or container does not end
    // the main parse.
    parser_->pushCallback(
        ZRXCallbackPtr(new ZRXContainerCallback(parser_, manager_, parent_, false)));
  } else if (name == "OBJECT") {
    parser_->pushCallback(ZRXCallbackPtr(new ZRXObjectCallback(parser_, manager_, parent_, false)));
  }
  return true;
}

bool ZRXOutlineCallback::handleEndCallback(ZRXElement* element) {
  if (element->name() != "OUTLINE") return true;
  // Both anchor files are finished only once every element of the outline has ended: the insert
  // file first, then the replace file.
  manager_->closeSrcAnchorsToInsert();
  manager_->closeSrcAnchorsToReplace();
  ZRXCallbackPtr self;
  parser_->popCallback(self);
  return true;
}
