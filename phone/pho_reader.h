// The pho-file phone source: reads phone lines, buffers them until the pitch
// line through them is known, completes it by interpolation, closes every
// utterance with silences and hands the phones over one at a time.
#pragma once

#include <memory>
#include <string>

#include "phone/line_reader.h"
#include "phone/phone.h"

namespace sontra {

/// A source over the line reader (not owned). comment may be null (";").
std::unique_ptr<PhoneSource> new_pho_source(LineReader& reader, const std::string& silence_name,
                                            float default_pitch, const char* comment,
                                            float time_ratio, float frequency_ratio);

}  // namespace sontra
