// The earlier edition's pho reading: run-wide settings, its own commands, one
// closing silence, and the voice ratio applied as phone lines are read.
#include <cstdlib>
#include <string>

#include "edition206/edition206.h"
#include "support/errors.h"

namespace sontra {

namespace {

constexpr bool is_digit_in(char c, int base) {
  if (base == 16) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return c >= '0' && c < static_cast<char>('0' + base);
}

// One "%i" conversion: white space, a sign, then "0x" and hexadecimal digits,
// "0" and octal digits, or decimal digits. A "0x" with no digit after it
// reads as 0, as the library's scanner has taken it by then. The digits are
// converted as strtol does, so a number beyond a long saturates.
const char* scan_integer(const char* p, long& value) {
  const char* const start = skip_scan_space(p);
  const char* q = start;
  if (*q == '-' || *q == '+') ++q;
  int base = 10;
  if (*q == '0') {
    base = 8;
    if (q[1] == 'x' || q[1] == 'X') {
      base = 16;
      q += 2;
      if (!is_digit_in(*q, 16)) {
        value = 0;
        return q;
      }
    }
  }
  const char* const digits = q;
  while (is_digit_in(*q, base)) ++q;
  if (q == digits) return nullptr;
  const std::string text(start, static_cast<std::size_t>(q - start));
  value = std::strtol(text.c_str(), nullptr, base);
  return q;
}

}  // namespace

bool read_integer_command(const char* text, std::string_view letter, long& value) {
  const char* p = scan_literal(text, " ");
  if (p) p = scan_literal(p, letter);
  if (p) p = scan_literal(p, " = ");
  return p != nullptr && scan_integer(p, value) != nullptr;
}

bool read_rename_command(const char* text, std::string_view& from, std::string_view& to) {
  const char* p = scan_literal(text, " RENAME ");
  std::string_view a, b;
  if (p == nullptr || (p = scan_token(p, a)) == nullptr || scan_token(p, b) == nullptr)
    return false;
  // Longer names do not fit the command's name buffers: the command is not read.
  if (a.size() > kMaxRenameName || b.size() > kMaxRenameName) return false;
  from = a;
  to = b;
  return true;
}

bool read_word_command(const char* text, std::string_view letter, std::string_view& word) {
  const char* p = scan_literal(text, " ");
  if (p) p = scan_literal(p, letter);
  if (p) p = scan_literal(p, " = ");
  return p != nullptr && scan_token(p, word) != nullptr;
}

// ---- the run

PhoRun206::PhoRun206(Database& database, Engine& engine, const char* comment, float time_ratio,
                     float frequency_ratio)
    : database_(database),
      engine_(engine),
      closing_pitch_(static_cast<float>(database.freq) /
                     static_cast<float>(database.period_length)),
      default_pitch_(closing_pitch_ * frequency_ratio) {
  settings_.silence_name = database.silence_phone;
  settings_.time_ratio = time_ratio;
  settings_.frequency_ratio = frequency_ratio;
  set_flush_string(settings_, nullptr);
  set_comment_string(settings_, comment);
}

std::unique_ptr<PhoneSource> PhoRun206::new_pho_source(LineReader& reader, bool standard_input) {
  return std::make_unique<PhoReader206>(reader, *this, standard_input);
}

void PhoRun206::rename_phone(std::string_view from, std::string_view to) {
  rename_DiphoneNames(database_.diphone_index, from, to);
  // The engine finds its silence diphone under the database's silence name,
  // so both follow the renaming: a renamed silence stays usable.
  if (settings_.silence_name == from) {
    settings_.silence_name = to;
    database_.silence_phone = to;
  }
}

void PhoRun206::refresh_index() {
  DiphoneIndex& index = database_.diphone_index;
  if (!index.changed) return;
  rebuild_DiphoneIndex(index);
  // Found by name: where two rows now share the names, the first on the chain.
  for (DiphoneSlot* slot : {engine_.current, engine_.next}) {
    if (slot && slot->diphone)
      slot->diphone = find_DiphoneRow(index, slot->diphone->left, slot->diphone->right);
  }
}

std::unique_ptr<PhoSources> run_pho_sources206(const RunState& run) {
  return std::make_unique<PhoRun206>(*run.database, *run.engine, run.comment, run.time_ratio,
                                     run.frequency_ratio);
}

// ---- the reader

PhoReader206::PhoReader206(LineReader& reader, PhoRun206& run, bool standard_input)
    : PhoReader(reader, run.settings(), run.default_pitch(), kPhoLimits206),
      run_(run),
      standard_input_(standard_input) {}

PhoneStatus PhoReader206::next_phone(PhonePtr& phone) {
  if (restart_) {
    // Every utterance opens with a fresh silence; a kept closing silence and
    // anything else not handed over are dropped.
    init_phone_buffer();
    restart_ = false;
  }
  const PhoneStatus status = PhoReader::next_phone(phone);
  // A delivered phone is searched for at once, so a RENAME read on the way
  // takes effect now. After a stop code the index stays as it is until the
  // next search (the silence diphone of the next utterance): a diphone loaded
  // in between is still reported under its old slot.
  if (status == PHONE_OK)
    run_.refresh_index();
  else
    restart_ = true;
  return status;
}

void PhoReader206::run_command(const char* text, const char* line) {
  PhoSettings& s = settings();
  float ratio = 0.0f;
  long number = 0;
  std::string_view a, b;
  if (read_ratio_command(text, "T", ratio)) {
    s.time_ratio = ratio;
  } else if (read_ratio_command(text, "F", ratio)) {
    s.frequency_ratio = ratio;
  } else if (read_integer_command(text, "L", number)) {
    // Taken as 16 bits; 0 is not refused here (the ratio becomes 0).
    set_voice_freq(run_.engine(), static_cast<uint16_t>(static_cast<unsigned long>(number)));
  } else if (read_rename_command(text, a, b)) {
    run_.rename_phone(a, b);
  } else if (read_flush_command(text, a)) {
    s.flush_pattern.assign(a.data(), a.size());
  } else if (read_word_command(text, "E", a)) {
    if (a == "ON") {
      set_no_error(run_.engine(), 0);
    } else if (a == "OFF") {
      set_no_error(run_.engine(), 1);
    } else {
      fatal_error(ERR_PITCH_PAIR, "FATAL ERROR: unknown error comand %s\n", line);
    }
  } else {
    fatal_error(ERR_PITCH_PAIR, "FATAL ERROR: unknown command %s\n", line);
  }
}

int PhoReader206::close_batch(int status) {
  if (status == PHO_END && standard_input_) return status;
  // The closing silence is built as if the line "<silence> 0 0 <pitch>" had
  // been read: the ratios in force apply to it, and its pitch is the closing
  // pitch as six decimals give it back. It is not read from such a line, so
  // any silence name (a blank in it, empty, however long) closes the batch.
  const std::string pitch_text = format_message("%f", static_cast<double>(run_.closing_pitch()));
  float pitch = 0.0f;
  scan_float(pitch_text.c_str(), pitch);
  append_unpitched_phone(settings().silence_name, read_duration(0.0f));
  append_point(last_phone(), 0.0f, read_frequency(pitch));
  interpolate_pitch();
  return status;
}

float PhoReader206::read_duration(float value) const {
  return value * run_.settings().time_ratio * run_.engine().voice_ratio;
}

float PhoReader206::read_frequency(float value) const {
  return value * (run_.settings().frequency_ratio / run_.engine().voice_ratio);
}

}  // namespace sontra
