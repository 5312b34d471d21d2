// The document cache server's configuration files, written from the input
// into the scratch directory and read as the server reads them: first as
// the line-oriented ("undocumented") file, then as the suite configuration
// file, into one DcBaseConfiguration.
//
// Neither reader may fail whatever the lines hold: bad values are warnings
// and keep the old value. So afterwards the cache size and the limits that
// suite lines check are still in range: the cache size is 0 or more, the
// time-outs that both files can set are 0 or more, and the passive port set
// by a suite line is at least 1 unless the undocumented file set it.
#include <cstdio>
#include <string>

#include "common/utils/zrassert.h"
#include "kit/fuzzkit.h"
#include "server/stashkeep/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = zrfuzz::scratchDir() + "/dc.conf";
  if (!zrfuzz::writeFile(path, data, size)) return 0;
  DcBaseConfiguration c("STASHKEEP", "stashkeep");
  c.read_undocumented_(path.c_str());
  c.parseRC(path.c_str());
  ZR_ASSERT(c.cacheSize() >= 0, "fuzz: negative cache size", "tests/fuzz/stashkeep_config_fuzz");
  ZR_ASSERT(c.fromTimeout() >= 0 && c.toTimeout() >= 0 && c.clientConnectTimeout() >= 0 &&
                c.cgiTimeout() >= 0,
            "fuzz: negative time-out", "tests/fuzz/stashkeep_config_fuzz");
  TIOINETFactories* f = c.takeFactories();
  if (f != nullptr) f->unref();
  return 0;
}
