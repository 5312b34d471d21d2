// Moving, copying and unlinking collections (code 23), and the deletion of
// the saved configurations of a collection that loses its last parent.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/dbstub.h"
#include "server/kvserver/kvsexec_move.h"
#include "server/kvserver/kvsreader.h"

namespace kvsexec {

// The text is copied with its exact length before searching. The parts are read with strtoul,
// which stops at the first character it cannot use: "1.10" gives 1 and 10, "010.0x1f" gives 8 and
// 31, "1.2.3" gives 1 and 2, and "3." gives 3 and 0.
bool parseConfigurationVersion(const RString& text, uint32_t& major, uint32_t& minor) {
  const std::string s(text.chars(), static_cast<size_t>(text.length()));
  const size_t dot = s.find('.');
  // find returns the first ".", so ".5" and "5" are both rejected and major and minor keep
  // whatever they held before the call.
  if (dot == std::string::npos || dot == 0) return false;
  major = static_cast<uint32_t>(std::strtoul(s.substr(0, dot).c_str(), nullptr, 0));
  minor = static_cast<uint32_t>(std::strtoul(s.substr(dot + 1).c_str(), nullptr, 0));
  return true;
}

RString configurationFileName(const RString& directory, uint32_t configurationId) {
  char name[48];
  // %08x pads every id to eight digits, so id 0x1a becomes "/ZRConfiguration_0000001a.zrx". That
  // is 29 characters plus the terminator, always within the 48-byte buffer.
  std::snprintf(name, sizeof name, "/ZRConfiguration_%08x.zrx", configurationId);
  return directory + name;
}

void configurationVersions(const RString& text, const DbLengths& lengths,
                           std::vector<ConfigurationVersion>& out) {
  int32_t offset = 0;
  for (int32_t k = 0; k < lengths.count(); ++k) {
    const int32_t length = lengths[k];
    // Written as a subtraction, so offset + length is never computed and cannot overflow. A
    // negative length also stops the walk.
    if (length < 0 || offset > text.length() - length) break;
    const RString entry(text.chars() + offset, length);
    // The offset moves past the entry before any skip below, so entries passed over do not shift
    // where the later ones start.
    offset += length;
    if (verbose_flag) std::fprintf(stderr, "CONFIGRUATION ENTRY:\n---\n%s---\n", entry.chars());
    int32_t pos = 0;
    RString name, value, version;
    bool haveVersion = false;
    while (nextAttribute(entry, pos, name, value)) {
      if (name == "ZR_Version") {
        version = value;
        haveVersion = true;
        // Only the first ZR_Version attribute of an entry counts.
        break;
      }
    }
    if (!haveVersion) continue;
    if (verbose_flag) std::fprintf(stderr, "VERSION-STR:%s\n", version.chars());
    ConfigurationVersion v{0, 0, 0};
    if (!parseConfigurationVersion(version, v.major, v.minor)) continue;
    RString id;
    // Without a ZR_ConfigurationID the id stays 0.
    if (valueOf(entry, RString("ZR_ConfigurationID="), id)) v.id = ObjectID(id).value();
    if (verbose_flag) std::fprintf(stderr, "  Parsed: %u.%u\n", v.major, v.minor);
    out.push_back(v);
  }
}

void idLines(const RString& text, ObjIdArray& out) {
  const std::string s(text.chars(), static_cast<size_t>(text.length()));
  size_t from = 0;
  while (from < s.size()) {
    size_t nl = s.find('\n', from);
    // A last line with no newline still counts. from then goes past the end and the loop ends.
    if (nl == std::string::npos) nl = s.size();
    const std::string piece = s.substr(from, nl - from);
    if (!piece.empty()) {
      const ObjectID id(RString(piece.c_str()));
      if (id.value() != 0) out.insert(id);
    }
    from = nl + 1;
  }
}

int32_t deleteCollectionConfigurations(DBStub& db, const ObjectID& collection,
                                       const RString& directory) {
  int32_t count = 0;
  DbLengths lengths;
  RString text;
  // When the history cannot be read, nothing is deleted and 0 is returned.
  if (!db.getConfigurationHistory(collection, count, lengths, text)) return 0;
  std::vector<ConfigurationVersion> versions;
  configurationVersions(text, lengths, versions);
  int32_t deleted = 0;
  for (const ConfigurationVersion& v : versions) {
    ObjectID id;
    // The deletion names the configuration by major.minor. The file removed below uses the id this
    // call returns, not the parsed v.id.
    if (!db.deleteConfiguration(collection, v.major, v.minor, id)) continue;
    ++deleted;
    // A file is removed only after its configuration was deleted in the database.
    removeConfigurationFile(directory, id.value());
  }
  return deleted;
}

void removeConfigurationFile(const RString& directory, uint32_t configurationId) {
  const RString file = configurationFileName(directory, configurationId);
  if (verbose_flag)
    std::fprintf(stderr, "KVSReader::r_DeleteConfiguration(): cid_filename: %s\n", file.chars());
  ::unlink(file.chars());
}

}  // namespace kvsexec

// Entry point for code 23. Passing true makes moveOrCopy handle collections instead of documents.
void KVSReader::r_MvCpCollsColl(KvsRequest* request) { kvsexec::moveOrCopy(*this, request, true); }
