#include "api/cplusplus/zrdap/zrdap.h"

#include <cstdio>
#include <cstdlib>

#include "common/utils/zrassert.h"

namespace {

const char* const kActionNames[ZRDAPAction::kCount] = {"ZR_DAP_UNKNOWN",
                                                       "ZR_DAP_IDENTIFY",
                                                       "ZR_DAP_BIND",
                                                       "ZR_DAP_SEARCH",
                                                       "ZR_DAP_GETUSERS",
                                                       "ZR_DAP_GETGROUPS",
                                                       "ZR_DAP_NAVIGATE",
                                                       "ZR_DAP_GETUSER",
                                                       "ZR_DAP_GETGROUP",
                                                       "ZR_DAP_USERINGROUPS",
                                                       "ZR_DAP_GETGROUPSOFUSER",
                                                       "ZR_DAP_ADDUSER",
                                                       "ZR_DAP_ADDGROUP",
                                                       "ZR_DAP_CHANGEUSER",
                                                       "ZR_DAP_CHANGEGROUP",
                                                       "ZR_DAP_DELETEUSER",
                                                       "ZR_DAP_DELETEGROUP",
                                                       "ZR_DAP_ADDUSERTOGROUP",
                                                       "ZR_DAP_ADDGROUPTOGROUP",
                                                       "ZR_DAP_REMOVEUSERFROMGROUP",
                                                       "ZR_DAP_REMOVEGROUPFROMGROUP"};

}  // namespace

constexpr int32_t ZRDAPAction::kIdentify;
constexpr int32_t ZRDAPAction::kCount;

RString ZRDAPAction::name(int32_t code) {
  if (code < 1 || code >= kCount) return kActionNames[0];
  return kActionNames[code];
}

int32_t ZRDAPAction::action(const RString& name) {
  RString upper(name);
  upper.toUpper();
  for (int32_t code = 1; code < kCount; ++code) {
    if (upper == kActionNames[code]) return code;
  }
  return 0;
}

ZRDAPRequest::ZRDAPRequest(const RString& action, int32_t version, int32_t contentLength)
    : HTTPRequest("POST", action, "HTTP/1.0") {
  char number[16];
  HttpHeader head;
  std::snprintf(number, sizeof number, "%d", version);
  head.fields().set("ZRDAP-Version", number);
  std::snprintf(number, sizeof number, "%d", contentLength);
  head.fields().set("Content-length", number);
  setHeader(head);
}

int32_t ZRDAPResponse::version() const {
  if (!header().fields().contains("ZRDAP-Version")) return -1;
  return static_cast<int32_t>(
      std::strtol(header().fields().value("ZRDAP-Version").chars(), nullptr, 10));
}

// The value text comes with the directory protocol; until then a value
// holds its kind and text but neither writes nor reads the travelling form.
ZRDAPObject::ZRDAPObject() : ok_(true), complete_(false) {}

ZRDAPObject::~ZRDAPObject() {}

ZRDAPObject& ZRDAPObject::operator=(const RString& text) {
  value_ = text;
  type_ = "String";
  complete_ = true;
  return *this;
}

RString ZRDAPObject::serialize() const { return RString(); }

int32_t ZRDAPObject::add(const char*, int32_t) {
  ok_ = false;
  return 0;
}

bool ZRDAPObject::makeString(RString& out) const {
  if (!isString()) return false;
  out = value_;
  return true;
}

bool ZRDAPObject::makeStringArray(RStringArray& out) const {
  if (!isStringArray()) return false;
  out.clear();
  return true;
}

int32_t ZRDAPTalk::request(const RString&, RString&) {
  zr_trace("ZRDAPTalk::request: the directory gateway client is not built yet");
  return 1;
}
