// The settings table, its computed defaults and the flavour table.
#include "common/db.contr.rc/setupparameter.h"

#include "common/kestova/zrlanguage.h"
#include "common/utils/environ.h"
#include "common/utils/rarray.h"
#include "common/utils/zrassert.h"

namespace {

// Stands for the name of the local host in a default.
const char kLocalHost[] = "<local host>";
// The user name and password of an account whose password-file entry gives
// none usable.
const char kFallbackAccount[] = "qtplumor";

// One-letter aliases of the type constants that keep each row of kRows on one line.
const int32_t B = kConfigBoolean;
const int32_t I = kConfigInteger;
const int32_t S = kConfigString;

// Plain C strings, so the table needs no construction at start-up; table() turns the rows into
// Entry rows on first use.
struct Row {
  const char* section;
  const char* key;
  const char* parameter;
  int32_t type;
  const char* value;
};

// clang-format off
const Row kRows[] = {
    {"MAIN", "DATABASE", "", S, "NATIVE"},
    {"MAIN", "MAILTO", "", S, ""},
    {"MAIN", "SMTPHOST", "", S, kLocalHost},
    {"MAIN", "SMTPPORT", "", I, "25"},
    {"MAIN", "USER", "", S, ""},
    {"MAIN", "PASSWD", "", S, ""},
    {"MAIN", "LOG", "", S, "$HOME/log/server.log"},

    {"LUMASTORE", "DB_OBJECTS_CREATED", "", B, "true"},
    {"LUMASTORE", "COMPLEXTRANSACTIONS", "", B, "true"},
    {"LUMASTORE", "CUSTOMINDEX", "", S, ""},
    {"LUMASTORE", "OBJECT_CACHE_SIZE", "", I, "2000"},
    {"LUMASTORE", "STOPLISTS", "", B, "false"},
    {"LUMASTORE", "WDIR", "", S, "$HOME/lumastore"},
    {"LUMASTORE", "LOG", "", S, "$HOME/log/lumastore.log"},

    {"LUMAORACLE", "DB_OBJECTS_CREATED", "", B, "false"},
    {"LUMAORACLE", "COMPLEXTRANSACTIONS", "", B, "true"},
    {"LUMAORACLE", "CUSTOMINDEX", "", S, ""},
    {"LUMAORACLE", "OBJECT_CACHE_SIZE", "", I, "2000"},
    {"LUMAORACLE", "STOPLISTS", "", B, "false"},
    {"LUMAORACLE", "WDIR", "", S, "$HOME/lumaoracle"},
    {"LUMAORACLE", "LOG", "", S, "$HOME/log/lumaoracle.log"},

    {"ORACLE", "USER", "", S, ""},
    {"ORACLE", "PASSWD", "", S, ""},
    {"ORACLE", "DBSTRING", "", S, ""},

    // The storage settings of the Oracle flavour.
    {"LUMAORACLE", "NEED_TO_BUILD", "", B, "false"},
    {"LUMAORACLE", "ZR_TABLESPACE_NAME", "", S, "ZRUSERS"},
    {"LUMAORACLE", "INDEX_TABLESPACE_NAME", "", S, "ZRINDEX"},
    {"LUMAORACLE", "LOB_TABLESPACE_NAME", "", S, "ZRLOB"},
    {"LUMAORACLE", "LOB_INDEX_NAME", "", S, "LOB_INDEX"},
    {"LUMAORACLE", "ZRLOBSEGMENT", "CACHE", S, "NOCACHE NOLOGGING"},
    {"LUMAORACLE", "ZRLOBSEGMENT", "PCTVERSION", I, "10"},
    {"LUMAORACLE", "ZRANCHORTABLE", "PCTFREE", I, "4"},
    {"LUMAORACLE", "ZRANCHORTABLE", "PCTUSED", I, "93"},
    {"LUMAORACLE", "ZRCONTAINERTABLE", "PCTFREE", I, "4"},
    {"LUMAORACLE", "ZRCONTAINERTABLE", "PCTUSED", I, "93"},
    {"LUMAORACLE", "ZRDOCUMENTTABLE", "PCTFREE", I, "4"},
    {"LUMAORACLE", "ZRDOCUMENTTABLE", "PCTUSED", I, "93"},
    {"LUMAORACLE", "ZRDOCUMENTREPOSITORY", "PCTFREE", I, "4"},
    {"LUMAORACLE", "ZRDOCUMENTREPOSITORY", "PCTUSED", I, "93"},
    {"LUMAORACLE", "ZRLINKTABLE", "PCTFREE", I, "4"},
    {"LUMAORACLE", "ZRLINKTABLE", "PCTUSED", I, "93"},
    {"LUMAORACLE", "ZRVERSIONTABLE", "PCTFREE", I, "4"},
    {"LUMAORACLE", "ZRVERSIONTABLE", "PCTUSED", I, "93"},
    {"LUMAORACLE", "ZRSOUPREGISTRY", "INITIAL", S, "10K"},
    {"LUMAORACLE", "ZRSOUPREGISTRY", "NEXT", S, "10K"},
    {"LUMAORACLE", "ZROBJECTSOUP", "PCTFREE", I, "30"},
    {"LUMAORACLE", "ZROBJECTSOUP", "PCTUSED", I, "40"},
    {"LUMAORACLE", "ZROBJECTSOUP", "INITIAL", S, "100M"},
    {"LUMAORACLE", "ZROBJECTSOUP", "NEXT", S, "10M"},
    {"LUMAORACLE", "ZROBJECTSOUP", "PCTINCREASE", I, "0"},
    {"LUMAORACLE", "ZROBJECTSOUP_TS", "PCTFREE", I, "93"},
    {"LUMAORACLE", "ZROBJECTSOUP_TS", "PCTUSED", I, "4"},
    {"LUMAORACLE", "ZROBJECTSOUP_TS_U", "PCTFREE", I, "93"},
    {"LUMAORACLE", "ZROBJECTSOUP_TS_U", "PCTUSED", I, "4"},
    {"LUMAORACLE", "ZROBJECTSOUP_U32", "PCTFREE", I, "93"},
    {"LUMAORACLE", "ZROBJECTSOUP_U32", "PCTUSED", I, "4"},
    {"LUMAORACLE", "ZROBJECTSOUP_U32_U", "PCTFREE", I, "93"},
    {"LUMAORACLE", "ZROBJECTSOUP_U32_U", "PCTUSED", I, "4"},
    {"LUMAORACLE", "ZROBJECTSOUP_U64", "PCTFREE", I, "93"},
    {"LUMAORACLE", "ZROBJECTSOUP_U64", "PCTUSED", I, "4"},
    {"LUMAORACLE", "ZROBJECTSOUP_U64_U", "PCTFREE", I, "93"},
    {"LUMAORACLE", "ZROBJECTSOUP_U64_U", "PCTUSED", I, "4"},
    {"LUMAORACLE", "INDEX_ZROBJECTSOUP_VC", "INITIAL", S, "20M"},
    {"LUMAORACLE", "INDEX_ZROBJECTSOUP_VC", "NEXT", S, "20M"},
    {"LUMAORACLE", "INDEX_ZROBJECTSOUP_VC_U", "INITIAL", S, "20M"},
    {"LUMAORACLE", "INDEX_ZROBJECTSOUP_VC_U", "NEXT", S, "20M"},

    {"STASHKEEP", "CACHE", "size", I, "1000000"},
    {"STASHKEEP", "LOG", "", S, "$HOME/log/dc.log"},
    {"STASHKEEP", "TIMEOUT", "cgi", I, "120"},
    {"STASHKEEP", "TIMEOUT", "from", I, "120"},
    {"STASHKEEP", "TIMEOUT", "to", I, "120"},
    {"STASHKEEP", "TIMEOUT", "rpcctl", I, "0"},
    {"STASHKEEP", "TIMEOUT", "clientconnect", I, "20"},

    {"SEEKWELL", "ENGINE", "", S, "native"},
    {"SEEKWELL", "DUMMY", "", S, "false"},
    {"SEEKWELL", "NATIVE_INDEXCACHESIZE", "", I, "1000"},
    {"SEEKWELL", "LOG", "", S, "$HOME/log/ft.log"},
    {"SEEKWELL", "NATIVE_SPLITTER", "", S, ""},

    {"KVSERVER", "HRUPDATE", "", S, "false"},
    {"KVSERVER", "LOG", "", S, "$HOME/log/kv.log"},
    {"KVSERVER", "POOLUPDATE", "", B, "false"},
    {"KVSERVER", "USERMAPPING", "", B, "true"},

    {"LUMAMASTER", "ADD_POOLENTRY", "", S, "default 1 5 1 600"},
    {"LUMAMASTER", "CACHE_CONTROL", "", B, "true"},
    {"LUMAMASTER", "CACHE_CONFIG", "", S, "10485760 1048576 600"},
    {"LUMAMASTER", "CLIENTS_FILE", "", S, "$HOME/lumamaster/idx/clients.idx"},
    {"LUMAMASTER", "COOKIE_FILE", "", S, "$HOME/lumamaster/idx/cookies.idx"},
    {"LUMAMASTER", "DEFAULT_POOLENTRY", "", S, "default 1 5 1 600"},
    {"LUMAMASTER", "DEFAULT_LANGUAGE", "", S, "en"},
    {"LUMAMASTER", "DNS_RESOLVERS", "", I, "3"},
    {"LUMAMASTER", "DEFAULT_ROBOT", "", S, "anonymous /"},
    {"LUMAMASTER", "ERRORS", "", S, ""},
    {"LUMAMASTER", "HELP_COLLECTION", "", S, ""},
    {"LUMAMASTER", "HOSTNAME", "", S, ""},
    {"LUMAMASTER", "HOSTS", "", S, "* * anonymous /"},
    {"LUMAMASTER", "HTML_DIR", "", S, "$HOME/lumamaster"},
    {"LUMAMASTER", "HTTP_TIMEOUT", "", I, "100"},
    {"LUMAMASTER", "ZEPH_HOSTNAME", "", S, kLocalHost},
    {"LUMAMASTER", "ZEPH_PORT", "", I, "418"},
    {"LUMAMASTER", "KEEP_ALIVE", "", B, "true"},
    {"LUMAMASTER", "LOG", "", S, ""},
    {"LUMAMASTER", "LOG_COMBINED", "", S, ""},
    {"LUMAMASTER", "LOG_COMMON", "", S, ""},
    {"LUMAMASTER", "LOG_FLUSH", "", I, "100"},
    {"LUMAMASTER", "LOG_COMMON_FLUSH", "", I, "100"},
    {"LUMAMASTER", "LOG_COMBINED_FLUSH", "", I, "100"},
    {"LUMAMASTER", "MAGIC_FILE", "", S, "$HOME/lumamaster/idx/magic"},
    {"LUMAMASTER", "PORT", "", I, ""},
    {"LUMAMASTER", "PREFERRED_MIMETYPES", "", S, ""},
    {"LUMAMASTER", "ROBOTS_FILE", "", S, "$HOME/lumamaster/idx/robots.idx"},
    {"LUMAMASTER", "TEMPLATE_MASTER", "", S, "master.html"},
    {"LUMAMASTER", "USE_COOKIE_IDX", "", B, "false"},
    {"LUMAMASTER", "USER_VANTE_TEMPLATE", "", B, "false"},
    {"LUMAMASTER", "USER_TEMPLATES_GROUPS", "", S, ""},

    {"LUMASETUP", "PORT", "", I, ""},
    {"LUMASETUP", "ALLOWED_HOST", "", S, ""},
    {"LUMASETUP", "ALLOWED_IP", "", S, ""},

    {"LUMANOTIFY", "COMMAND", "", S, "lumanotify"},
    {"LUMANOTIFY", "LOG", "", S, ""},
    {"LUMANOTIFY", "ZRHOST", "", S, kLocalHost},
    {"LUMANOTIFY", "ZRPORT", "", I, "418"},
    {"LUMANOTIFY", "WWWHOST", "", S, kLocalHost},
    {"LUMANOTIFY", "WWWPORT", "", I, "80"},
    {"LUMANOTIFY", "SENDER", "", S, ""},
    {"LUMANOTIFY", "INTERVAL", "", I, "10"},

    {"POOLUPDATE", "COMMAND", "", S, "zrpoolupdate -logfile $LOG -sleep 120"},
};
// clang-format on

const int32_t kRowCount = static_cast<int32_t>(sizeof kRows / sizeof kRows[0]);
// Adding or removing a row means changing this count, so an unintended edit of the table stops the
// build.
static_assert(sizeof kRows / sizeof kRows[0] == 126, "the settings table has 126 rows");

// The rows as RStrings, then the end row.
const SetupParameter::Entry* table() {
  // Built once, on the first call, and never freed: the array has kRowCount + 1 entries and lives
  // as long as the process, so pointers into it stay valid.
  static const SetupParameter::Entry* rows = [] {
    SetupParameter::Entry* t = new SetupParameter::Entry[kRowCount + 1];
    for (int32_t i = 0; i < kRowCount; ++i) {
      const Row& r = kRows[i];
      t[i].section = r.section;
      t[i].key = r.key;
      t[i].parameter = r.parameter;
      t[i].type = r.type;
      // The marker is compared by pointer, not by text, so only rows that name kLocalHost get the
      // host name, which is read once here when the table is built.
      t[i].defaultValue = r.value == kLocalHost ? Environ::hostName_local() : RString(r.value);
    }
    // The end row has default-constructed texts and the string type.
    t[kRowCount].type = kConfigString;
    return t;
  }();
  return rows;
}

const SetupParameter::Entry* findRow(const RString& section, const RString& key,
                                     const RString& parameter) {
  const SetupParameter::Entry* t = table();
  for (int32_t i = 0; i < kRowCount; ++i)
    if (t[i].section == section && t[i].key == key && t[i].parameter == parameter) return &t[i];
  return nullptr;
}

// The password-file entry's name or password field when the field is longer
// than 4 characters, else the fallback account.
RString accountField(bool wantPassword) {
  RString name;
  RString password;
  Environ::getpw(name, password);
  // A password field of four characters or fewer replaces both fields, so MAIN::USER and
  // MAIN::PASSWD then both default to the fallback account.
  if (password.length() <= 4) return kFallbackAccount;
  return wantPassword ? password : name;
}

}  // namespace

