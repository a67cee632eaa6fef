// Small databases for tests, written with the project's own writer, and the
// helpers to open them and check reports.
//
// The standard raw voice has period length 4 and sample values that tell
// where each came from: the samples are 1, 2, 3, ... in file order.
//   _-a  2 periods  types V V   2 frames  samples 1..8
//   a-_  2 periods  types U V   3 frames  samples 9..20
//   _-_  1 period   type  V     1 frame   samples 21..24
// plus the copy row a-_ -> b-_ and the information strings "tiny" and "test".
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "tests/support/reports.h"
#include "support/errors.h"
#include "tools/dbwriter/dbwriter.h"

namespace sontra::db_fixtures {

/// The standard raw voice in the string layout (kind 1).
dbwriter::DatabaseSpec raw_voice();
/// The same voice in the eight-byte layout (kind 0, version 2.04z).
dbwriter::DatabaseSpec eight_byte_voice();
/// The same voice's main rows in the sixteen-byte layout (kind 0, version
/// 2.01a), one type byte per period; no copy row.
dbwriter::DatabaseSpec sixteen_byte_voice();
/// A coded voice (kind 3, frame and period length 4, vector size 2): the
/// tables of the worked decoding example, diphones _-a (one frame) and _-_
/// (two frames), and the copy row _-a -> b-_.
dbwriter::DatabaseSpec coded_voice();

/// A path for a file of this test, in a fresh per-run directory.
std::string temp_path(std::string_view name);
/// Writes the database under temp_path(name) and returns the path.
std::string write_fixture(const dbwriter::DatabaseSpec& spec, std::string_view name);
std::string write_bytes(const std::vector<uint8_t>& bytes, std::string_view name);

using test::expect_fatal;

/// The -41/-42/-60 messages as printed for this path.
std::string format_error_text(const std::string& path);
std::string version_error_text();
std::string kind_error_text();

/// Collects warnings for its lifetime instead of printing them.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;
  /// Everything written to the error sink so far.
  std::string text() const;

 private:
  std::FILE* file_;
  std::FILE* previous_;
};

}  // namespace sontra::db_fixtures
