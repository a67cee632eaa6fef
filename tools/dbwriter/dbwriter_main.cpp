// sontra-dbwriter DESCRIPTION OUTPUT: builds a database from a text description.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/dbwriter/description.h"

// Exits with 0 after success or help, 2 for a wrong number of arguments, and 1 when reading,
// parsing or writing fails.
int main(int argc, char** argv) {
  using namespace sontra::dbwriter;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kDescriptionHelp, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs("Usage: sontra-dbwriter DESCRIPTION OUTPUT (--help for the format)\n", stderr);
    return 2;
  }
  std::stringstream text;
  if (std::strcmp(argv[1], "-") == 0) {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "sontra-dbwriter: cannot read %s\n", argv[1]);
      return 1;
    }
    // An empty file leaves text empty, which parses to the defaults and yields a bare 27-byte
    // header.
    text << in.rdbuf();
  }
  // Catches the parser's errors, which mostly name a line, and the writer's invalid_argument, such
  // as a three-character name in a fixed-size row, which the parser lets through.
  try {
    if (!write_database_file(argv[2], parse_description(text.str()))) {
      std::fprintf(stderr, "sontra-dbwriter: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sontra-dbwriter: %s\n", e.what());
    return 1;
  }
  return 0;
}
