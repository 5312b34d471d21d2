// Change commands computed from records another process sent: the current
// record (as the session server returned it) and the wanted one, split at
// the first NUL. The first byte chooses the update's switches. Every line
// of the command must be one "add " or "rem " line: a record cannot make
// the command carry a line of its own.
#include <cstdlib>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/server/attributecommands.h"
#include "common/server/versioncontrol.h"
#include "kit/fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const std::string rest = in.rest();
  const size_t cut = rest.find('\0');
  const std::string current = rest.substr(0, cut);
  const std::string wanted = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  const RString currentText(current.data(), int(current.size()));

  RStringSet extra;
  extra.insert("Keyword");
  AttributeList old(currentText);
  AttributeList fresh(RString(wanted.data(), int(wanted.size())));
  old.removeUnchangeable(extra, mode & 1, mode & 2, mode & 4, false);
  fresh.removeUnchangeable(extra, mode & 1, mode & 2, mode & 4, false);
  fresh.mergeUpdate(old, mode & 8);
  const RString command = ChangeAttr::makeCommand(
      AttributeList::difference(old, fresh), AttributeList::difference(fresh, old), currentText);
  const std::string c(command.chars(), size_t(command.length()));
  for (size_t pos = 0; pos < c.size();) {
    if (c[pos] != '\n' ||
        (c.compare(pos + 1, 4, "add ") != 0 && c.compare(pos + 1, 4, "rem ") != 0))
      std::abort();
    const size_t next = c.find('\n', pos + 1);
    pos = next == std::string::npos ? c.size() : next;
  }
  const VersionNumber n = ZRVersionControl::parseVersion(valueOf(currentText, "ZR_Version="));
  (void)n;
  return 0;
}
