// The progress reporters of the configuration jobs: ZRSaveConfProgress,
// ZRLoadConfProgress and ZRRestoreConfProgress turn every set into one
// setProgress request on the job's API connection, so that the client that
// asked for the job can follow it in its progress entry.
//
// set(fraction) stores the fraction and sends the entry: "ZR_State" with
// the name of the state (STOPPED 0, INPROGRESS 1, FINISHED 2, ERROR 4; any
// other state sends no "ZR_State"), "ZR_Progress" with the percentage, and
// copies of the messages and errors lists. The percentage is computed in
// single precision: p = fraction * 100 rounded to float, then p + 0.5
// rounded to float and cut toward zero (0.995 gives 100, 0.994 gives 99,
// 1.5 gives 150; nothing is clamped). A failed request only writes the
// debug line "<Class>::set(): Could not set API progress"; the reporter
// keeps its values. Debug lines under "DEB_API_PROGRESS".
//
// The reporters live in the applications' folder, where the applications
// and the session's jobs both see them. The API connection is not owned.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_UTILS_ZRCONFPROGRESS_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_UTILS_ZRCONFPROGRESS_H

#include <cstdint>

#include "api/cplusplus/public/zr_api.h"
#include "api/cplusplus/public/zrprogress.h"

// The percentage text that set sends for fraction.
RString zrProgressPercent(float fraction);

// What the three reporters share; name is the class name of the debug lines.
class ZRConfProgress : public ZRProgress {
 public:
  ZRConfProgress(const char* name, ZR_API* api, uint32_t progressId);
  ~ZRConfProgress() override;

  void set(float fraction) override;
  float fraction() override { return fraction_; }
  uint32_t progressId() const { return progressId_; }

 private:
  const char* name_;
  ZR_API* api_;
  uint32_t progressId_;
  float fraction_;
};

class ZRSaveConfProgress : public ZRConfProgress {
 public:
  ZRSaveConfProgress(ZR_API* api, uint32_t progressId)
      : ZRConfProgress("ZRSaveConfProgress", api, progressId) {}
};

class ZRLoadConfProgress : public ZRConfProgress {
 public:
  ZRLoadConfProgress(ZR_API* api, uint32_t progressId)
      : ZRConfProgress("ZRLoadConfProgress", api, progressId) {}
};

class ZRRestoreConfProgress : public ZRConfProgress {
 public:
  ZRRestoreConfProgress(ZR_API* api, uint32_t progressId)
      : ZRConfProgress("ZRRestoreConfProgress", api, progressId) {}
};

#endif
