// Entry after reset: core runtime, early board steps, the start-up thread, the scheduler.
#include "kelo/core/check.h"
#include "kelo/core/thread.h"
#include "kelo/kelo.h"
#include "kelo/marlock.h"
#include "kelo_hal_init.h"

int main(void) {
    kelo_init();
    kelo_hal_init_early();
    KeloThread* init = kelo_thread_alloc_ex("Init", 4096, init_task, nullptr);
    kelo_thread_set_priority(init, KeloThreadPriorityInit);
    kelo_thread_start(init);
    kelo_run();
    kelo_crash("Kernel is Dead");
}
