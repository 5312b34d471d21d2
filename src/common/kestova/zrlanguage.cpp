// Languages: the code table, the old-code mapping and code lists.
#include "common/kestova/zrlanguage.h"

#include <cstring>
#include <ostream>

namespace {

// ISO 639 codes and English names, in code order.
const char* const kLanguageList[][2] = {
    {"aa", "Afar"},           {"ab", "Abkhazian"},      {"af", "Afrikaans"},
    {"am", "Amharic"},        {"ar", "Arabic"},         {"as", "Assamese"},
    {"ay", "Aymara"},         {"az", "Azerbaijani"},    {"ba", "Bashkir"},
    {"be", "Byelorussian"},   {"bg", "Bulgarian"},      {"bh", "Bihari"},
    {"bi", "Bislama"},        {"bn", "Bengali"},        {"bo", "Tibetan"},
    {"br", "Breton"},         {"ca", "Catalan"},        {"co", "Corsican"},
    {"cs", "Czech"},          {"cy", "Welsh"},          {"da", "Danish"},
    {"de", "German"},         {"dz", "Bhutani"},        {"el", "Greek"},
    {"en", "English"},        {"eo", "Esperanto"},      {"es", "Spanish"},
    {"et", "Estonian"},       {"eu", "Basque"},         {"fa", "Persian"},
    {"fi", "Finnish"},        {"fj", "Fiji"},           {"fo", "Faroese"},
    {"fr", "French"},         {"fy", "Frisian"},        {"ga", "Irish"},
    {"gd", "Scots Gaelic"},   {"gl", "Galician"},       {"gn", "Guarani"},
    {"gu", "Gujarati"},       {"ha", "Hausa"},          {"he", "Hebrew"},
    {"hi", "Hindi"},          {"hr", "Croatian"},       {"hu", "Hungarian"},
    {"hy", "Armenian"},       {"ia", "Interlingua"},    {"id", "Indonesian"},
    {"ie", "Interlingue"},    {"ik", "Inupiak"},        {"is", "Icelandic"},
    {"it", "Italian"},        {"iu", "Inuktitut"},      {"ja", "Japanese"},
    {"jw", "Javanese"},       {"ka", "Georgian"},       {"kk", "Kazakh"},
    {"kl", "Greenlandic"},    {"km", "Cambodian"},      {"kn", "Kannada"},
    {"ko", "Korean"},         {"ks", "Kashmiri"},       {"ku", "Kurdish"},
    {"ky", "Kirghiz"},        {"la", "Latin"},          {"ln", "Lingala"},
    {"lo", "Laothian"},       {"lt", "Lithuanian"},     {"lv", "Latvian"},
    {"mg", "Malagasy"},       {"mi", "Maori"},          {"mk", "Macedonian"},
    {"ml", "Malayalam"},      {"mn", "Mongolian"},      {"mo", "Moldavian"},
    {"mr", "Marathi"},        {"ms", "Malay"},          {"mt", "Maltese"},
    {"my", "Burmese"},        {"na", "Nauru"},          {"ne", "Nepali"},
    {"nl", "Dutch"},          {"no", "Norwegian"},      {"oc", "Occitan"},
    {"om", "Oromo"},          {"or", "Oriya"},          {"pa", "Punjabi"},
    {"pl", "Polish"},         {"ps", "Pashto, Pushto"}, {"pt", "Portuguese"},
    {"qu", "Quechua"},        {"rm", "Rhaeto-Romance"}, {"rn", "Kirundi"},
    {"ro", "Romanian"},       {"ru", "Russian"},        {"rw", "Kinyarwanda"},
    {"sa", "Sanskrit"},       {"sd", "Sindhi"},         {"sg", "Sangho"},
    {"sh", "Serbo-Croatian"}, {"si", "Sinhalese"},      {"sk", "Slovak"},
    {"sl", "Slovenian"},      {"sm", "Samoan"},         {"sn", "Shona"},
    {"so", "Somali"},         {"sq", "Albanian"},       {"sr", "Serbian"},
    {"ss", "Siswati"},        {"st", "Sesotho"},        {"su", "Sundanese"},
    {"sv", "Swedish"},        {"sw", "Swahili"},        {"ta", "Tamil"},
    {"te", "Telugu"},         {"tg", "Tajik"},          {"th", "Thai"},
    {"ti", "Tigrinya"},       {"tk", "Turkmen"},        {"tl", "Tagalog"},
    {"tn", "Setswana"},       {"to", "Tonga"},          {"tr", "Turkish"},
    {"ts", "Tsonga"},         {"tt", "Tatar"},          {"tw", "Twi"},
    {"ug", "Uighur"},         {"uk", "Ukrainian"},      {"ur", "Urdu"},
    {"uz", "Uzbek"},          {"vi", "Vietnamese"},     {"vo", "Volapuk"},
    {"wo", "Wolof"},          {"xh", "Xhosa"},          {"yi", "Yiddish"},
    {"yo", "Yoruba"},         {"za", "Zhuang"},         {"zh", "Chinese"},
    {"zu", "Zulu"},           {nullptr, nullptr},
};

// The old codes the system wrote before it used ISO 639, and their ISO codes.
const char* const kOldCodes[][2] = {{"ge", "de"}, {"jp", "ja"}, {"sp", "es"}, {"kr", "ko"}};

// The code of each user-interface language number (German for Styrian).
const char* const kUiCodes[9] = {"en", "de", "de", "fr", "it", "es", "ko", "ja", "hu"};

// The final {nullptr, nullptr} row is a sentinel and is not counted, which leaves 139 languages.
const int32_t kLanguageCount =
    static_cast<int32_t>(sizeof kLanguageList / sizeof kLanguageList[0]) - 1;

// The list as strings, so that languages share the table's codes.
struct LanguageTable {
  // codes and names run parallel to kLanguageList, so one table position indexes both.
  RString codes[kLanguageCount];
  RString names[kLanguageCount];
  RString ui[9];  // the code of each user-interface language number
  // Never assigned, so name() of the empty language returns this default-constructed RString.
  RString none;   // the name of the empty language
};

// Built on first use, never freed.
LanguageTable& table() {
  // The lambda runs once, on the first call to table(). Because the object is never deleted,
  // references returned by name() stay valid through program exit.
  static LanguageTable* t = [] {
    LanguageTable* fresh = new LanguageTable;
    for (int32_t i = 0; i < kLanguageCount; ++i) {
      fresh->codes[i] = kLanguageList[i][0];
      fresh->names[i] = kLanguageList[i][1];
    }
    // Each ui entry is its own RString copied from kUiCodes, not one of codes[].
    for (int i = 0; i < 9; ++i) fresh->ui[i] = kUiCodes[i];
    return fresh;
  }();
  return *t;
}

// Exactly two characters before the NUL.
bool twoCharacters(const char* code) {
  // Short-circuit evaluation stops at the first NUL, so "a" and "" are never read past their
  // terminator.
  return code[0] != '\0' && code[1] != '\0' && code[2] == '\0';
}

// The table position of a two-character code, or -1 (binary search of the
// sorted list; no allocation).
int32_t find(const char* code) {
  // The search relies on kLanguageList staying sorted by code. A two-byte memcmp compares whole
  // codes byte-wise, so upper-case codes never match.
  int32_t lo = 0, hi = kLanguageCount;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    int c = std::memcmp(code, kLanguageList[mid][0], 2);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return -1;
}

// The ISO code of an old code, else the code itself.
const char* iso(const char* code) {
  // The three-byte compare includes the NUL, so only an exact code matches; callers check
  // twoCharacters() first, so three bytes are readable. "jp" returns "ja", while "JP" comes back
  // unchanged and later fails find().
  for (const auto& pair : kOldCodes)
    if (std::memcmp(code, pair[0], 3) == 0) return pair[1];
  return code;
}

}  // namespace

