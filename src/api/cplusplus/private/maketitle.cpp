/*
 * Checks the "Title" entry of an insert template and only collects warnings; it neither changes
 * nor sends anything. A template without the entry gives warning 39 at once. Otherwise each value
 * is tested for a two-character tag followed by ":", and each value without one adds warning 40
 * quoting it.
 */
#include "api/cplusplus/private/maketitle.h"

#include "common/utils/zrassert.h"

namespace {

// The name is allocated once on first call and never freed, so it stays usable however late the
// check runs.
const RString& title() {
  static const RString* name = new RString("Title");
  return *name;
}

}  // namespace

ErrorPrivate make_title(const AttributeList& templ) {
  ErrorPrivate e;
  AttributeEntry entry;
  // Without a "Title" entry there are no values to test, so only warning 39 is returned.
  if (!templ.lookup(title(), entry)) {
    zr_trace("make_title(): no title in template");
    e.add(make_api_warning(39));
    return e;
  }
  const RStringSet& values = entry.values();
  for (int32_t i = 0; i < values.count(); ++i) {
    // A tagged value has its first ":" at position 2: "en:Hello" passes, while "Hello" or
    // "eng:Hello" each add a warning.
    if (values[i].index(':') == 2) continue;
    if (verbose_flag) zr_tracef("make_title(): no language in title: %s", values[i].chars());
    e.add(make_api_warning_quote(40, values[i]));
  }
  return e;
}
