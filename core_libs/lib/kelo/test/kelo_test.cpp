#include "kelo_test.h"

#include "kelo/core/log.h"
#include "kelo/core/thread.h"
#include "sim_access.h"

namespace kelo_test {

namespace {

void console_handler(const uint8_t* data, size_t size, void*) { sim::console_write(data, size); }

int32_t scrubber(void*) { kelo_thread_scrub(); }

}  // namespace

sim::TaskRun run(const std::function<int32_t()>& body, Options options) {
    sim::access_reset();
    const std::function<void()> user_setup = options.run.before_scheduler;
    const bool log_to_console = options.log_to_console;
    options.run.before_scheduler = [&user_setup, log_to_console] {
        kelo_thread_init();
        kelo_log_init();
        if (log_to_console) kelo_log_add_handler({console_handler, nullptr});
        KeloThread* scrub = kelo_thread_alloc_ex("Init", 4096, scrubber, nullptr);
        kelo_thread_set_priority(scrub, KeloThreadPriorityInit);
        kelo_thread_start(scrub);
        if (user_setup) user_setup();
    };
    return sim::run_task(body, options.run);
}

std::string crash_report(const std::string& console) {
    const size_t at = console.find("\r\n\033[0;31m[CRASH]");
    return at == std::string::npos ? std::string() : console.substr(at);
}

}  // namespace kelo_test
