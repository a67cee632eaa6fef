// sd_sontra: the speech-dispatcher output module (see module.h). The
// server gives the configuration file as the only argument.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "speechd/module.h"
#include "speechd/plugin_audio.h"
#include "speechd/session_speaker.h"

namespace {

// Whole writes to standard output, whatever their size.
void write_out(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    // main ignores SIGPIPE, so a reader that has closed the pipe shows up here as a failed write
    // instead of ending the process.
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server is gone; reading will end too
    }
    // A pipe may take only part of the bytes: if 4 of 10 are written, the loop goes round again
    // with the remaining 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void write_log(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::printf("Usage: sd_sontra [CONFIG]\n"
                "The Sontra output module of speech-dispatcher, started by the server (see\n"
                "sd_sontra(8)); it speaks the module protocol on standard input and output.\n");
    return 0;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> warnings;
  sontra::speechd::ModuleConfig config;
  // Without an argument the configuration keeps its defaults: no default voice and no extra
  // folders.
  if (argc > 1) config = sontra::speechd::read_module_config(argv[1], warnings);
  // Warnings go to standard error because standard output carries the protocol.
  for (const std::string& w : warnings) write_log("sd_sontra: " + w + "\n");
  try {
    sontra::speechd::Module module(std::make_unique<sontra::speechd::SessionSpeaker>(std::move(config)),
                                   write_out, write_log,
                                   [](const std::map<std::string, std::string>& settings, std::string& error) {
                                     // The folder argument is left to its default, which a plain
                                     // function pointer could not do; hence the lambda.
                                     return sontra::speechd::open_plugin_audio(settings, error);
                                   });
    std::string line;
    while (std::getline(std::cin, line)) {
      // A false result ends the program with status 0 straight away, without the STOP and the wait
      // below.
      if (!module.line(line)) return 0;
    }
    // Input that ends without such a line is handled as if STOP had been sent, and wait_idle runs
    // before module is destroyed.
    module.line("STOP");
    module.wait_idle();
  } catch (const std::exception& e) {
    write_log(std::string("sd_sontra: ") + e.what() + "\n");
    return 1;
  }
  return 0;
}
