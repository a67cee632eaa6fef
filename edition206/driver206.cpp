// The earlier edition's command line: its usage text, its options and its way
// of opening the database and reading the pho files, handed to the driver by
// the sontra206 program.
#include "edition206/edition206.h"

namespace sontra {

namespace {

constexpr const char* kUsage206 =
    "\n USAGE: %s [-e] [-i] [-c CC] [-v VR] [-f FR] [-t TR] [-l VF] [-s] database pho_file* "
    "output_file\n\n"
    "A - instead of pho_file or output_file means stdin or stdout\n"
    "Extension of output_file ( raw, au, wav, aiff ) tells the wanted audio format\n\n"
    "e = No fatal error on unkown diphone\n"
    "i = Print the database information if any\n"
    "CC= Comment Char, escape sequence for a comment\n"
    "VR= Volume Ratio, float ratio applied to ouput samples\n"
    "FR= Frequency Ratio, float ratio applied to pitch points\n"
    "TR= Time Ratio, float ratio applied to phone durations\n"
    "VF= Voice Freq, target freq for voice quality\n"
    "s = Disable spectral smoothing (database debugging purpose)\n\n";

}  // namespace

const DriverPolicy kDriver206{&kEdition206, "+v:t:f:l:c:shie", kUsage206, true, open_Database206,
                              run_pho_sources206};

}  // namespace sontra
