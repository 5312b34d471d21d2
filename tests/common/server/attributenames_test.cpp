/*
 * Checks the attribute-name accessors against their expected key strings and the default language
 * "en". Checks that the language-code set holds exactly the 41 listed codes and none of "de",
 * "ja", "ko" or "es", and that an accessor returns one object at every call. A file-scope object
 * also reads the title key and the code count during static initialisation, and a second test
 * compares those copies, so the values must be complete before main runs.
 */
#include "common/server/attributenames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/strings.h"

// Read during this unit's static initialisation: the guard of the header
// above, constructed first, has built the values already.
namespace {
// Copies the values into its own members, so the later test sees what the accessors gave at
// construction time, not what they give afterwards.
struct EarlyReader {
  EarlyReader()
      : title(AttributeNames::titleKey().chars()), codes(AttributeNames::languageCodes().count()) {}
  std::string title;
  int32_t codes;
};
const EarlyReader early;
}  // namespace

namespace {

TEST(AttributeNamesTest, KeysAndLanguages) {
  struct Case {
    const RString& got;
    const char* want;
  } cases[] = {
      {AttributeNames::titleKey(), "Title="},
      {AttributeNames::typeKey(), "Type="},
      {AttributeNames::authorKey(), "Author="},
      {AttributeNames::timeCreatedKey(), "TimeCreated="},
      {AttributeNames::timeModifiedKey(), "TimeModified="},
      {AttributeNames::remoteIdKey(), "RemoteID="},
      {AttributeNames::replKey(), "Repl="},
      {AttributeNames::timeOpenKey(), "TimeOpen="},
      {AttributeNames::timeExpireKey(), "TimeExpire="},
      {AttributeNames::rightsKey(), "Rights="},
      {AttributeNames::parentKey(), "Parent="},
      {AttributeNames::keywordKey(), "Keyword="},
      {AttributeNames::positionKey(), "Position="},
      {AttributeNames::defaultLanguage(), "en"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.got.chars()), c.want);

  const RStringSet& codes = AttributeNames::languageCodes();
  EXPECT_EQ(zrtest::keysOf(codes),
            (zrtest::Keys{"af", "bg", "cs", "cy", "da", "el", "en", "eo", "eu", "fi", "fr",
                          "ga", "gd", "ge", "hr", "hu", "it", "jp", "km", "kn", "kr", "mk",
                          "nl", "no", "pl", "pt", "ro", "ru", "sh", "sk", "sl", "sp", "sq",
                          "sr", "st", "sv", "th", "tr", "uk", "vi", "zh"}));
  EXPECT_EQ(codes.count(), 41);
  for (const char* newer : {"de", "ja", "ko", "es"}) EXPECT_FALSE(codes.contains(newer)) << newer;
  // The same objects at every call.
  EXPECT_EQ(&AttributeNames::titleKey(), &AttributeNames::titleKey());
}

TEST(AttributeNamesTest, CompleteDuringStaticInitialisation) {
  EXPECT_EQ(early.title, "Title=");
  // 41 is the count KeysAndLanguages checks, so a set still incomplete during static
  // initialisation shows up here as a smaller number.
  EXPECT_EQ(early.codes, 41);
}

}  // namespace
