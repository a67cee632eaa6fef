// Every run under tests/vectors: the program started in a scratch copy of the
// run's input folder, its status, standard output, standard error and output
// file compared byte for byte with the expected ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/errors.h"
#include "tests/support/programs.h"

namespace sontra {
namespace {

namespace fs = std::filesystem;

const fs::path kVectors = fs::path(SONTRA_SOURCE_DIR) / "tests" / "vectors";

// ---- case.json: one flat object of strings, integers, null and arrays of strings.

struct JsonValue {
  // A default-made value is null, so the test's lookups with c["..."] treat a key that case.json
  // leaves out just like one set to null.
  enum Kind { kNull, kString, kNumber, kArray } kind = kNull;
  std::string text;
  long number = 0;
  std::vector<std::string> items;
};

class JsonReader {
 public:
  explicit JsonReader(std::string text) : text_(std::move(text)) {}

  // Reads one object from the current position. After an error peek() gives '\0', which is no
  // comma, so the loop ends at its next expect() and the map holds what was read so far; callers
  // must ask ok() before using it. A key given twice keeps its last value, and text after the
  // closing brace is not looked at.
  std::map<std::string, JsonValue> object() {
    std::map<std::string, JsonValue> result;
    expect('{');
    if (peek() == '}') return ++at_, result;
    for (;;) {
      std::string key = string();
      expect(':');
      result[key] = value();
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect('}');
      return result;
    }
  }

  // Once false it stays false, so one question after object() covers the whole parse.
  bool ok() const { return ok_; }

 private:
  // Skips white space and shows the next character without taking it. The '\0' at the end matches
  // none of the characters the grammar asks for, so callers need no end check of their own.
  char peek() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  // Takes c or fails the whole parse. Moving at_ to the end of the text is what stops the loops in
  // object() and value(): they find no further comma and return.
  void expect(char c) {
    if (peek() == c) {
      ++at_;
    } else {
      ok_ = false;
      at_ = text_.size();
    }
  }
  // Picks the kind from the first character. Nested objects, true and false are no part of this
  // format and fail the parse; array items must be strings, since they are read with string().
  JsonValue value() {
    JsonValue v;
    const char c = peek();
    if (c == '"') {
      v.kind = JsonValue::kString;
      v.text = string();
    } else if (c == '[') {
      v.kind = JsonValue::kArray;
      ++at_;
      if (peek() == ']') return ++at_, v;
      for (;;) {
        v.items.push_back(string());
        if (peek() == ',') {
          ++at_;
          continue;
        }
        expect(']');
        return v;
      }
    } else if (c == 'n' && text_.compare(at_, 4, "null") == 0) {
      // The kind is kNull already, so only the word itself is stepped over.
      at_ += 4;
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      v.kind = JsonValue::kNumber;
      size_t used = 0;
      // stol reports how many characters it used, and at_ moves by that many: for "-6," it uses 2
      // and leaves the comma for object().
      v.number = std::stol(text_.substr(at_), &used);
      at_ += used;
    } else {
      ok_ = false;
      at_ = text_.size();
    }
    return v;
  }
  // Reads a quoted string and undoes its escapes. The loop looks at text_ directly and not through
  // peek(), which would swallow the spaces inside the string. If the opening quote is missing, ok_
  // is false, the loop is skipped and the result is empty.
  std::string string() {
    std::string s;
    expect('"');
    while (ok_ && at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\\' && at_ < text_.size()) {
        c = text_[at_++];
        switch (c) {
          case 'n': s += '\n'; break;
          case 't': s += '\t'; break;
          case 'r': s += '\r'; break;
          case 'b': s += '\b'; break;
          case 'f': s += '\f'; break;
          // Four hexadecimal digits follow the u; at_ has to pass them here, or they would be
          // added again as plain characters.
          case 'u': s += utf8(static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16))); at_ += 4; break;
          default: s += c; break;  // \" \\ \/
        }
      } else {
        s += c;
      }
    }
    expect('"');
    return s;
  }
  // Puts the code into one, two or three bytes, six bits in each byte after the first. 0xE9 gives
  // C3 A9 (0xC0 | 3, 0x80 | 0x29), and 0x20AC gives E2 82 AC.
  static std::string utf8(unsigned code) {  // code points of the basic plane
    std::string s;
    if (code < 0x80) {
      s += static_cast<char>(code);
    } else if (code < 0x800) {
      s += static_cast<char>(0xC0 | (code >> 6));
      s += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      s += static_cast<char>(0xE0 | (code >> 12));
      s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (code & 0x3F));
    }
    return s;
  }

  std::string text_;
  size_t at_ = 0;
  bool ok_ = true;
};

