// HTML content retrieval: a stored HTML document rebuilt as a page (its head
// from the record's attributes, its anchors as tags) by the connection's
// EditStub, held whole in memory and handed out as a string content.
//
// get_html asks the renderer with an HTMLTextRequest over record, withHead
// true and forBrowser as the caller chose. A false answer (a record that is
// not "text/html", a failed fetch) is API reason 11 with content untouched;
// otherwise content is a ContentImpl_RString of the whole page, its length
// known. Blocks in the renderer's requests; no state is kept.
//
// The renderer is EditStub::getHTMLText unless a test put a scripted one in
// its place with HtmlRendererScope (one at a time, on the calling thread).
#ifndef ZR_API_CPLUSPLUS_PRIVATE_GETHTML_H
#define ZR_API_CPLUSPLUS_PRIVATE_GETHTML_H

#include <functional>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/server/editstub.h"
#include "common/utils/str.h"

ErrorPrivate get_html(EditStub& stub, const RString& record, bool forBrowser,
                      ContentImplPtr& content);

typedef std::function<bool(EditStub&, const HTMLTextRequest&, RString&)> HtmlRenderer;

// Puts renderer in the place of EditStub::getHTMLText while it lives.
class HtmlRendererScope {
 public:
  explicit HtmlRendererScope(HtmlRenderer renderer);
  ~HtmlRendererScope();
  HtmlRendererScope(const HtmlRendererScope&) = delete;
  HtmlRendererScope& operator=(const HtmlRendererScope&) = delete;

 private:
  HtmlRenderer previous_;
};

#endif