// The one cursor of firstEntry and getNextEntry, shared by every caller, so only one walk through
// the table can run at a time.
const SetupParameter::Entry* SetupParameter::current = nullptr;

// The table with its end row; rowCount() counts the rows without it.
const SetupParameter::Entry* SetupParameter::rows() { return table(); }

int32_t SetupParameter::rowCount() { return kRowCount; }

int32_t SetupParameter::getType(const RString& section, const RString& key,
                                const RString& parameter) {
  zr_trace("SetupParameter::getType");
  // Both empty gives kConfigRawLine whatever the parameter is.
  if (section.length() == 0 && key.length() == 0) return kConfigRawLine;
  const Entry* row = findRow(section, key, parameter);
  // A setting not in the table is read as a string.
  return row ? row->type : kConfigString;
}

RString SetupParameter::getDefault(const RString& section, const RString& key,
                                   const RString& parameter) {
  // These computed defaults are checked before the table and win over it, so the empty table
  // values of MAIN::MAILTO, MAIN::USER and MAIN::PASSWD are never returned; the parameter is not
  // looked at for them.
  if (section == "MAIN" && key == "MAILTO") return Environ::userName();
  if (section == "MAIN" && key == "USER") return accountField(false);
  if (section == "MAIN" && key == "PASSWD") return accountField(true);
  if (section == "SEEKWELL" && key == "VERITY_LOCALE") {
    // The parameter is read as a language; blanks in its name become underscores and the result is
    // lower-cased, so a name "Ab Cd" would give "ab_cd".
    RString locale = ZRLanguage(parameter.chars()).name();
    locale.replaceChar(' ', '_');
    locale.toLower();
    return locale;
  }
  if (section == "SEEKWELL" && key == "VERITY_CHARSET") return "8859";
  if (section == "LUMAMASTER" && key == "HOSTNAME") {
    RString host;
    // The getenv result is ignored and host starts out empty.
    Environ::getenv("OFFHOSTNAME", host);
    return host;
  }
  if (section == "LUMANOTIFY" && key == "SENDER") return Environ::userName();
  if (section == "ZRBACKUP" && key == "MAILTO") return Environ::userName();
  const Entry* row = findRow(section, key, parameter);
  // A setting found in neither place gets the empty text.
  return row ? row->defaultValue : RString();
}

