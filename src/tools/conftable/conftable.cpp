#include "tools/conftable/conftable.h"

#include "common/kestova/objid.h"
#include "common/utils/options.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrtype.h"
#include "server/lumastore/storage/zrnativetable.h"

namespace {

const char kTableName[] = "ZRConfigurationTable";
const char kTableFile[] = "ZRConfigurationTable.tbl";
const int32_t kCidColumn = 1;
const int32_t kUnsigned32 = 1;  // ZRUnsigned32's type id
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
  ObjIdArray ids;
  {
    Marks marks(out);
    ZRIDCursorPtr numbers = table->allIds();
    for (int32_t i = 0; i < numbers->count(); ++i) {
      ZRTablePtr record = table->readRecord(numbers->id(i));
      marks.add();
      const ZRType* cid = record->value(kCidColumn);
      ids.append(static_cast<const ZRUnsigned32*>(cid)->value());
      ++counts.created;
    }
  }
  ids.sortIfUnsorted();
  counts.overwritten = counts.created - static_cast<uint32_t>(ids.count());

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
