/*
 * Fetches a record's HTML page through a replaceable renderer and wraps the page as string
 * content. The renderer is one function-local static: get_html uses it when it is set, else
 * EditStub::getHTMLText. HtmlRendererScope swaps in its own renderer for as long as the scope
 * lives.
 */
#include "api/cplusplus/private/gethtml.h"

#include <cstdio>
#include <utility>

#include "common/utils/zrassert.h"

namespace {

HtmlRenderer& renderer() {
  static HtmlRenderer scripted;
  return scripted;
}

}  // namespace

// The current renderer is kept before it is replaced, so the destructor can put it back; nested
// scopes must therefore end in reverse order.
HtmlRendererScope::HtmlRendererScope(HtmlRenderer r) : previous_(renderer()) {
  renderer() = std::move(r);
}

HtmlRendererScope::~HtmlRendererScope() { renderer() = std::move(previous_); }

ErrorPrivate get_html(EditStub& stub, const RString& record, bool forBrowser,
                      ContentImplPtr& content) {
  if (verbose_flag) std::fprintf(stderr, "get_html()\n");
  HTMLTextRequest request(record);
  request.setWithHead(true);
  request.setForBrowser(forBrowser);
  RString page;
  const bool rendered =
      renderer() ? renderer()(stub, request, page) : stub.getHTMLText(request, page);
  if (!rendered) {
    if (verbose_flag)
      std::fprintf(stderr,
                   "get_html(): EditStub::getHTMLText() returned false for whatever reason\n");
    return make_api_error(11);
  }
  content = ContentImplPtr(new ContentImpl_RString(page));
  return ErrorPrivate();
}