bool SetupParameter::firstEntry(const RString& section) {
  const Entry* t = table();
  for (int32_t i = 0; i < kRowCount; ++i) {
    // Sections are compared exactly, so "lumaoracle" finds nothing; table order decides which row
    // comes first.
    if (t[i].section == section) {
      current = &t[i];
      return true;
    }
  }
  // An unknown section clears the cursor, so a following getNextEntry returns false.
  current = nullptr;
  return false;
}

bool SetupParameter::getNextEntry() {
  // Also false before any firstEntry and after a walk has ended.
  if (!current) return false;
  const Entry* t = table();
  const Entry* end = t + kRowCount;
  if (verbose_flag)
    zr_trace((RString("getNextEntry: Current entry = ") + current->section + "::" + current->key)
                 .chars());
  const Entry* row = current + 1;
  while (row < end && row->section != current->section) ++row;
  if (verbose_flag)
    zr_trace(
        (RString("getNextEntry: new Current entry = ") + row->section + "::" + row->key).chars());
  // Reaching the end clears the cursor, so the walk stays ended until firstEntry is called again.
  current = row < end ? row : nullptr;
  return current != nullptr;
}

// ---------------------------------------------------------------------------
// Flavours

namespace {

// Ordered and compared by name only, so the sorted array finds a row from a key that has just its
// name set.
struct FlavourRow {
  RString name;
  ServerFlavour flavour;

