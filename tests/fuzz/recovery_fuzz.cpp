// Files another process left for the database engine's start: the status
// file and the transaction log "recover/recover.log" as a crash left it.
// The first byte picks the file; the rest is its content.
//
//   status file: DBStatusFile::read accepts exactly the eleven names.
//   log: the recovery reader walks it backwards over a small database (a
//     soup of three frames, empty tables) and closes. Whatever the records
//     say, recovery only ever rewrites the 8-byte marks of frames: the soup
//     file keeps its size and every byte outside the marks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/dbnativedatabasecore.h"
#include "server/lumastore/dbstatus.h"
#include "server/lumastore/rsvlog.h"

namespace {

const size_t kMaxInput = 32 * 1024;

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string frame(uint32_t id, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "ObjectID=0x00000000 0x%08x\nSize=0x%08x\n", id,
                static_cast<unsigned>(text.size()));
  return head + text + "\n";
}

// The database, made once in the scratch directory (the working directory
// from then on).
DBNativeDatabaseCore* database(std::string& soup) {
  static DBNativeDatabaseCore* core = nullptr;
  static std::string made;
  if (core == nullptr) {
    if (::chdir(zrfuzz::scratchDir().c_str()) != 0) std::abort();
    int saved = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    core = new DBNativeDatabaseCore("lumastore");
    DBDatabaseCore::setInstance(core);
    bool ok = core->create();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    if (!ok) std::abort();
    made = "Version:0x00000001\n" + frame(1, "TType=User\n") + frame(2, "TType=Group\n") +
           frame(3, "Name=x\n");
  }
  soup = made;
  return core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string soup;
  database(soup);
  if (data[0] % 2 == 0) {
    put("lumastore.sta", content);
    DBStatus status;
    DBStatusFile file(RString("lumastore.sta"));
    bool read = file.read(status);
    bool name = false;
    for (int32_t v = 0; v <= 10; ++v) name = name || content == DBStatus(v).toString().chars();
    if (read != name) std::abort();
    return 0;
  }
  put(RSVLog::kSoupPath, soup);
  put("recover/recover.log", content);
  int saved = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 2);
  {
    RSVLog reader;
    if (reader.readFrom(RString("recover/recover.log"))) {
      reader.setRestoreMode(data[0] % 4 == 1);
      reader.recover();
    }
    reader.close();
  }
  ::dup2(saved, 2);
  ::close(saved);
  ::close(null);
  const std::string after = contentOf(RSVLog::kSoupPath);
  if (after.size() != soup.size()) std::abort();
  for (size_t i = 0; i < soup.size(); ++i) {
    if (after[i] == soup[i]) continue;
    // Only a mark may change, and only into the other mark.
    size_t start = soup.rfind("ObjectID=", i);
    if (start == std::string::npos || i >= start + 8) std::abort();
  }
  return 0;
}
