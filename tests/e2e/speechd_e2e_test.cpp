// speech-dispatcher's own daemon and spd-say with the sd_sontra module, on a
// machine without a sound card: a private configuration and socket, the
// server's audio to ALSA's null device. Skipped, saying why, where the
// daemon is missing or cannot start.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "frontend/english.h"
#include "tests/support/english_voice.h"
#include "tests/support/programs.h"

namespace sontra::test {
namespace {

TEST(SpeechDispatcher, SpdSaySpeaksThroughTheModule) {
  // An empty path means the program was not found, and the test is then skipped instead of failed.
  const std::string daemon = find_on_path("speech-dispatcher");
  const std::string spd_say = find_on_path("spd-say");
  if (daemon.empty() || spd_say.empty()) GTEST_SKIP() << "speech-dispatcher or spd-say is not installed";

  ScratchDir dir;
  for (const char* sub : {"voices", "conf/modules", "log", "home", "cache", "config"})
    std::filesystem::create_directories(dir.file(sub));
  dbwriter::DatabaseSpec spec = english_voice_spec(EnglishFrontEnd::phone_names());
  // The name before the colon is the one the module's configuration selects and the voice listing
  // near the end looks for.
  spec.info_strings = {"tiny: American English, male, a test voice."};
  ASSERT_TRUE(dbwriter::write_database_file(dir.file("voices/tiny.db"), spec));
  write_file(dir.file("conf/modules/sontra.conf"),
             "SontraVoice \"tiny\"\nSontraVoiceFolder \"" + dir.file("voices") + "\"\n");
  const std::string socket = dir.file("sock");
  write_file(dir.file("conf/speechd.conf"),
             "CommunicationMethod \"unix_socket\"\n"
             "SocketPath \"" + socket + "\"\n"
             "LogDir \"" + dir.file("log") + "\"\n"
             "LogLevel 5\n"
             "AudioOutputMethod \"alsa\"\n"
             "AudioALSADevice \"null\"\n"
             "AddModule \"sontra\" \"" + built_program("sd_sontra") + "\" \"" + dir.file("conf/modules/sontra.conf") +
                 "\"\n"
             "DefaultModule sontra\n");
  // Shared by the server and every client. The home, cache and configuration folders point into
  // the scratch directory, which keeps the user's own settings out, and SPEECHD_ADDRESS leads
  // spd-say to the private socket.
  const std::vector<std::string> environment = {
      "HOME=" + dir.file("home"), "XDG_CACHE_HOME=" + dir.file("cache"), "XDG_CONFIG_HOME=" + dir.file("config"),
      "XDG_RUNTIME_DIR=" + dir.path(), "SPEECHD_ADDRESS=unix_socket:" + socket};

  ProgramRun server_run;
  server_run.path = "/usr/bin/env";
  server_run.args = environment;
  // -s keeps the server in the foreground, and env replaces itself with it, so the process started
  // here is the one the signals below reach. -t 120 lets it quit by itself after that many seconds
  // without clients.
  for (const std::string& a : {daemon, std::string("-s"), std::string("-C"), dir.file("conf"), std::string("-t"),
                               std::string("120"), std::string("-c"), std::string("unix_socket"), std::string("-S"),
                               socket, std::string("-P"), dir.file("pid"), std::string("-L"), dir.file("log"),
                               std::string("-l"), std::string("5")})
    server_run.args.push_back(a);
  server_run.timeout_seconds = 900;  // a hang guard only
  StartedProgram server(server_run);
  // The socket appears once the server listens.
  for (int i = 0; i < 600 && server.running() && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above gives up after 600 pauses of 50 ms, about 30 seconds, or sooner if the server
  // ends. Having no socket by then counts as a machine that cannot run it.
  if (!std::filesystem::exists(socket)) {
    ::kill(server.pid(), SIGKILL);
    // Collects the killed server's error output for the skip message, which also quotes its log.
    const ProgramResult ended = server.wait();
    GTEST_SKIP() << "the speech-dispatcher daemon could not start here: " << ended.err
                 << read_file(dir.file("log/speech-dispatcher.log"));
  }

  // Runs spd-say once with the shared environment placed before its path, as env requires, and
  // returns when it has ended.
  auto spd = [&](std::vector<std::string> args) {
    ProgramRun run;
    run.path = "/usr/bin/env";
    run.args = environment;
    run.args.push_back(spd_say);
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.timeout_seconds = 600;  // a hang guard only
    return run_program(run);
  };
  // -w makes spd-say wait until the message has been spoken, so the server has handled it before
  // the next request is sent.
  const ProgramResult hello = spd({"-w", "-o", "sontra", "Hello from Sontra."});
  EXPECT_EQ(hello.status, 0) << hello.err;
  // -x sends the text as SSML, which is what makes the mark come back as an event.
  const ProgramResult marked = spd({"-w", "-x", "-o", "sontra", "<speak>One <mark name=\"m1\"/>two.</speak>"});
  EXPECT_EQ(marked.status, 0) << marked.err;
  // Both streams are searched, so it does not matter which one spd-say reports the mark on.
  EXPECT_NE((marked.out + marked.err).find("reached mark 'm1'"), std::string::npos) << marked.out << "|" << marked.err;
  const ProgramResult voices = spd({"-o", "sontra", "-L"});
  EXPECT_NE(voices.out.find("tiny"), std::string::npos) << voices.out << voices.err;

  ::kill(server.pid(), SIGTERM);
  // The log is read only after the server has ended, so that its last lines are there.
  server.wait();
  // The server took the module's audio and played it.
  const std::string log = read_file(dir.file("log/speech-dispatcher.log"));
  EXPECT_NE(log.find("Initialized for server audio for sontra"), std::string::npos);
  EXPECT_NE(log.find("Got audio: eventually"), std::string::npos);
  // This text must be absent: the module's audio has to reach the server in a form it accepts.
  EXPECT_EQ(log.find("bogus audio"), std::string::npos);
  EXPECT_NE(log.find("Sent to audio"), std::string::npos);
}

}  // namespace
}  // namespace sontra::test
