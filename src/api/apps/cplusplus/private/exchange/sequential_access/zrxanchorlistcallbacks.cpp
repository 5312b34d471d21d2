/*
 * Holds the shared logic of the anchor-list callbacks. A VERSION start tag opens a new anchor and
 * appends it to the list, and ATTRIBUTE tags fill the latest anchor. The list's own end tag pops
 * the callback and hands the list to the version callback that is then on top of the stack.
 * current_ points into anchors_, which lives as long as the callback does.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxanchorlistcallbacks.h"

#include "api/apps/cplusplus/private/exchange/sequential_access/zrximportutil.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxvalues.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXAnchorListCallbacks";

// The GOid text of an exchange id; words that do not parse stay 0.
RString goidText(const RString& exchangeId) {
  // GOid takes the low word first, so the parsed words are passed in swapped order.
  ZRXUL64 id;
  id.parse(exchangeId);
  return GOid(id.low(), id.high()).toString();
}

}  // namespace

ZRXAnchorListCallback::ZRXAnchorListCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                             const char* element)
    : parser_(parser), manager_(manager), anchors_(new ZRXAnchors), current_(nullptr) {
  ZR_ASSERT(parser != nullptr && manager != nullptr, "ZRXAnchorListCallback: no parser or manager",
            kPath);
  setName(element);
}

bool ZRXAnchorListCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  if (name == "VERSION") {
    ZRXUL64 id;
    id.parse(element->attribute("GOID"));
    const GOid goid(id.low(), id.high());
    // Every VERSION starts a new anchor, even one with a GOID already seen, and the ATTRIBUTE tags
    // that follow go to it.
    current_ = new ZRXAnchor(goid);
    anchors_->append(current_);
    // An anchor with content keeps only its GOid here. Any CONTENT value other than "FALSE",
    // including none, counts as content.
    if (element->attribute("CONTENT") != RString("FALSE")) return true;
    current_->addAttribute("ZR_AnchorContent", "false");
    current_->addAttribute("GOid", goid.toString());
    const RString created = element->attribute("TIMECREATED");
    // TIMECREATED is unescaped, while ZR_BIRTHTIMECREATED below is copied as it stands.
    if (created.length() > 0) current_->addAttribute("TimeCreated", zrxUnescape(created));
    const RString birthId = element->attribute("ZR_BIRTHPLACEID");
    if (birthId.length() > 0) {
      const RString text = goidText(birthId);
      traceBirthPlace_(text);
      current_->addAttribute("ZR_BirthPlaceID", text);
    }
    const RString hint = element->attribute("ZR_BIRTHPLACEHINT");
    if (hint.length() > 0) current_->addAttribute("ZR_BirthPlaceHint", goidText(hint));
    const RString birthTime = element->attribute("ZR_BIRTHTIMECREATED");
    if (birthTime.length() > 0) current_->addAttribute("ZR_BirthTimeCreated", birthTime);
  } else if (name == "ATTRIBUTE") {
    if (current_ == nullptr) {
      ZR_VERBOSE("DEB_ZRX", this->name() << ": ATTRIBUTE before the first anchor dropped");
      return true;
    }
    RString key, value;
    zrxAttributeOf(*element, key, value);
    current_->addAttribute(key, value);
  }
  return true;
}

bool ZRXAnchorListCallback::handleEndCallback(ZRXElement* element) {
  const RString& name = element->name();
  if (name == "VERSION") {
    // A VERSION end is not the end of the list, so the callback stays on the stack and only one
    // progress step is counted.
    manager_->incrProgress();
    return true;
  }
  // End tags of other nested elements are ignored; only the list's own name pops it.
  if (name != this->name()) return true;
  ZRXCallbackPtr self;  // keeps this callback alive to the end of the call
  parser_->popCallback(self);
  ZRXCallbackPtr top;
  // After the pop, the version callback that pushed this list must be on top. An empty stack or
  // another callback is a fatal assertion.
  const bool below = parser_->topCallback(top);
  ZR_ASSERT(below, "Callback stack error1", kPath);
  ZR_ASSERT(top->name() == "VERSION", "Callback stack error2", kPath);
  ZRXVersionCallback* version = dynamic_cast<ZRXVersionCallback*>(top.ptr());
  ZR_ASSERT(version != nullptr, "Callback stack error2", kPath);
  // store_ chooses the source or destination setter by subclass.
  store_(version);
  return true;
}

// Only the destination list traces the birth place; the base version does nothing.
void ZRXDestAnchorsCallback::traceBirthPlace_(const RString& text) {
  ZR_VERBOSE("DEB_ZRX_DESTANCHCB",
             "ZRXDestAnchorsCallback::handleStartCallback(): birt_id: " << text);
}
