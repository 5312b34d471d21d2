// Object is a header-only value; this unit keeps the library's one source
// per header.
#include "common/kestova/object.h"
