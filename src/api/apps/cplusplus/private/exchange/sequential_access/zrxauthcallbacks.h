// The element callbacks of an exchange file's AUTHENTICATION section.
//
// ZRXAuthenticationCallback takes the section from its start tag to its end
// tag and pushes a ZRXAuthObjectCallback for every AUTH_OBJECT, wherever it
// stands inside (the export writes each inside a USER or GROUP element,
// which are passed over). At the section's end tag it lets the manager
// write the held-back group memberships (handleAuthentication); false ends
// the parse.
//
// ZRXAuthObjectCallback collects one user or group: with content, the
// (NAME, VALUE) pairs of its ATTRIBUTE elements, unescaped with
// zrxUnescape; without content (CONTENT="FALSE"), "UName"/"UGroup" with
// "TType" from the start tag and its "GOid". At its end tag the manager
// adapts the object and decides (insert, replace, ignore, error); inserting
// and replacing go through the API with the "Group" attribute held back
// (the manager writes it after the section). Messages 30 to 35 (source
// 30021, with the user's or group's name) come before the API call; errors
// 1 to 5 are recorded and handled once at the end tag in the callback's
// error mode (abort ends the parse); every object is one progress step
// otherwise.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXAUTHCALLBACKS_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXAUTHCALLBACKS_H

#include <memory>
#include <utility>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"

class ZRXAuthenticationCallback : public ZRXCallback {
 public:
  // REQUIRES: parser and manager not null; both outlive the callback.
  ZRXAuthenticationCallback(ZRXSequentialParser* parser, ZRXParseManager* manager);
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

 private:
  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
};

class ZRXAuthObjectCallback : public ZRXCallback {
 public:
  static const int32_t kSource = 30021;
  typedef std::vector<std::pair<RString, RString>> Pairs;

  // tagAttributes: the pairs of an object without content, in order.
  ZRXAuthObjectCallback(ZRXSequentialParser* parser, ZRXParseManager* manager, const GOid& goid,
                        const Pairs& tagAttributes, bool content);
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;

  // The decision carried out; false when errors were recorded.
  bool handleAuthObject();
  bool insertAuthObject(const ZR_API_Object& object);
  bool replaceAuthObject(const ZR_API_Object& object, const ZR_API_Object& existing);

 private:
  // The object's name for messages: its "UName", else its "UGroup"; code
  // is the user's code, the group's being code + 1.
  void message_(int32_t code, const ZR_API_Object& object);
  void error_(int32_t code);
  // After an insert or replace: the API's reasons recorded (false), or the
  // stored object with the held-back "Group" given to the manager.
  bool stored_(const ZR_API_Error& error, const ZR_API_Object& stored, bool held,
               const ZR_API_Attribute& groups);

  ZRXSequentialParser* parser_;
  ZRXParseManager* manager_;
  std::unique_ptr<ZRXVersion> record_;
  bool content_;
};

#endif
