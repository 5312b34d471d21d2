/*
 * Builds once, and then hands out, the process-wide attribute search keys, the default language
 * and the set of accepted language codes. Every value lives in one heap-allocated Names object
 * that the file-local pointer names refers to. init() fills it from the kvconst constants, and it
 * stores the pointer only at the end. Each accessor goes through theNames(), which runs init()
 * first, so a read before any AttributeNamesInit guard has been built still finds complete values.
 */
#include "common/server/attributenames.h"

#include "common/kestova/kvconst.h"

namespace {

// Each key field holds an attribute name with "=" appended. languageCodes holds defaultLanguage
// and every code from kCodes.
struct Names {
  RString titleKey, typeKey, authorKey, timeCreatedKey, timeModifiedKey, remoteIdKey, replKey,
      timeOpenKey, timeExpireKey, rightsKey, parentKey, keywordKey, positionKey, defaultLanguage;
  RStringSet languageCodes;
};

// Stays null until init() has built the whole Names object. A non-null value therefore means every
// field is filled.
Names* names = nullptr;
// Counts the live AttributeNamesInit objects. Only the move from 0 to 1 calls init().
int guards = 0;

// An attribute "X" becomes the search key "X=".
RString keyOf(const RString& attribute) { return attribute + RString("="); }

// Calling init() here makes every accessor usable even before any guard object exists. Later calls
// return at once.
const Names& theNames() {
  AttributeNames::init();
  return *names;
}

}  // namespace

void AttributeNames::init() {
  // Makes repeated calls cheap and keeps the first built object, so references handed out earlier
  // stay valid.
  if (names != nullptr) return;
  // The kvconst constants must be ready before their names are read below.
  kvconst_init();
  const KvConstants& k = kvconst();
  Names* n = new Names;
  n->titleKey = keyOf(k.title);
  n->typeKey = keyOf(k.type);
  n->authorKey = keyOf(k.author);
  n->timeCreatedKey = keyOf(k.timeCreated);
  n->timeModifiedKey = keyOf(k.timeModified);
  n->remoteIdKey = keyOf(k.remoteId);
  n->replKey = keyOf(k.repl);
  n->timeOpenKey = keyOf(k.timeOpen);
  n->timeExpireKey = keyOf(k.timeExpire);
  n->rightsKey = keyOf(k.rights);
  n->parentKey = keyOf(k.parent);
  n->keywordKey = keyOf(k.keyword);
  n->positionKey = "Position=";
  n->defaultLanguage = "en";
  // Puts the default language into the accepted set, so a check against languageCodes() accepts
  // it.
  n->languageCodes.insert(n->defaultLanguage);
  // clang-format off
  static const char* const kCodes[] = {
      "af", "bg", "cs", "cy", "da", "el", "eo", "eu", "fi", "fr", "ga", "gd", "ge", "hr",
      "hu", "it", "jp", "km", "kn", "kr", "mk", "nl", "no", "pl", "pt", "ro", "ru", "sh",
      "sk", "sl", "sp", "sq", "sr", "st", "sv", "th", "tr", "uk", "vi", "zh"};
  // clang-format on
  for (const char* code : kCodes) n->languageCodes.insert(code);
  // Publishing the pointer only after every field is set keeps the rule that a non-null names is
  // complete.
  names = n;
}

const RString& AttributeNames::titleKey() { return theNames().titleKey; }
const RString& AttributeNames::typeKey() { return theNames().typeKey; }
const RString& AttributeNames::authorKey() { return theNames().authorKey; }
const RString& AttributeNames::timeCreatedKey() { return theNames().timeCreatedKey; }
const RString& AttributeNames::timeModifiedKey() { return theNames().timeModifiedKey; }
const RString& AttributeNames::remoteIdKey() { return theNames().remoteIdKey; }
const RString& AttributeNames::replKey() { return theNames().replKey; }
const RString& AttributeNames::timeOpenKey() { return theNames().timeOpenKey; }
const RString& AttributeNames::timeExpireKey() { return theNames().timeExpireKey; }
const RString& AttributeNames::rightsKey() { return theNames().rightsKey; }
const RString& AttributeNames::parentKey() { return theNames().parentKey; }
const RString& AttributeNames::keywordKey() { return theNames().keywordKey; }
const RString& AttributeNames::positionKey() { return theNames().positionKey; }
const RString& AttributeNames::defaultLanguage() { return theNames().defaultLanguage; }
const RStringSet& AttributeNames::languageCodes() { return theNames().languageCodes; }

// Only the first guard built calls init(); later guards only raise the count.
AttributeNamesInit::AttributeNamesInit() {
  if (guards++ == 0) AttributeNames::init();
}

// The values stay until the process ends.
AttributeNamesInit::~AttributeNamesInit() { --guards; }
