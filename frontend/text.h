// Text before analysis: what the front end can say, and where sentences end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sontra {

/// The text with every character the front end cannot say taken out: bytes
/// outside printable ASCII (a UTF-8 character is taken out whole) and control
/// characters; tabs and line ends become spaces. Typographic quotes, dashes,
/// the ellipsis and common accented Latin letters become their plain ASCII
/// form ("don\u2019t" is "don't", "caf\u00E9" is "cafe"). Each kind of character taken
/// out is added once to skipped, as it was written (or as \xNN for a byte that
/// is no character).
std::string clean_text(std::string_view text, std::vector<std::string>& skipped);

/// The longest run of characters without white space that the front end is
/// given. The English library's tokenizer keeps a token's closing punctuation
/// in a buffer that grows only once, to 307 bytes, whatever it then holds, so
/// a word followed by about 300 marks ("Wow!!!...", ".....", ":):):)...")
/// writes past it; every run is kept well below that.
inline constexpr size_t kMaxFrontEndToken = 200;

/// Text as the front end may be given it: every byte outside printable ASCII
/// (a zero byte, a control character, a byte of a UTF-8 character that
/// clean_text did not take out) becomes a space, and every run of more than
/// kMaxFrontEndToken characters without a space is parted by a space after
/// each kMaxFrontEndToken characters.
/// The commas of a sum of money the library would read through a step that
/// takes digits only ("$1,234.567", "$1,234.5", "$1,234 billion") are taken
/// out.
std::string bound_for_front_end(std::string_view text);

/// Cuts running text into sentences. Text is added in pieces (lines, as they
/// arrive); every sentence that is complete is handed out at once, and the
/// rest waits for more text or for finish().
///
/// A sentence ends after ".", "!" or "?" (closing quotes and brackets may
/// follow) when the next word starts with a capital letter, a digit or an
/// opening quote, unless the word before is a usual abbreviation ("Dr.",
/// "Mr.", "e.g.") or a single initial; it also ends at a blank line, and
/// after "!" or "?" whatever follows. No sentence is longer than max_length
/// characters: one that would be is cut at its last comma or space, so that
/// memory stays flat and the front end's work bounded whatever the input
/// (closing quotes and brackets after a sentence end count too).
class SentenceSplitter {
 public:
  explicit SentenceSplitter(size_t max_length = 600) : max_length_(max_length) {}
  /// Adds text; returns the sentences it completed.
  std::vector<std::string> add(std::string_view text);
  /// Marks a paragraph end (a blank line): what is pending is complete.
  std::vector<std::string> end_paragraph();
  /// The end of the text: what is pending, if anything.
  std::vector<std::string> finish();

 private:
  std::string pending_;
  size_t max_length_;
  void take(size_t end, std::vector<std::string>& out);
};

}  // namespace sontra
