#include "tools/conftable/conftable.h"

#include <algorithm>
#include <vector>

#include "common/utils/options.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrtype.h"
#include "server/lumastore/storage/zrnativetable.h"

namespace {

const char kTableName[] = "ZRConfigurationTable";
const char kTableFile[] = "ZRConfigurationTable.tbl";
const int32_t kCidColumn = 1;
const int32_t kUnsigned32 = 1;  // ZRUnsigned32's type id
// Bytes of slots read at once.
const uint32_t kReadRun = 64 * 1024;
const char kDashes[] = "-------------------------------------------------";

void line(FILE* out, const char* text) {
  std::fputs(text, out);
  std::fputc('\n', out);
  std::fflush(out);
}

// The "#" marks of the records, gathered into blocks so that a large table
// costs few writes; while verbose_flag is set each goes out at once, among
// the table layer's traces.
class Marks {
 public:
  explicit Marks(FILE* out) : out_(out), used_(0) {}
  ~Marks() { flush(); }
  void add() {
    if (verbose_flag) {
      std::fputc('#', out_);
      return;
    }
    if (used_ == sizeof(block_)) flush();
    block_[used_++] = '#';
  }
  void flush() {
    if (used_ > 0) std::fwrite(block_, 1, used_, out_);
    used_ = 0;
  }

 private:
  FILE* out_;
  char block_[4096];
  size_t used_;
};

}  // namespace

int32_t scanConfigurationTable(const RString& tableDir, FILE* out, ConfTableCounts& counts) {
  ZR_ASSERT(out != nullptr, "scanConfigurationTable: no output stream",
            "src/tools/conftable/conftable");
  counts = ConfTableCounts();
  ZRNativeTablePtr table =
      new ZRNativeTable(kTableName, ZRTableDefinitionPtr(), tableDir, tableDir);
  bool opened = table->open(true);
  // A header without a 32-bit column 1 holds no configuration ids: reading
  // one out of another type would misread every record.
  if (opened) {
    const ZRTableDefinitionPtr& d = table->definition();
    if (d->columnCount() <= kCidColumn || d->typeId(kCidColumn) != kUnsigned32) {
      std::fprintf(out, "Error: column %d of '%s' is not a 32-bit configuration id\n", kCidColumn,
                   kTableFile);
      table->close(false);
      opened = false;
    }
  }
  if (!opened) {
    std::fprintf(out, "Error: could not open table file '%s'\n", kTableFile);
    std::fflush(out);
    return kConfTableNoTable;
  }
  std::fprintf(out, "Scanning configuration table '%s'...\n", kTableFile);
  std::fflush(out);

  // Every id goes in unchecked; sorting and dropping duplicates at the end
  // leaves the distinct ids, so the records whose id came before are the
  // ones dropped (the same count as a lookup before each insert, without a
  // shift per out-of-order id).
  std::vector<uint32_t> ids;
  ids.reserve(table->recordCount());
  {
    Marks marks(out);
    // The slots are read in runs and decoded into one record; a run that
    // cannot be read, or a slot that does not decode, goes through
    // readRecord, which gives what a record of its own would hold.
    const uint32_t total = table->recordCount();
    const uint32_t slotSize = table->recordSize();
    const uint32_t runSlots = slotSize == 0 ? 1 : std::max<uint32_t>(1, kReadRun / slotSize);
    ZRTablePtr scratch = new ZRTable(*table->definition());
    std::vector<unsigned char> run;
    for (uint64_t first = 1; first <= total; first += runSlots) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(runSlots, total - first + 1));
      const bool read = table->readSlots(static_cast<uint32_t>(first), n, run);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t id = static_cast<uint32_t>(first + k);
        const ZRType* cid;
        ZRTablePtr record;
        if (read && scratch->decode(run.data() + static_cast<size_t>(k) * slotSize,
                                    static_cast<int32_t>(slotSize))) {
          cid = scratch->value(kCidColumn);
        } else {
          record = table->readRecord(id);
          cid = record->value(kCidColumn);
        }
        marks.add();
        ids.push_back(static_cast<const ZRUnsigned32*>(cid)->value());
        ++counts.created;
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  counts.overwritten =
      counts.created - static_cast<uint32_t>(std::unique(ids.begin(), ids.end()) - ids.begin());

  std::fputc('\n', out);
  std::fflush(out);
  table->close(false);
  std::fputc('\n', out);
  std::fflush(out);

  line(out, kDashes);
  std::fprintf(out, "Number of configurations created: %u\n", counts.created);
  std::fflush(out);
  std::fprintf(out, "Number of configurations overwritten: %u\n", counts.overwritten);
  std::fflush(out);
  line(out, kDashes);
  if (counts.created != 0) {
    line(out, "STATUS: There are already configuration IDs in");
    line(out, "        the table; please call Orbelline Support");
  } else {
    line(out, "STATUS: 'ZRConfigurationTable.tbl' can be deleted");
    line(out, "        safely without losing any data");
  }
  return kConfTableDone;
}

int32_t runConfTableTool(int argc, const char* const* argv, FILE* out) {
  enum { kVerbose = 1 };
  static const OptionEntry options[] = {
      {"-v", kVerbose}, {"-verb", kVerbose}, {"-verbose", kVerbose}, {nullptr, 0}};
  OptionParser parser(argc, argv, options);
  switch (parser.next()) {
    case OptionParser::kNoMoreArguments:
      break;
    case kVerbose:
      verbose_flag = 1;
      break;
    default:
      line(out, "ERROR: unknown option");
      return kConfTableBadOption;
  }
  ConfTableCounts counts;
  return scanConfigurationTable(RString(), out, counts);
}
