// Helpers shared by the configuration tests; defined in dbcontrrc_test.cpp.
#ifndef ZR_TESTS_COMMON_DBCONTRRC_CONFTEST_H
#define ZR_TESTS_COMMON_DBCONTRRC_CONFTEST_H

#include <string>

#include "common/utils/str.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace conftest {

// zrtest::EnvScope that also makes the reader and the process descriptions
// forget their cached HOME on both ends.
class EnvScope : public zrtest::EnvScope {
 public:
  EnvScope(const char* name, const char* value);
  ~EnvScope() override;
};

using zrtest::str;

}  // namespace conftest

#endif