ZRLanguage::ZRLanguage(const char* code) {
  if (code == nullptr || !twoCharacters(code)) return;
  // Old codes are mapped before the search, and the stored value is the table's own entry.
  int32_t pos = find(iso(code));
  if (pos >= 0) code_ = table().codes[pos];
}

ZRLanguage::ZRLanguage(int32_t uiLanguage) {
  // Numbers outside 0..8 leave the language empty; 1 and 2 both give "de".
  if (uiLanguage >= 0 && uiLanguage <= 8) code_ = table().ui[uiLanguage];
}

const RString& ZRLanguage::name() const {
  // Only a two-character code is searched, because find() reads two bytes; the empty language goes
  // straight to none.
  int32_t pos = code_.length() == 2 ? find(code_.chars()) : -1;
  return pos >= 0 ? table().names[pos] : table().none;
}

bool ZRLanguage::isValid(const char* code) {
  return code != nullptr && twoCharacters(code) && find(iso(code)) >= 0;
}

bool ZRLanguage::isISO(const char* code) {
  // Old codes such as "ge" fail here because iso() is not applied.
  return code != nullptr && twoCharacters(code) && find(code) >= 0;
}

const char* ZRLanguage::normalize(const RString& code) {
  // Unlike the constructor, this compares the whole RString exactly and never consults the table,
  // so an unknown or malformed code comes back as given.
  for (const auto& pair : kOldCodes)
    if (code == pair[0]) return pair[1];
  return code.chars();
}

// Calling table() forces the one-time build.
void ZRLanguage::init() { table(); }

template <>
void RArrayBase<ZRLanguage>::print(std::ostream& os) const {
  // endl also flushes the stream.
  for (int32_t i = 0; i < count_; ++i) os << elems_[i].code() << ' ';
  os << std::endl;
}

namespace {

// Each valid language of the list, in list order.
template <class Visit>
void readCodeList(const RString& list, Visit visit) {
  DelimiterSet delims;
  // The three delimiter bytes are blank, tab and comma.
  delims.set(" \t,", 3);
  RString token;
  int pos = 0;
  while (list.nextToken(pos, delims, token)) {
    // Each token goes through the C-string constructor, so old codes are normalised and anything
    // invalid becomes the empty language and is skipped.
    ZRLanguage language(token.chars());
    if (!language.empty()) visit(language);
  }
}

}  // namespace

void ZRLanguageArray::add(const RString& list) {
  // The array stays sorted, and a language already present is not added twice.
  readCodeList(list, [this](const ZRLanguage& l) { insert(l); });
}

void ZRLanguageArray::remove(const RString& list) {
  // Reading the list into a temporary set first normalises it the same way add() does, so removing
  // "ge" removes "de".
  ZRLanguageArray gone;
  gone.add(list);
  subtract(gone);
}
