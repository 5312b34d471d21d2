// ZRProgress: the progress reporter through which a running configuration
// job (save, load, restore) or an import reports how far it is.
//
// The applications step it while they work when they are given one; the
// jobs' own reporters turn each step into the progress entry's "ZR_State"
// and "ZR_Progress". The base keeps the two error lists (messages, and the
// error that ended a failed job) and the state: 0 STOPPED, 1 INPROGRESS
// (the start), 2 FINISHED, 4 ERROR. set records a fraction from 0.0 to 1.0;
// the base ignores it and its fraction is always 0.0.
#ifndef ZR_API_CPLUSPLUS_PUBLIC_ZRPROGRESS_H
#define ZR_API_CPLUSPLUS_PUBLIC_ZRPROGRESS_H

#include <cstdint>

#include "api/cplusplus/public/zr_api_error.h"

class ZRProgress {
 public:
  enum State { STOPPED = 0, INPROGRESS = 1, FINISHED = 2, ERROR = 4 };

  ZRProgress() {}
  ZRProgress(const ZRProgress&) = delete;
  ZRProgress& operator=(const ZRProgress&) = delete;
  virtual ~ZRProgress() {}
  virtual void set(float fraction) { (void)fraction; }
  virtual float fraction() { return 0.0f; }

  ZR_API_Error messages;
  ZR_API_Error errors;
  int32_t state = INPROGRESS;
};

#endif