  bool operator<(const FlavourRow& o) const { return name < o.name; }
  bool operator==(const FlavourRow& o) const { return name == o.name; }
};

RSortedArray<FlavourRow>& flavours() {
  static RSortedArray<FlavourRow> table;
  return table;
}

FlavourRow flavourRow(const char* name, const char* section, const char* program, const char* cache,
                      const char* text) {
  FlavourRow r;
  r.name = name;
  r.flavour.section = section;
  // Each command is the program followed by the same fixed options, with "$LOG" kept as literal
  // text between double quotes.
  r.flavour.command = RString(program) + " -p 2999 -log \"$LOG\"";
  r.flavour.cacheProgram = cache;
  r.flavour.textProgram = text;
  return r;
}

}  // namespace

void DatabaseFlavour::init() {
  RSortedArray<FlavourRow>& table = flavours();
  // A filled table means init already ran, so repeated calls never insert the rows twice.
  if (table.count() > 0) return;
  // Two flavours, NATIVE and ORACLE; the array keeps them sorted by name.
  table.insert(flavourRow("NATIVE", "LUMASTORE", "lumastore", "stashkeep", "seekwell"));
  table.insert(
      flavourRow("ORACLE", "LUMAORACLE", "lumaoracle", "stashkeep-oracle", "seekwell-oracle"));
}

bool DatabaseFlavour::find(const RString& name, ServerFlavour& result) {
  // init runs on every lookup, so callers need not call it first.
  init();
  FlavourRow key;
  key.name = name;
  int32_t pos = 0;
  // The name must match exactly, so "native" is not found; result stays unchanged on failure.
  if (!flavours().find(key, pos)) return false;
  // The flavour is copied out of the table into result.
  result = flavours()[pos].flavour;
  return true;
}
