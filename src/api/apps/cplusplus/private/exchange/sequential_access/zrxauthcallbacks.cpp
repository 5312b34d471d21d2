/*
 * Reads the AUTHENTICATION block. The outer callback pushes one object callback for each
 * AUTH_OBJECT tag, seeded with its GOid and, for CONTENT="FALSE", the user or group fields from
 * the tag. The object callback collects ATTRIBUTE pairs. At its end tag it builds an API object,
 * asks the manager whether to insert, replace, report an error or skip, and stores the object
 * through the API. Failures record a reason under kSource, and the parse stops only when
 * pushRecordedErrors returns 2. When the block ends, the manager's handleAuthentication result
 * becomes the handler's result.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxauthcallbacks.h"

#include <iostream>

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxvalues.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXAuthCallbacks";

void trace(const char* where, const ZRXElement* element) {
  if (verbose_flag) std::cerr << where << element->name().chars() << std::endl;
}

// "Group" with a non-empty first value is taken out of object and returned.
ZR_API_Attribute takeGroups(ZR_API_Object& object, bool* taken) {
  ZR_API_Attribute groups;
  *taken = false;
  if (object.attribute_by_key(ZR_API_String("Group"), groups) && groups.value().length() > 0) {
    object.remove(ZR_API_String("Group"));
    *taken = true;
  }
  return groups;
}

}  // namespace

ZRXAuthenticationCallback::ZRXAuthenticationCallback(ZRXSequentialParser* parser,
                                                     ZRXParseManager* manager)
    : parser_(parser), manager_(manager) {
  ZR_ASSERT(parser != nullptr && manager != nullptr,
            "ZRXAuthenticationCallback: no parser or manager", kPath);
  setName("AUTHENTICATION");
}

bool ZRXAuthenticationCallback::handleStartCallback(ZRXElement* element) {
  trace("ZRXAuthenticationCallback::handleStartCallback(): ", element);
  if (element->name() != RString("AUTH_OBJECT")) return true;
  ZRXUL64 id;
  id.parse(element->attribute("GOID"));
  const GOid goid(id.low(), id.high());
  const bool content = element->attribute("CONTENT") != RString("FALSE");
  ZRXAuthObjectCallback::Pairs pairs;
  // Only objects sent without content take UNAME and UGROUP from the tag. Each non-empty name adds
  // itself and a matching TType.
  if (!content) {
    const RString user = element->attribute("UNAME"), group = element->attribute("UGROUP");
    if (user.length() > 0) {
      pairs.emplace_back("UName", user);
      pairs.emplace_back("TType", "User");
    }
    if (group.length() > 0) {
      pairs.emplace_back("UGroup", group);
      pairs.emplace_back("TType", "Group");
    }
  }
  parser_->pushCallback(
      ZRXCallbackPtr(new ZRXAuthObjectCallback(parser_, manager_, goid, pairs, content)));
  return true;
}

bool ZRXAuthenticationCallback::handleEndCallback(ZRXElement* element) {
  // The pop comes before handleAuthentication, so later elements go to the callback below. The
  // manager's result is returned as this handler's result.
  if (element->name() != RString("AUTHENTICATION")) return true;
  ZRXCallbackPtr self;
  parser_->popCallback(self);
  return manager_->handleAuthentication();
}

ZRXAuthObjectCallback::ZRXAuthObjectCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                             const GOid& goid, const Pairs& tagAttributes,
                                             bool content)
    : parser_(parser), manager_(manager), record_(new ZRXVersion(goid, 0, 0)), content_(content) {
  setName("AUTH_OBJECT");
  for (const auto& p : tagAttributes) record_->addAttribute(p.first, p.second);
  // Without content, the GOid comes from the tag and follows the tag fields. With content, only
  // the ATTRIBUTE children fill the record.
  if (!content_) record_->addAttribute("GOid", goid.toString());
}

bool ZRXAuthObjectCallback::handleStartCallback(ZRXElement* element) {
  trace("ZRXAuthObjectCallback::handleStartCallback(): ", element);
  if (element->name() != RString("ATTRIBUTE")) return true;
  record_->addAttribute(zrxUnescape(element->attribute("NAME")),
                        zrxUnescape(element->attribute("VALUE")));
  return true;
}

bool ZRXAuthObjectCallback::handleEndCallback(ZRXElement* element) {
  trace("ZRXAuthObjectCallback::handleEndCallback(): ", element);
  if (element->name() != RString("AUTH_OBJECT")) return true;
  ZRXCallbackPtr self;  // keeps this callback alive to the end of the call
  parser_->popCallback(self);
  // A failed object stops the parse only when pushRecordedErrors returns 2. Otherwise it counts as
  // a progress step, as a handled one does.
  if (!handleAuthObject() && manager_->callback()->pushRecordedErrors() == 2) return false;
  manager_->incrProgress();
  return true;
}

void ZRXAuthObjectCallback::message_(int32_t code, const ZR_API_Object& object) {
  // The user form (code) is used when UName is set; otherwise it is the group form (code + 1) with
  // UGroup. For example, insert message 30 becomes 31 for a group.
  const RString user = zrxValue(object, "UName");
  const bool isUser = user.length() > 0;
  manager_->callback()->pushRecordedMessages(make_apps_error_text(
      kSource, isUser ? code : code + 1, isUser ? user : zrxValue(object, "UGroup")));
}

void ZRXAuthObjectCallback::error_(int32_t code) {
  manager_->callback()->recordErrors(make_apps_error(kSource, code));
}

bool ZRXAuthObjectCallback::handleAuthObject() {
  ZR_API_Object object;
  const RVector<ZRXAttribute*>& pairs = record_->attributes();
  // Each record pair becomes an API attribute with a single value, kept in record order.
  for (int32_t i = 0; i < pairs.count(); ++i) {
    ZR_API_StringArray value;
    value.insert(ZR_API_String(pairs[i]->value()));
    object.insert(ZR_API_Attribute(ZR_API_String(pairs[i]->name()), value));
  }
  // Reasons: 1 when adapting fails, 2 for a state error, 5 for an insert without content, 3 when
  // the insert fails, 4 when the replace fails. Other decisions leave the server unchanged and
  // count as success.
  if (!manager_->adaptObject(object)) {
    error_(1);
    return false;
  }
  ZR_API_Object existing;
  const int decision = manager_->authObjectState(object, existing);
  ZR_VERBOSE("DEB_ZRX", "ZRXAuthObjectCallback::handleAuthObject(): decision " << decision);
  switch (decision) {
    case ZRXParseManager::ZRX_AUTH_INSERT:
      // An object that is not on the server can be inserted only with its content; a reference
      // without content records 5.
      if (!content_) {
        error_(5);
        return false;
      }
      if (!insertAuthObject(object)) {
        error_(3);
        return false;
      }
      return true;
    case ZRXParseManager::ZRX_AUTH_REPLACE:
      if (!replaceAuthObject(object, existing)) {
        error_(4);
        return false;
      }
      return true;
    case ZRXParseManager::ZRX_AUTH_ERROR:
      error_(2);
      return false;
    default:
      return true;
  }
}

bool ZRXAuthObjectCallback::stored_(const ZR_API_Error& error, const ZR_API_Object& stored,
                                    bool held, const ZR_API_Attribute& groups) {
  if (error.error()) {
    manager_->callback()->recordErrors(*error.impl_());
    return false;
  }
  if (held) {
    ZR_API_Object back = stored;
    back.insert(groups);
    manager_->addGroupObject(back);
  }
  return true;
}

bool ZRXAuthObjectCallback::insertAuthObject(const ZR_API_Object& object) {
  ZR_API_insert_In in;
  in.object = object;
  bool held = false;
  const ZR_API_Attribute groups = takeGroups(in.object, &held);
  message_(30, in.object);
  ZR_API_insert_Out out = manager_->api()->insert(in);
  return stored_(out.error, out.object, held, groups);
}

bool ZRXAuthObjectCallback::replaceAuthObject(const ZR_API_Object& object,
                                              const ZR_API_Object& existing) {
  // Without content, an existing object is not replaced. Only message 34 (35 for a group) is
  // pushed, and this counts as success.
  if (!content_) {
    message_(34, object);
    return true;
  }
  ZR_API_replace_In in;
  // The replace targets the existing object by its GOid and sends the imported attributes, with
  // Group taken out, as the new values.
  in.object = ZR_API_String(zrxValue(existing, "GOid"));
  in.attributes = object;
  bool held = false;
  const ZR_API_Attribute groups = takeGroups(in.attributes, &held);
  message_(32, in.attributes);
  ZR_VERBOSE("DEB_ZRX_AUTH",
             "ZRXAuthObjectCallback::replaceAuthObject(): " << zrxValue(existing, "GOid"));
  ZR_API_replace_Out out = manager_->api()->replace(in);
  return stored_(out.error, out.object, held, groups);
}
