// The soup file as a crash or an earlier run left it, soups/ZRObjectSoup.obj:
// opened in source mode with its data end found, every frame read in turn,
// then reorganised as the engine does (into a new file and new indexes) and
// opened with them. Each frame read is the bytes the file holds there; a
// reorganisation succeeds exactly when every frame up to the end of the data
// reads as a live or a deleted frame of an id other than 0, a last frame cut
// off by the end of the file ending the data, and then the new
// file holds the live frames in order, the old file is kept whole, and each
// object is found by its id. Inputs beyond 64 KiB are skipped.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/utils/file.h"
#include "kit/fuzzkit.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

const size_t kMaxInput = 64 * 1024;
// The frames and words per frame whose index keys are looked up.
const size_t kKeyedFrames = 32;
const int32_t kKeyedWords = 8;

// The record class of the soup: attribute lines "Name=w1 w2 ..." give the
// key words w1, w2, ... to the index Name; the text is kept whole.
class FuzzRecord : public Base {
 public:
  FuzzRecord(ObjectID id, const RString& text) : Base(id, text) {}
  RString storedHeader() const override { return RString(); }
  int32_t getKeys(IndexKeyMap& keys) const override {
    keys.clear();
    int32_t pos = 0;
    RString name, value, word;
    while (nextAttribute(pers(), pos, name, value)) {
      int at = 0;
      while (value.nextToken(at, ' ', word)) keys.add(name, word);
    }
    return keys.count();
  }
};

Base* makeRecord(const BaseObject& object) { return new FuzzRecord(object.id(), object.rest()); }

ZRSoupDefinitionPtr definition() {
  ZRSoupDefinitionPtr d = new ZRSoupDefinition;
  d->addIndex("Title", 6, 2, "Keyword", true, false);
  d->addIndex("Author", 2, 6, "NameKey", true, false);
  d->addIndex("Time", 4, 4, "Time", true, false);
  d->addIndex("Ref", 12, 1, "ObjectRef", true, false);
  d->addIndex("UColour", ZRSoupDefinition::kCustomOrder, 2, "Keyword", false, false);
  return d;
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// The text a record made from a frame holds: the frame's text with a final
// newline when it lacks one.
std::string recordText(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::string frame(uint32_t id, const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, "ObjectID=0x00000000 0x%08x\nSize=0x%08x\n", id,
                static_cast<uint32_t>(text.size()));
  return head + text + "\n";
}

bool hexField(const std::string& input, size_t at) {
  if (input.compare(at, 2, "0x") != 0) return false;
  for (size_t i = at + 2; i < at + 10; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(input[i]))) return false;
  return true;
}

// Whether the frame at at starts like one (as far as the file goes) and
// runs past the end of the file.
bool tornTail(const std::string& input, size_t at) {
  const size_t left = input.size() - at;
  const size_t m = std::min<size_t>(left, 9);
  if (input.compare(at, m, std::string("ObjectID=").substr(0, m)) != 0 &&
      input.compare(at, m, std::string("DelObjID=").substr(0, m)) != 0)
    return false;
  if (left < ZRNativeSoup::kFrameHeaderLength) return true;
  if (input.compare(at + 31, 5, "Size=") != 0 || !hexField(input, at + 36)) return false;
  const uint64_t size = std::stoull(input.substr(at + 38, 8), nullptr, 16);
  return at + ZRNativeSoup::kFrameHeaderLength + size + 1 > input.size();
}

struct LiveFrame {
  uint32_t id;
  std::string text;
};

