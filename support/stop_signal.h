// A request to stop the run, made by a signal (interrupt, termination,
// hang-up) and honoured at a safe point: between two blocks of samples, or
// when a read or a write that the signal broke off comes back.
//
// The programs install the handlers (install_stop_handlers); the library only
// looks at the flag, so an embedder that installs none never sees a stop.
#pragma once

#include <signal.h>

#include <csignal>
#include <exception>

namespace sontra {

/// 0, or the number of the signal that asked the run to stop. Written only by
/// the signal handler.
extern volatile std::sig_atomic_t stop_signal;

/// What check_stop throws: the run unwinds, the output's header is made to
/// count the samples written, and the program then ends as the signal would
/// have ended it.
struct StopRequested : std::exception {
  int signal;
  explicit StopRequested(int s) : signal(s) {}
  const char* what() const noexcept override { return "stopped by a signal"; }
};

/// Throws StopRequested when a signal has asked the run to stop.
inline void check_stop() {
  if (const int signal = stop_signal; signal != 0) throw StopRequested(signal);
}

/// Makes SIGINT, SIGTERM and SIGHUP set stop_signal, except for a signal the
/// program was started with ignored (as under nohup). System calls that the
/// signal breaks off are not restarted, so a run waiting for its input stops
/// too. With file_size_too, SIGXFSZ also stops the run (a write past the
/// file size limit then fails instead of ending the process at once).
void install_stop_handlers(bool file_size_too = false);

/// While it lives, the calling thread does not take SIGINT, SIGTERM and
/// SIGHUP; threads started meanwhile keep that for their whole life. A
/// program that starts helper threads this way gets the stop signals on the
/// thread that started them, whose blocked system calls they break off.
class StopSignalsHeldOff {
 public:
  StopSignalsHeldOff();
  ~StopSignalsHeldOff();
  StopSignalsHeldOff(const StopSignalsHeldOff&) = delete;
  StopSignalsHeldOff& operator=(const StopSignalsHeldOff&) = delete;

 private:
  sigset_t previous_;
};

/// The signal that wakes a thread waiting in a system call (which then fails
/// with EINTR) and does nothing else, once install_wake_handler has run.
inline constexpr int kWakeSignal = SIGUSR2;
void install_wake_handler();

/// Ends the process as the signal ends it by default (status 128 + signal
/// for a shell); returns only if that failed.
void end_by_signal(int signal);

}  // namespace sontra
