// What the manager tests of this folder share: reasons as lines, a
// recording progress reporter, and a parse manager: its decisions come from
// tables (authState by the object's "GOid", else authDefault) and every
// call of a decision is recorded ("op GOid").
#ifndef ZR_TESTS_EXCHANGE_SEQUENTIAL_ACCESS_TESTMANAGER_H
#define ZR_TESTS_EXCHANGE_SEQUENTIAL_ACCESS_TESTMANAGER_H

#include <map>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxauthcallbacks.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "api/cplusplus/private/errorprivate.h"
#include "kit/strings.h"

namespace zrtest {

// The reasons of a list as lines "source/code quote".
inline std::vector<std::string> reasonLines(const ErrorPrivate& e) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < e.reasons().count(); ++i) {
    const Reason& r = e.reasons()[i];
    std::string line = std::to_string(r.source) + "/" + std::to_string(r.code);
    if (r.quote.length() > 0)
      line += " " + std::string(r.quote.chars(), static_cast<size_t>(r.quote.length()));
    out.push_back(line);
  }
  return out;
}

// Keeps, as lines "source/code quote", every message it was given to show
// (priority ones included) and every warning and error it decided on, with
// those still recorded; asks are answered 1.
class ListingCallback : public ZR_API_APPS_Callback {
 public:
  std::vector<std::string> shown() const { return shown_; }
  std::vector<std::string> errors() const { return plus(decidedErrors_, errors_); }
  std::vector<std::string> warnings() const { return plus(decidedWarnings_, warnings_); }

 protected:
  void messages() override { note(&shown_, messages_); }
  int32_t askWarnings() override { return 1; }
  void ignoreWarnings() override { note(&decidedWarnings_, warnings_); }
  void abortWarnings() override { note(&decidedWarnings_, warnings_); }
  int32_t askErrors() override { return 1; }
  void ignoreErrors() override { note(&decidedErrors_, errors_); }
  void abortErrors(bool) override { note(&decidedErrors_, errors_); }

 private:
  static void note(std::vector<std::string>* log, const ErrorPrivate& list) {
    for (const std::string& l : reasonLines(list)) log->push_back(l);
  }
  static std::vector<std::string> plus(std::vector<std::string> log, const ErrorPrivate& list) {
    note(&log, list);
    return log;
  }
  std::vector<std::string> shown_, decidedErrors_, decidedWarnings_;
};

// A progress reporter that keeps every fraction set and each new message.
class RecordingProgress : public ZRProgress {
 public:
  std::vector<float> sets;
  std::vector<std::string> runMessages;
  void set(float f) override {
    sets.push_back(f);
    value_ = f;
    const std::vector<std::string> m = reasonLines(*messages.impl_());
    if (!m.empty() && (runMessages.empty() || runMessages.back() != m.back()))
      runMessages.push_back(m.back());
  }
  float fraction() override { return value_; }

 private:
  float value_ = 0.0f;
};

class TestManager : public ZRXParseManager {
 public:
  TestManager(ZR_API* api, const TransparentIOPtr& input, ZR_API_APPS_Callback* callback = nullptr)
      : ZRXParseManager(api, input, "", nullptr, callback) {}
  // With the file name and input file manager that direct access needs.
  TestManager(ZR_API* api, const TransparentIOPtr& input, const RString& fileName,
              ZRXInputFileManager* files, ZR_API_APPS_Callback* callback)
      : ZRXParseManager(api, input, fileName, files, callback) {}

  std::vector<std::string> calls;
  std::map<std::string, int> authState;
  std::map<std::string, ZR_API_Object> existing;
  int authDefault = ZRX_AUTH_IGNORE;
  bool adaptAnswer = true;

  static std::string idOf(const ZR_API_Object& o) {
    ZR_API_String v;
    return o.value(ZR_API_String("GOid"), v) ? std::string(v.string()) : std::string();
  }
  std::map<RString, RString>& nameMap() { return nameMap_; }

  // getState answers state[the version's "GOid"], else stateDefault, and
  // keeps the parent and the version object it was given.
  std::map<std::string, int> state;
  int stateDefault = ZRX_IGNORE;
  std::vector<ZR_API_Object> decidedParents, decidedVersions;
  int getState(ZR_API_Object& parent, ZR_API_Object& object, ZR_API_Object&, ZR_API_ObjectArray&,
               ZRXObjectPtr&, ZR_API_Object&) override {
    const std::string id = idOf(object);
    calls.push_back("getState " + id);
    decidedParents.push_back(parent);
    decidedVersions.push_back(object);
    return state.count(id) ? state[id] : stateDefault;
  }
  std::vector<ZR_API_Object> seen;  // the objects authObjectState was given
  int authObjectState(ZR_API_Object& object, ZR_API_Object& out) override {
    const std::string id = idOf(object);
    seen.push_back(object);
    calls.push_back("authObjectState " + id);
    if (existing.count(id)) out = existing[id];
    return authState.count(id) ? authState[id] : authDefault;
  }
  bool adaptObject(ZR_API_Object& object) override {
    calls.push_back("adaptObject " + idOf(object));
    return adaptAnswer;
  }
  bool setBirthPlace(ZR_API_Object&) override { return true; }
  bool setBirthPlaceIfMoved(ZR_API_Object&, const ZR_API_Object&) override { return true; }
  bool handleAnchors(ZR_API_Object&, ZR_API_ObjectArray&, ZR_API_ObjectArray&) override {
    return true;
  }
  bool handleVersions(ZR_API_Object&, ZRXObjectPtr&, ZRXObjectPtr&) override { return true; }
  bool checkVersionToDelete(ZRXObjectPtr&, ZRXObjectPtr&, ZRXObjectPtr&) override { return true; }
  bool checkObjectsToDelete(ZR_API_Object&, const std::vector<GOid>&) override { return true; }
  bool handleSrcAnchors() override { return true; }
};

// Hands the section to a ZRXAuthenticationCallback at its start tag.
class AuthRoot : public ZRXCallback {
 public:
  AuthRoot(ZRXSequentialParser* p, ZRXParseManager* m) : parser_(p), manager_(m) {}
  bool handleStartCallback(ZRXElement* e) override {
    if (e->name() == RString("AUTHENTICATION"))
      parser_->pushCallback(ZRXCallbackPtr(new ZRXAuthenticationCallback(parser_, manager_)));
    return true;
  }

 private:
  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
};

// Parses section as the AUTHENTICATION section of a file for manager.
inline ZRXSequentialParserStatus parseAuthSection(ZRXParseManager* manager,
                                                  const std::string& section) {
  ZRXSequentialParser parser;
  parser.pushCallback(ZRXCallbackPtr(new AuthRoot(&parser, manager)));
  RString text = rstring("<?xml version=\"1.0\"?>\n<ZRX>\n<AUTHENTICATION>\n" + section +
                         "</AUTHENTICATION>\n</ZRX>\n");
  ZRXSequentialParserStatus status = parser.parseString(text);
  RString none;  // the rest kept after a CONTENT element
  while (status == ZRX_WAIT && parser.hasBufferedInput()) status = parser.parseString(none);
  return status;
}

}  // namespace zrtest

#endif