void run(const std::string& input) {
  const std::string root = zrfuzz::freshDir("soup");
  const std::string soups = root + "/soups/", indexes = root + "/indexes/";
  mkdir(soups.c_str(), 0700);
  mkdir(indexes.c_str(), 0700);
  const std::string path = soups + "ZRObjectSoup.obj";
  if (!zrfuzz::writeFile(path, input.data(), input.size())) __builtin_trap();

  ZRNativeSoupPtr s =
      new ZRNativeSoup("ZRObjectSoup", definition(), soups.c_str(), indexes.c_str());
  if (!s->open(true)) __builtin_trap();
  size_t end = input.size();
  while (end > std::min<size_t>(input.size(), ZRNativeSoup::kHeaderLength) &&
         input[end - 1] == '\0')
    --end;
  if (s->dataEnd() != end || s->findDataEnd() != end) __builtin_trap();

  // Every frame, as reorganisation reads them.
  std::vector<LiveFrame> live;
  bool readable = true;
  uint32_t pos = ZRNativeSoup::kHeaderLength;
  while (pos < input.size()) {
    const uint32_t at = pos;
    Base* record = nullptr;
    const int32_t r = s->readFrame(pos, record);
    if (r == ZRNativeSoup::kFrameEnd) {
      if (input[at] != '\0' || pos != at || record != nullptr) __builtin_trap();
      break;
    }
    if (r == ZRNativeSoup::kFrameError) {
      if (pos != at || record != nullptr) __builtin_trap();
      // A last frame cut off by the end of the file (a torn write) ends the
      // data; anything else fails the reorganisation.
      readable = tornTail(input, at);
      break;
    }
    // A frame lies whole in the file: header, text, newline.
    if (pos <= at || pos > input.size() || pos - at < ZRNativeSoup::kFrameHeaderLength + 1)
      __builtin_trap();
    const std::string mark = input.substr(at, 9);
    if (mark != (r == ZRNativeSoup::kFrameLive ? "ObjectID=" : "DelObjID=")) __builtin_trap();
    if (input.compare(at + 31, 5, "Size=") != 0) __builtin_trap();
    const std::string text = input.substr(at + ZRNativeSoup::kFrameHeaderLength, pos - at - 48);
    if (r == ZRNativeSoup::kFrameDeleted) {
      if (record != nullptr) __builtin_trap();
      continue;
    }
    if (record == nullptr || str(record->pers()) != recordText(text)) __builtin_trap();
    char id[11];
    std::snprintf(id, sizeof id, "0x%08x", record->objectId().value());
    if (strncasecmp(id, input.c_str() + at + 20, 10) != 0) __builtin_trap();
    if (record->objectId() == 0) readable = false;  // no frame can be made for it again
    live.push_back({record->objectId().value(), str(record->pers())});
    delete record;
  }
  if (!s->close()) __builtin_trap();

  const bool reorganized = s->reorganize();
  if (reorganized != readable) __builtin_trap();
  if (!reorganized) {
    if (contentOf(path) != input) __builtin_trap();  // the old file stays
    return;
  }
  std::string expected = ZRNativeSoup::kVersionHeader;
  for (const LiveFrame& f : live) expected += frame(f.id, f.text);
  if (contentOf(path) != expected || contentOf(path + ".old") != input) __builtin_trap();

  // Opened with the new indexes, each object is found by its id (the last
  // frame of an id that has several: the unique index keeps the newest).
  if (!s->open(false)) __builtin_trap();
  std::map<uint32_t, std::string> newest;
  for (const LiveFrame& f : live) newest[f.id] = f.text;
  for (const auto& kv : newest) {
    Base* got = nullptr;
    if (!s->getObject(kv.first, got) || got == nullptr || str(got->pers()) != kv.second)
      __builtin_trap();
    delete got;
  }
  if (s->lastObjectId() != (newest.empty() ? 0 : newest.rbegin()->first)) __builtin_trap();
  // The rebuilt text index finds every frame under each of its words (any
  // text is a key of a text index); a few frames and words suffice.
  ZRSoupIndex* title = s->attributeIndex("Title");
  for (size_t i = 0; i < live.size() && i < kKeyedFrames; ++i) {
    FuzzRecord record(live[i].id,
                      RString(live[i].text.data(), static_cast<int>(live[i].text.size())));
    IndexKeyMap keys;
    record.getKeys(keys);
    const RStringSet* words = keys.find("Title");
    for (int32_t w = 0; words != nullptr && w < words->count() && w < kKeyedWords; ++w) {
      ObjIdArray ids;
      title->lookup((*words)[w], ids);
      if (!ids.contains(ObjectID(live[i].id))) __builtin_trap();
    }
  }
  if (!s->close()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Base::setMaker(makeRecord);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const int files = KvFile::instances();
  run(std::string(reinterpret_cast<const char*>(data), size));
  if (KvFile::instances() != files) __builtin_trap();
  return 0;
}
