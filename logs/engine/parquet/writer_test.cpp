// The file writer over its own column model, on the types and encodings
// the events file does not use (int32, optional dictionary texts, byte
// arrays without a logical type), read back by both readers; and the
// specs it refuses.
#include "logs/engine/parquet/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/format.h"
#include "testing/parquetcheck/parquetcheck.h"

namespace qv::parquet {
namespace {

// Feeds column writers by hand, passes them through the file writer into an in-memory sink, and
// checks the outcome. One test writes 300 rows over seven columns while building the same rows as
// JSON text, then has the checker compare the finished bytes with that text. The other tests stop
// at `WriteRowGroup` and compare the exact error message, for a refused schema and for columns
// that disagree with their spec or with each other.
TEST(FileWriter, EveryColumnKindReadsBack) {
  const std::vector<ColumnSpec> specs = {
      {"i32", PhysicalType::kInt32, false},
      {"opt_i32", PhysicalType::kInt32, true},
      {"delta", PhysicalType::kInt64, false, LogicalType::kNone, ValueEncoding::kDelta},
      {"opt_text", PhysicalType::kByteArray, true, LogicalType::kString,
       ValueEncoding::kDictionary},
      {"blob", PhysicalType::kByteArray, false},
      {"d", PhysicalType::kDouble, false},
      {"b", PhysicalType::kBoolean, false},
  };
  // Shared by all the column writers through a pointer, so it is declared before them and
  // destroyed after them.
  PageScratch scratch;
  std::vector<ColumnWriter> columns;
  for (const ColumnSpec& s : specs) columns.emplace_back(s, &scratch);

  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  const std::string blobs[] = {std::string("\x00\xff\x80", 3), "", "plain"};
  const char* texts[] = {"Ætherlíght", "", "Fyrakk"};
  std::string rows = "[";
  for (int i = 0; i < 300; ++i) {
    const int32_t i32 = i % 2 == 0 ? INT32_MIN + i : INT32_MAX - i;
    const bool present = i % 3 != 0;
    // Neighbouring extremes make the differences overflow: from row 7 to row 8 the step is 2^64 -
    // 1, which wraps to -1 in 64 bits.
    const int64_t delta = i == 7 ? INT64_MIN : i == 8 ? INT64_MAX : int64_t{i} * 1000;
    // Nulls (every fifth row) and empty texts (row 1) both occur, so a reader that confuses the
    // two fails.
    const char* text = i % 5 == 0 ? nullptr : texts[i % 3];
    const std::string& blob = blobs[i % 3];
    const double d = i * 0.25 - 10;
    columns[0].Int32(i32);
    // The value is passed even when absent; the expected row then holds null.
    columns[1].OptInt64(present, -i);
    columns[2].Int64(delta);
    columns[3].OptBytes(text != nullptr, text != nullptr ? text : "");
    columns[4].Bytes(blob);
    columns[5].Double(d);
    columns[6].Bool(i % 7 == 0);
    if (i > 0) rows += ",";
    // Integers are quoted and bytes are in hex. Row 1 begins ["2147483646","-1","1000","","".
    rows += base::Sprintf("[\"%d\",%s,\"%d\",%s,\"%s\",%s,%t]", i32,
                          present ? base::Sprintf("\"%d\"", -i) : std::string("null"), delta,
                          text != nullptr ? base::Quote(text) : std::string("null"),
                          base::HexEncode(blob), base::FormatFloatG(d), i % 7 == 0);
  }
  rows += "]";

  StringSink sink;
  FileWriter w(&sink, "T", specs, "test");
  ASSERT_FALSE(w.WriteRowGroup(columns));
  // Must come before the sink is read: until then the footer is missing and bytes may still sit in
  // the writer's buffer.
  ASSERT_FALSE(w.Close());
  parquetcheck::Table t{"every-kind", sink.data(),
                        R"([{"name":"i32","type":"int32","optional":false},
          {"name":"opt_i32","type":"int32","optional":true},
          {"name":"delta","type":"int64","optional":false},
          {"name":"opt_text","type":"text","optional":true},
          {"name":"blob","type":"bytes","optional":false},
          {"name":"d","type":"double","optional":false},
          {"name":"b","type":"bool","optional":false}])",
                        rows};
  base::Error err = parquetcheck::CheckTables({&t, 1});
  EXPECT_FALSE(err) << err.Message();
}

TEST(FileWriter, RefusesWhatItCannotWrite) {
  struct Case {
    ColumnSpec spec;
    std::string want;
  } cases[] = {
      {{"n", PhysicalType::kInt64, false, LogicalType::kNone, ValueEncoding::kDictionary},
       "column \"n\": dictionary encoding needs byte arrays"},
      {{"s", PhysicalType::kByteArray, false, LogicalType::kString, ValueEncoding::kDelta},
       "column \"s\": delta encoding needs int64 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    PageScratch scratch;
    std::vector<ColumnWriter> columns;
    columns.emplace_back(c.spec, &scratch);
    StringSink sink;
    FileWriter w(&sink, "T", {c.spec}, "test");
    // No rows were appended, yet the error is still expected: the schema is refused even for an
    // empty group.
    base::Error err = w.WriteRowGroup(columns);
    EXPECT_EQ(err.Message(), c.want);
  }
}

TEST(FileWriter, RefusesValuesThatDoNotFitTheColumn) {
  const std::vector<ColumnSpec> specs = {{"a", PhysicalType::kInt64, false},
                                         {"b", PhysicalType::kInt64, false}};
  PageScratch scratch;
  std::vector<ColumnWriter> columns;
  for (const ColumnSpec& s : specs) columns.emplace_back(s, &scratch);
  columns[0].Int64(1);
  columns[0].Int64(2);
  columns[1].Double(3.0);  // wrong type: dropped and reported
  columns[1].Int64(4);
  StringSink sink;
  FileWriter w(&sink, "T", specs, "test");
  // The misfit surfaces here, not at the `Double` call.
  EXPECT_EQ(w.WriteRowGroup(columns).Message(), "column \"b\": values that do not fit the column");

  std::vector<ColumnWriter> uneven;
  for (const ColumnSpec& s : specs) uneven.emplace_back(s, &scratch);
  uneven[0].Int64(1);
  // The same file writer is used again after the failed group, with fresh column writers. The
  // message names the column that differs first, then the one it is measured against.
  EXPECT_EQ(w.WriteRowGroup(uneven).Message(), "column \"b\" has 0 rows, column \"a\" 1");
}

}  // namespace
}  // namespace qv::parquet
