// kvserver's own keys of the suite configuration file: the input is written
// as a ".db.contr.rc" and read as kvserver's start-up reads it
// (KvConfiguration with the scope "KVSERVER", readConfigFile), without the
// dependency check, the rules' installation or the configuration
// directory, which act on the process and the machine.
//
// Checked: the authentication modules keep their order rule, so the last
// module is always the "local" one the scope put first; every trusted-file
// candidate a WDIR line added names a ".trusted". The trace settings the
// file may switch on are switched off again after each input.
#include <cstdlib>
#include <string>

#include "common/Dispatch/iostreamb.h"
#include "common/db.contr.rc/dbcontrrc.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"
#include "kit/fuzzkit.h"
#include "server/kvserver/authentication.h"
#include "server/kvserver/kvconfiguration.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool endsWith(const RString& text, const char* tail) {
  const int n = static_cast<int>(std::string(tail).size());
  return text.length() >= n && std::string(text.chars() + text.length() - n) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  static const std::string home = zrfuzz::freshDir("home");
  static const bool homeSet = ::setenv("HOME", home.c_str(), 1) == 0;
  check(homeSet);
  const std::string file = home + "/.db.contr.rc";
  check(zrfuzz::writeFile(file, data, size));
  {
    KvConfiguration c("KVSERVER");
    c.readConfigFile(RString(file.c_str()));
    IntrusiveListNode* last = c.authentications().last();
    check(last != nullptr && dynamic_cast<LocalAuthentication*>(last) != nullptr);
    const RStringSet& candidates = c.trusted().candidates();
    for (int32_t k = 0; k < candidates.count(); ++k) check(endsWith(candidates[k], "/.trusted"));
  }
  verbose_flag = 0;
  setAuthenticationTraceLevel(0);
  rpc_trace(false);
  Verbose::instance()->setTopics(RString(""));
  return 0;
}
