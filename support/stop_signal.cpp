/*
 * Signal handlers here do no more than store a number, which check_stop later turns into an
 * exception in ordinary code. A guard object blocks three of the stop signals for its thread and
 * puts the thread's former mask back when it goes. To end the process by a signal, the default
 * action is restored, the signal unblocked and then raised.
 */
#include "support/stop_signal.h"

#include <signal.h>

#include <initializer_list>

namespace sontra {

volatile std::sig_atomic_t stop_signal = 0;

namespace {

// Only stores the number: nothing else is safe inside a handler.
extern "C" void note_stop_signal(int signal) { stop_signal = signal; }

extern "C" void wake_only(int) {}

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

}  // namespace

void install_stop_handlers(bool file_size_too) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
    if (signal == SIGXFSZ && !file_size_too) continue;
    struct sigaction previous {};
    // With a null new action the call only reads the present one, so nothing has changed yet when
    // an ignored signal is skipped.
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or write comes back
    sigaction(signal, &action, nullptr);
  }
}

void install_wake_handler() {
  struct sigaction wake {};
  wake.sa_handler = wake_only;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;
  sigaction(kWakeSignal, &wake, nullptr);
}

StopSignalsHeldOff::StopSignalsHeldOff() {
  const sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

StopSignalsHeldOff::~StopSignalsHeldOff() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void end_by_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // Were the signal still blocked, raise would leave it pending and the process would run on.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

}  // namespace sontra
