/*
 * Sends one progress entry per set call over the API connection: the state's name when it has one,
 * the percentage text, and copies of the messages and errors lists. zrProgressPercent does the
 * rounding on its own, so set always sends the same text for the same fraction.
 */
#include "api/apps/cplusplus/private/utils/zrconfprogress.h"

#include <cstdio>

#include "common/utils/verbose.h"

namespace {
const char kTopic[] = "DEB_API_PROGRESS";

const char* stateName(int32_t state) {
  switch (state) {
    case ZRProgress::STOPPED:
      return "STOPPED";
    case ZRProgress::INPROGRESS:
      return "INPROGRESS";
    case ZRProgress::FINISHED:
      return "FINISHED";
    case ZRProgress::ERROR:
      return "ERROR";
    default:
      // An unknown state gives null, so set leaves ZR_State out of the entry instead of sending a
      // number.
      return nullptr;
  }
}
}  // namespace

RString zrProgressPercent(float fraction) {
  // The volatile stores force each step into single precision: 0.995 * 100 becomes a float near
  // 99.5, and adding 0.5 then cutting toward zero gives 100. Nothing is clamped, so 1.5 gives 150.
  volatile float p = fraction * 100.0f;  // rounded to single precision
  volatile float q = p + 0.5f;
  char text[32];
  snprintf(text, sizeof(text), "%ld", static_cast<long>(q));
  return RString(text);
}

ZRConfProgress::ZRConfProgress(const char* name, ZR_API* api, uint32_t progressId)
    : name_(name), api_(api), progressId_(progressId), fraction_(0.0f) {}

ZRConfProgress::~ZRConfProgress() {}

void ZRConfProgress::set(float fraction) {
  fraction_ = fraction;
  char id[16];
  // The id goes out as eight-digit hex text; for example, 42 becomes 0x0000002a.
  snprintf(id, sizeof(id), "0x%08x", progressId_);
  ZR_API_setProgress_In in;
  in.progress = ZR_API_String(id);
  in.messages = messages;
  in.errors = errors;
  const char* state = stateName(this->state);
  if (state != nullptr) {
    ZR_VERBOSE(kTopic, name_ << "::set(): State: " << state);
    in.object.insert(ZR_API_Attribute("ZR_State", state));
  }
  ZR_VERBOSE(kTopic, name_ << "::set(): Normalized progress: " << fraction * 100.0f);
  RString percent = zrProgressPercent(fraction);
  ZR_VERBOSE(kTopic, name_ << "::set(): API progress: " << percent);
  in.object.insert(ZR_API_Attribute("ZR_Progress", ZR_API_String(percent)));
  ZR_API_setProgress_Out out = api_->setProgress(in);
  if (out.error.error()) ZR_VERBOSE(kTopic, name_ << "::set(): Could not set API progress");
}
