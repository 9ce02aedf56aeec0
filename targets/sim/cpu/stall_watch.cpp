// Stall watch: simulated time advances only when code waits, so a loop that never waits (nor calls the
// kernel) would hold the host forever. A timer on the host thread's CPU time looks at simulated time a
// few times per limit; when it has not moved for the whole limit, the run ends as stalled.
//
// The run is left from the signal handler, like a longjmp: the interrupted context is abandoned with its
// frames, as every context of an ended run is. SA_NODEFER keeps the signal unblocked afterwards. The
// handler runs on an alternate stack: a frame pushed onto a task's stack would change its measured stack
// use, which crash reports print, at a moment that differs from run to run.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "cpu_internal.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace sim::detail {

namespace {

constexpr int kSignal = SIGVTALRM;
constexpr int kLooksPerLimit = 4;

timer_t g_timer;
bool g_created = false;
volatile sig_atomic_t g_armed = 0;
volatile Nanos g_seen = 0;       // simulated time at the last look
volatile int g_still_looks = 0;  // looks in a row that found it unchanged

void on_look(int) {
    if (g_armed == 0 || !running()) return;
    const Nanos t = now();
    if (t != g_seen) {
        g_seen = t;
        g_still_looks = 0;
        return;
    }
    g_still_looks = g_still_looks + 1;
    if (g_still_looks < kLooksPerLimit) return;
    g_armed = 0;
    end_run_stalled();
}

}  // namespace

// An alternate signal stack for this thread, unless it has one (the sanitizers install their own).
void ensure_alternate_stack() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    constexpr size_t kSize = 64 * 1024;
    stack_t ours = {};
    ours.ss_sp = new char[kSize];  // kept for the thread's life
    ours.ss_size = kSize;
    sigaltstack(&ours, nullptr);
}

void stall_watch_start(Nanos limit) {
    if (limit == 0) return;
    ensure_alternate_stack();
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = on_look;
        action.sa_flags = SA_NODEFER | SA_RESTART | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        return sigaction(kSignal, &action, nullptr) == 0;
    }();
    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = kSignal;
    event.sigev_notify_thread_id = static_cast<pid_t>(syscall(SYS_gettid));
    if (!installed || timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &g_timer) != 0) {
        std::perror("sim: stall watch");
        return;
    }
    g_created = true;
    const Nanos look = limit / kLooksPerLimit;
    itimerspec period = {};
    period.it_interval.tv_sec = static_cast<time_t>(look / kSecond);
    period.it_interval.tv_nsec = static_cast<long>(look % kSecond);
    period.it_value = period.it_interval;
    g_seen = now();
    g_still_looks = 0;
    g_armed = 1;
    timer_settime(g_timer, 0, &period, nullptr);
}

void stall_watch_stop() {
    g_armed = 0;
    if (!g_created) return;
    timer_delete(g_timer);  // a look still pending finds the watch disarmed
    g_created = false;
}

}  // namespace sim::detail
