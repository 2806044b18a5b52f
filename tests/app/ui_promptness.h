// What the window's promptness tests measure: how long the UI thread kept a
// person waiting, whether it waited on something or computed, leaving out
// only the time a loaded machine kept it from a processor.
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace pwtest {

// The longest the UI thread may keep the window from its events, by
// waiting (on a lock, a thread, the disk, a timeout) or by computing. A
// window that waits on work, or does it, for seconds fails this; a busy
// machine still costs the thread the X server's answers, which come when
// the server gets a processor, and some of its own time.
inline constexpr std::chrono::milliseconds kLongestUiWait{1000};

// The time a thread has spent so far ready to run but kept from a processor
// by others (the run queue), as the kernel counts it: the calling thread's
// by default, or another process's thread ("/proc/<pid>/task/<tid>"). Zero
// when the kernel does not say.
inline std::chrono::nanoseconds RunQueueTime(const std::string& task = "/proc/thread-self") {
  unsigned long long ranNs = 0, queuedNs = 0;
  std::ifstream(task + "/schedstat") >> ranNs >> queuedNs;
  return std::chrono::nanoseconds(queuedNs);
}

// How a program sent a signal ended.
struct Ending {
  bool ended = false;  // by itself, within a minute
  int status = 0;      // as waitpid gives it
  // From the signal to the process's end, less the time the machine kept
  // its UI thread (the main thread) from a processor meanwhile: how long the
  // program kept the session waiting, whether that thread waited on
  // something or computed.
  std::chrono::milliseconds took{};
  bool Succeeded() const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Sends the program `signal` (a session's SIGTERM by default) and waits a
// minute at most for its end; a program still there then is killed.
inline Ending Terminate(pid_t pid, int signal = SIGTERM) {
  using Clock = std::chrono::steady_clock;
  const std::string uiThread = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  const std::chrono::nanoseconds queuedBefore = RunQueueTime(uiThread);
  const Clock::time_point asked = Clock::now();
  kill(pid, signal);
  Ending ending;
  siginfo_t info{};
  while (!ending.ended && Clock::now() - asked < std::chrono::seconds(60)) {
    info.si_pid = 0;
    // Not reaped yet: the kernel still has the thread's counts.
    ending.ended = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    if (!ending.ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const Clock::time_point end = Clock::now();
  if (ending.ended) {
    const std::chrono::nanoseconds queued = RunQueueTime(uiThread) - queuedBefore;
    ending.took = std::chrono::duration_cast<std::chrono::milliseconds>((end - asked) - queued);
  } else {
    kill(pid, SIGKILL);
    ending.took = std::chrono::duration_cast<std::chrono::milliseconds>(end - asked);
  }
  waitpid(pid, &ending.status, 0);
  return ending;
}

}  // namespace pwtest
