// Helpers shared by the configuration tests; defined in dbcontrrc_test.cpp.
#ifndef ZR_TESTS_COMMON_DBCONTRRC_CONFTEST_H
#define ZR_TESTS_COMMON_DBCONTRRC_CONFTEST_H

#include <string>

#include "common/utils/str.h"

namespace conftest {

// Sets (null: unsets) an environment variable for its lifetime and restores
// it afterwards; the HOME caches of the reader and of the process
// descriptions are forgotten on both ends.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_;
};

// The bytes of s, NULs included.
std::string str(const RString& s);

}  // namespace conftest

#endif