// ---- the runs

struct Vector {
  fs::path folder;
  std::string name;  // program/folder
};

// Lists the folders that hold a case.json. With the error code passed in, a program folder that
// cannot be opened gives an empty listing instead of an exception.
std::vector<Vector> all_vectors() {
  std::vector<Vector> vectors;
  std::error_code error;
  for (const char* program : {"sontra", "sontra206"}) {
    for (const auto& entry : fs::directory_iterator(kVectors / program, error)) {
      if (fs::exists(entry.path() / "case.json")) {
        vectors.push_back({entry.path(), std::string(program) + "/" + entry.path().filename().string()});
      }
    }
  }
  // The order of a directory listing is unspecified; sorting keeps the tests in the same order on
  // every machine.
  std::sort(vectors.begin(), vectors.end(),
            [](const Vector& a, const Vector& b) { return a.name < b.name; });
  return vectors;
}

// The search goes on behind the inserted text, so a replacement that contains the searched words
// is not replaced again. The searched text must not be empty, as it would be found at every
// position without end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// GoogleTest finds this by its name and argument type and prints the run's name in messages, not
// the bytes of the struct.
void PrintTo(const Vector& vector, std::ostream* os) { *os << vector.name; }

class Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Vectors, MatchExactly) {
  const fs::path& folder = GetParam().folder;
  bool found = false;
  JsonReader reader(test::read_file((folder / "case.json").string(), &found));
  std::map<std::string, JsonValue> c = reader.object();
  ASSERT_TRUE(found && reader.ok()) << "unreadable case.json";

  test::ScratchDir scratch;
  fs::copy(folder / "input", scratch.path(), fs::copy_options::recursive);
  // Copies can take over read-only modes from the source tree; the owner's write permission is
  // added, the other bits stay, so the program can change its files.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }

  const std::string program = c["program"].text;
  test::ProgramRun run;
  run.path = test::built_program(program);
  run.argv0 = program;
  run.args = c["argv"].items;
  run.directory = scratch.path();
  // The path is taken from the run's own folder, not from the scratch copy. Without a string here
  // no stdin_path is set.
  if (c["stdin"].kind == JsonValue::kString) run.stdin_path = (folder / c["stdin"].text).string();
  const test::ProgramResult result = test::run_program(run);
  ASSERT_FALSE(result.timed_out) << "the run did not end";

  const auto expected = [&](const char* name) {
    return test::read_file((folder / "expected" / name).string());
  };
  EXPECT_EQ(result.status, c["status"].number) << "stderr: " << result.err;
  const auto compare = [](const char* what, const std::string& want, const std::string& got) {
    const std::string difference = test::describe_difference(want, got);
    if (!difference.empty()) ADD_FAILURE() << what << ": " << difference;
  };
  compare("standard output", expected("stdout"), result.out);
  // The expected text holds a placeholder for the home page, so the stored files need no edit when
  // the constant changes.
  compare("standard error", replace_all(expected("stderr"), "@HOMEPAGE@", kHomePage), result.err);
  // The program runs in the scratch folder, so its output file is looked for there. The flag tells
  // a file that was not written from an empty one.
  if (c["output_file"].kind == JsonValue::kString) {
    bool written = false;
    const std::string output = test::read_file(scratch.file(c["output_file"].text), &written);
    EXPECT_TRUE(written) << "no output file " << c["output_file"].text;
    compare("output file", expected("output"), output);
  }
}

// GoogleTest takes only letters, digits and underscores in parameter names, so "sontra/a-b"
// becomes "sontra_a_b". It also refuses duplicates: two folders that differ only in such
// characters cannot stand side by side.
std::string test_name(const testing::TestParamInfo<Vector>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Runs, Vectors, testing::ValuesIn(all_vectors()), test_name);

}  // namespace
}  // namespace sontra
