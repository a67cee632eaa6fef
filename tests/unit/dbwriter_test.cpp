// The writer's bytes, checked against layouts worked out by hand.
#include "tools/dbwriter/dbwriter.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/dbwriter/description.h"

namespace sontra::dbwriter {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

DatabaseSpec two_rows(RowLayout layout, uint8_t kind) {
  DatabaseSpec spec;
  spec.kind = kind;
  spec.layout = layout;
  spec.period_length = 4;
  spec.freq = 8000;
  spec.main_rows = {{"a", "b", 3, 2, 2, 0x0102, 7}, {"_", "_", 1, 1, 1, 0x10, 9}};
  return spec;
}

TEST(DbWriter, ShortHeaderHoldsEveryFieldInOrder) {
  DatabaseSpec spec = two_rows(RowLayout::kStrings, 1);
  spec.samples = {1, -1};
  const Bytes b = build_database(spec);
  const Bytes header = {'S', 'O', 'N', 'T', 'R', 'A', '3', '.', '0', '1', 'd',
                        2, 0,                // diphone_count
                        3, 0,                // short period count = nb_period
                        4, 0, 0, 0,          // data_size: two samples
                        0x40, 0x1F,          // freq 8000
                        4, 1};               // period_length, kind
  EXPECT_EQ(slice(b, 0, 23), header);
}

TEST(DbWriter, LongHeaderWhenAskedOrWhenTheCountDoesNotFitSixteenBits) {
  struct Case {
    bool long_header;
    int32_t nb_period;
    size_t header_size;
  };
  for (const Case c : {Case{true, 3, 27}, Case{false, 0, 27}, Case{false, 70000, 27},
                       Case{false, 65535, 23}}) {
    SCOPED_TRACE(c.nb_period);
    DatabaseSpec spec = two_rows(RowLayout::kStrings, 1);
    spec.long_header = c.long_header;
    spec.nb_period = c.nb_period;
    const Bytes b = build_database(spec);
    if (c.header_size == 27) {
      EXPECT_EQ(slice(b, 13, 6), Bytes({0, 0, uint8_t(c.nb_period), uint8_t(c.nb_period >> 8),
                                        uint8_t(c.nb_period >> 16), 0}));
    }
    EXPECT_EQ(b[c.header_size - 1], 1) << "kind byte ends the header";
    EXPECT_EQ(b[c.header_size], 'a') << "first row follows the header";
  }
}

TEST(DbWriter, RowLayouts) {
  struct Case {
    RowLayout layout;
    uint8_t kind;
    Bytes rows;
  };
  const Case cases[] = {
      {RowLayout::kStrings, 1,
       {'a', 0, 'b', 0, 3, 0, 2, 2, '_', 0, '_', 0, 1, 0, 1, 1,       // main rows
        'a', 0, 'b', 0, 'x', 0, 'y', 0}},                             // copy row, source first
      {RowLayout::kStrings, 3,
       {'a', 0, 'b', 0, 3, 0, 2, 2, 2, 1, 0, 0, '_', 0, '_', 0, 1, 0, 1, 1, 0x10, 0, 0, 0,
        'a', 0, 'b', 0, 'x', 0, 'y', 0}},
      {RowLayout::kEightByte, 0,
       {'a', 0, 'b', 0, 3, 0, 2, 2, '_', 0, '_', 0, 1, 0, 1, 1,
        'x', 0, 'y', 0, 'a', 0, 'b', 0}},                             // copy row, new pair first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout) * 10 + c.kind);
    DatabaseSpec spec = two_rows(c.layout, c.kind);
    spec.copy_rows = {{"a", "b", "x", "y"}};
    const Bytes b = build_database(spec);
    EXPECT_EQ(b[11], 3) << "diphone_count counts copy rows";
    EXPECT_EQ(slice(b, 23, c.rows.size()), c.rows);
  }
}

TEST(DbWriter, SixteenByteRowsCarryPositionsAndOneTypeBytePerPeriod) {
  DatabaseSpec spec = two_rows(RowLayout::kSixteenByte, 0);
  spec.period_types = {6, 5, 2};
  const Bytes b = build_database(spec);
  EXPECT_EQ(slice(b, 11, 2), Bytes({32, 0})) << "sixteen times the rows";
  EXPECT_EQ(slice(b, 23, 16), Bytes({'a', 0, 'b', 0, 2, 1, 0, 0, 3, 0, 7, 0, 2, 0, 0, 0}));
  EXPECT_EQ(slice(b, 55, 3), Bytes({6, 5, 2}));
  EXPECT_EQ(b.size(), 58u);
  spec.copy_rows = {{"a", "b", "x", "y"}};
  EXPECT_THROW(build_database(spec), std::invalid_argument);
}

TEST(DbWriter, TwoBitTypesPackFourPeriodsPerByteLowBitsFirst) {
  DatabaseSpec spec = two_rows(RowLayout::kEightByte, 0);
  spec.period_types = {0, 1, 2, 3, 2};  // five periods: two bytes
  spec.samples = {0x1234};
  spec.data_bytes = {0xAB};
  spec.info_strings = {"hi", ""};
  spec.trailer = {0xFF};
  const Bytes b = build_database(spec);
  EXPECT_EQ(slice(b, 39, b.size() - 39),
            Bytes({0xE4, 0x02, 0x34, 0x12, 0xAB, 'h', 'i', 0, 0, 0xFF}));
  EXPECT_EQ(b[15], 3) << "data_size counts samples and data bytes";
}

TEST(DbWriter, NamesTooLongForAFixedRowAreRefused) {
  DatabaseSpec spec = two_rows(RowLayout::kEightByte, 0);
  spec.main_rows[0].left = "abc";
  EXPECT_THROW(build_database(spec), std::invalid_argument);
}

TEST(DbWriter, CodedTablesAndFrames) {
  CodedTablesSpec tables;
  tables.frame_size = 4;
  tables.vector_size = 2;
  tables.gains = {0.0f};
  tables.scales = {0.5f, 2.0f};
  tables.filters = {{-5120, 0}};
  tables.codebook = {100, -100, 50, 50};
  const Bytes t = coded_tables_bytes(tables);
  const Bytes expected = {4, 0, 2, 0, 2, 0, 2, 0, 1, 0, 1, 0,  // counts
                          0, 0, 0, 0,                          // gain 0.0
                          0, 0, 0, 0x3F, 0, 0, 0, 0x40,        // scales 0.5, 2.0
                          0x00, 0xEC, 0, 0,                    // filter (-5120, 0)
                          100, 0, 0x9C, 0xFF, 50, 0, 50, 0};   // codebook
  EXPECT_EQ(t, expected);

  Bytes data = {9, 9};
  const int32_t pos = append_coded_frames(
      data, {{0, 0, {{coded_code(0, 1, 1), coded_code(1, 0, 1)}}, {}}, {3, 7, {}, {}}});
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(data, Bytes({9, 9, 0x00, 0x10, 1, 0, 2, 0, 0x07, 0x03}));
}

TEST(DbWriter, DescriptionBuildsTheSameFileAsTheLibrary) {
  DatabaseSpec spec = two_rows(RowLayout::kEightByte, 0);
  spec.version = "2.04z";
  spec.main_rows[0].sample_pos = 0;  // the eight-byte layout stores no positions
  spec.main_rows[1].sample_pos = 0;
  spec.copy_rows = {{"a", "b", "", "y"}};
  spec.period_types = {2, 2, 0};
  spec.samples = {1, 2, 3, 4, -5};
  spec.info_strings = {"two words", "\xFF" "x"};
  spec.nb_period = 3;
  const std::string text =
      "# a comment\n"
      "version 2.04z\n kind 0\nfreq 8000\nperiod_length 4\nlayout eight\n"
      "main a b 3 2 2\nmain _ _ 1 1 1\ncopy a b \"\" y\n"
      "types 2 2\ntypes 0\nsamples 1 2 3\nsamples 4 -5\n"
      "info two words\ninfo \\xFFx\nnb_period 3\n";
  EXPECT_EQ(build_database(parse_description(text)), build_database(spec));
}

TEST(DbWriter, DescriptionLaysOutCodedFramesAfterTheTables) {
  const std::string text =
      "kind 3\nperiod_length 4\ncoded 4 2\ngains 0\nscales 0.5 2\nfilter -5120 0\n"
      "vector 100 -100\nvector 50 50\n"
      "cmain _ _ 0 1 1\nframe 0 0 1 2\ncmain _ a 0 1 1\nframe 0 0 | 1 2\n"
      "types 2 2\n";
  const DatabaseSpec spec = parse_description(text);
  ASSERT_EQ(spec.main_rows.size(), 2u);
  EXPECT_EQ(spec.main_rows[0].sample_pos, 36);  // the tables are 36 bytes
  EXPECT_EQ(spec.main_rows[1].sample_pos, 42);
  // "| 1 2": an empty sub-block, then one with two codes
  EXPECT_EQ(slice(spec.data_bytes, 42, spec.data_bytes.size() - 42), Bytes({0, 0x20, 1, 0, 2, 0}));
}

TEST(DbWriter, DescriptionErrorsNameTheLine) {
  for (const char* text : {"kind 300\n", "main a b\n", "frame 0 0\n", "bogus 1\n", "gains 1\n",
                           "layout round\n"}) {
    SCOPED_TRACE(text);
    try {
      parse_description(std::string("freq 8000\n") + text);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("line 2: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace sontra::dbwriter
