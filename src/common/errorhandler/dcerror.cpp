/*
 * Implements the error-value arithmetic and the table of error classes. classOf reads class and
 * code from the low 16 bits of a value; Error's text queries look that class up in the five-slot
 * table that Error::use fills. DcError's constructors and assignments assert that every value
 * stays class 4. A value that a peer sends goes through dcErrorFromPeer instead, which turns any
 * other class into kRemoteStrange rather than aborting.
 */
#include "common/errorhandler/dcerror.h"

#include <cstdio>

#include "common/Dispatch/iostreamb.h"
#include "common/errorhandler/errortexts.h"
#include "common/kestova/uilanguage.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/errorhandler/dcerror";

const int kRegistrySize = 5;

// One slot per class 0 to 4; zero-initialised before any code runs.
ErrorClass* registry[kRegistrySize];

// Any class number outside 0 to 4 reads as unregistered instead of indexing past the table.
ErrorClass* registered(int cls) {
  return cls >= 0 && cls < kRegistrySize ? registry[cls] : nullptr;
}

}  // namespace

int Error::classOf(int32_t value) {
  // Bits 16-31 never affect the class: 0x0012041f gives low 0x041f, which is class 4; 0x0500
  // exceeds 0x04ff and is invalid; -1 gives 0xffff, which is also invalid.
  uint32_t low = static_cast<uint32_t>(value) & 0xffffu;
  if (low > 0x04ffu) return kInvalid;
  return static_cast<int>(low >> 8);
}

const char* Error::className(int language) const {
  int cls = errorClass();
  if (cls == kInvalid) return "not a valid error class";
  ErrorClass* c = registered(cls);
  return c ? c->className(language) : "not a used error class";
}

const char* Error::description(int language) const {
  int cls = errorClass();
  if (cls == kInvalid) return "not a valid error class";
  ErrorClass* c = registered(cls);
  return c ? c->getDescription(value_, language) : "not a used error class";
}

bool Error::ok() const {
  // The trace runs before the test, so an invalid or unregistered class is still printed under its
  // fixed text.
  if (verbose_flag) zr_tracef("Error::ok(): class %s", className(0));
  return errorClass() != kInvalid && code() == 0;
}

void Error::use(ErrorClass& c) {
  ZR_ASSERT(c.okValue() == 0, "Error::use(): OK is not zero", kPath);
  ZR_ASSERT(c.classId() >= 0 && c.classId() < kRegistrySize,
            "Error::use(): not a valid error class", kPath);
  // Only a pointer is stored and a later registration of the same class replaces it, so the object
  // must outlive every query.
  registry[c.classId()] = &c;
}

const char* DcErrorBase::className(int) const { return "Document Cache Error"; }

const char* DcErrorBase::getDescription(int32_t value, int language) const {
  ZR_ASSERT(Error::classOf(value) == Error::kDocCache,
            "DcErrorBase::getDescription(): error class not DC", kPath);
  ZR_ASSERT(language >= 0 && language < kUiLanguageCount,
            "DcErrorBase::getDescription(): invalid language", kPath);
  return dcErrorText(value & 0xff, language);
}

int DcErrorBase::dcCode(int32_t value) {
  ZR_ASSERT(Error::classOf(value) == Error::kDocCache,
            "DcErrorBase::dcCode(int code): error class of code not DC", kPath);
  int code = value & 0xff;
  // Only the low byte counts: 0x4ff gives code 255, which is reported as 58; 0x421 gives 33
  // unchanged.
  return code > kBadByteRange ? kNoDescription : code;
}

// value_ starts at -1 only until the asserting assignment sets it.
DcError::DcError(DcCode c) : value_(-1) { *this = c; }

DcError::DcError(int32_t value) : value_(-1) { *this = value; }

DcError& DcError::operator=(DcCode c) {
  ZR_ASSERT(c >= 0 && c < 256, "DcError::operator=(DcErrorBase::DcCode): code too large", kPath);
  // For example, kWrongVersion (3) becomes 0x403, with bits 16-31 zero.
  value_ = 0x400 + c;
  return *this;
}

DcError& DcError::operator=(int32_t value) {
  ZR_ASSERT(Error::classOf(value) == Error::kDocCache, "DcError::operator=(int): classid != DC",
            kPath);
  // The whole value is kept, upper bits included; operator== and operator!= compare only the code,
  // so two values that differ above bit 15 still compare equal to the same DcCode.
  value_ = value;
  return *this;
}

bool DcError::operator==(DcCode c) const {
  ZR_ASSERT(c <= 255, "DcError::operator==(DcErrorBase::DcCode): code too large", kPath);
  return dcCode(value_) == c;
}

bool DcError::operator!=(DcCode c) const {
  ZR_ASSERT(c <= 255, "DcError::operator!=(DcErrorBase::DcCode): code too large", kPath);
  return dcCode(value_) != c;
}

ostreamb& operator<<(ostreamb& s, const Error& e) { return s << e.value(); }

istreamb& operator>>(istreamb& s, Error& e) {
  int32_t v = 0;
  // Any class is accepted here, the invalid one included; e changes only when the read succeeded.
  if (s >> v) e = Error(v);
  return s;
}

ostreamb& operator<<(ostreamb& s, const DcError& e) { return s << e.value(); }

DcError dcErrorFromPeer(int32_t value) {
  // A class-2 value such as 0x0203 warns and yields 0x400 + 51 = 0x433.
  if (Error::classOf(value) == Error::kDocCache) return DcError(value);
  std::fprintf(stderr, "WARNING: DcError: peer sent 0x%08x (class %d), taken as %d (%s)\n",
               static_cast<uint32_t>(value), Error::classOf(value),
               static_cast<int>(DcErrorBase::kRemoteStrange),
               dcErrorText(DcErrorBase::kRemoteStrange, 0));
  std::fflush(stderr);
  return DcError(DcErrorBase::kRemoteStrange);
}

istreamb& operator>>(istreamb& s, DcError& e) {
  int32_t v = 0;
  // On a failed read e keeps its previous value and no warning is written.
  if (!(s >> v)) return s;
  e = dcErrorFromPeer(v);
  return s;
}
