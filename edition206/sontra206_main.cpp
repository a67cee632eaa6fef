// The sontra206 program: the run of the earlier edition.
#include "driver/run.h"

int main(int argc, char** argv) { return sontra::program_main(argc, argv, sontra::kDriver206); }
