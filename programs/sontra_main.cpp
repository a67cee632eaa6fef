// The sontra program: the run of the current edition.
#include "driver/run.h"

int main(int argc, char** argv) { return sontra::program_main(argc, argv, sontra::kDriver301); }
