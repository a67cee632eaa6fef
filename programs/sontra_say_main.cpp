// The sontra-say program: English text to speech.
#include "say/say.h"

int main(int argc, char** argv) { return sontra::say_main(argc, argv); }
