// The sontra206 program: the driver's run with the earlier edition's policy.
#include "driver/run.h"
#include "edition206/edition206.h"

int main(int argc, char** argv) { return sontra::program_main(argc, argv, sontra::kDriver206); }
