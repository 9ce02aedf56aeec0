/*
 * Runs the bootloader dialog on a simulated board and gathers its results, progress, log text,
 * timing and heap balance. The board body in run_attempts brings up the drivers and the storage
 * thread, then an optional hog and a worker thread, and sleeps until the worker has gone through
 * the specs. One Job, shared by pointer, links these threads to the caller's specs, attempts and
 * log. Card images are written beforehand in board runs of their own, while CoProcessorLines and
 * chunks give a second view of a run, from the pins and from the UART traffic.
 */
#include "sl_updater_test_support.h"

#include <gtest/gtest.h>

#include <memory>

#include "FreeRTOS.h"
#include "chip.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr_heap.h"
#include "kelo/core/record.h"
#include "kelo/core/thread.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_power.h"
#include "kelo_hal_resources.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sdmmc.h"
#include "kelo_hal_serial.h"
#include "kelo_test.h"
#include "kermit_test_support.h"
#include "package_board.h"
#include "sim_board.h"
#include "storage.h"
#include "semphr.h"
#include "task.h"

extern "C" int32_t storage_srv(void* context);

namespace sl_test {

namespace {

constexpr uint32_t kClockHz = 160000000;

}  // namespace

// Both watches capture this and the raw co_processor pointer, so the object must not be moved and
// the model has to outlive it.
CoProcessorLines::CoProcessorLines(sim::Si917Bootloader* co_processor) {
    // A reset is the reset line rising; it enters the bootloader when boot-select is low then.
    reset_watch_ = std::make_unique<sim::PinWatch>(sim::pin('A', 4), [this, co_processor](sim::Level level) {
        if (co_processor != nullptr) co_processor->set_reset_line(level != sim::Level::Low);
        // Needs a low level seen earlier, so a line that is high from the start records no reset.
        // The boot-select level is the one last reported by the other watch, so that line has to
        // be set before reset rises.
        if (reset_low_ && level == sim::Level::High) resets_.push_back(boot_select_low_);
        reset_low_ = level == sim::Level::Low;
    });
    boot_select_watch_ = std::make_unique<sim::PinWatch>(sim::pin('C', 7), [this, co_processor](sim::Level level) {
        if (co_processor != nullptr) co_processor->set_boot_select_line(level != sim::Level::Low);
        boot_select_low_ = level == sim::Level::Low;
    });
}

// Adding half the divisor rounds BRR to nearest. For 115200, 160057600 / 115200 gives BRR 1389,
// and 160000000 / 1389 gives 115190. A nominal rate of 0 would divide by zero.
uint32_t actual_rate(uint32_t nominal) {
    const uint32_t brr = (kClockHz + nominal / 2) / nominal;
    return kClockHz / brr;
}

// Walks the traffic and the intervals together with a cursor that never goes back, so both must be
// in time order. With intervals 10-15 and 20-25, bytes a, b, c, d at times 11, 12, 17 and 21 give
// "ab", "c", "d".
std::vector<std::string> chunks(const sim::Usart& usart, const Hog& hog) {
    std::vector<std::string> out;
    size_t interval = 0;
    int64_t last_interval = -1;
    for (const sim::UsartTraffic& t : usart.traffic()) {
        if (t.direction != sim::UsartTraffic::Rx || t.lost) continue;
        while (interval < hog.intervals.size() && hog.intervals[interval].second < t.time) ++interval;
        // The cursor stands at the first interval not yet over, so comparing its start is enough;
        // both ends count as busy.
        const bool in_busy = interval < hog.intervals.size() && hog.intervals[interval].first <= t.time;
        // A match means an earlier byte of this interval has already opened a chunk, so out is not
        // empty here.
        if (in_busy && last_interval == static_cast<int64_t>(interval)) {
            out.back().push_back(static_cast<char>(t.value));
            continue;
        }
        out.emplace_back(1, static_cast<char>(t.value));
        last_interval = in_busy ? static_cast<int64_t>(interval) : -1;
    }
    return out;
}

// ---- Images --------------------------------------------------------------------------------------

sim::SdCard* image_card(Images* images) {
    static std::unique_ptr<sim::SdCard> card;
    static Images made;
    if (!card) {
        std::string error;
        card = update_host::make_memory_card(320ull << 20, &error);
        EXPECT_NE(card, nullptr) << error;
        made.radio = kermit_test::random_bytes(10000, 7);
        made.firmware = kermit_test::random_bytes(5000, 8);
        made.large = kermit_test::random_bytes(70 * 2047 + 11, 9);
        made.control = kermit_test::all_prefixed_bytes(3 * 2047 + 5);
        put_file(card.get(), Images::kRadio, made.radio);
        put_file(card.get(), Images::kFirmware, made.firmware);
        put_file(card.get(), Images::kLarge, made.large);
        put_file(card.get(), Images::kEmpty, {});
        put_file(card.get(), Images::kControl, made.control);
    }
    if (images != nullptr) *images = made;
    return card.get();
}

void put_file(sim::SdCard* card, const std::string& path, const Bytes& data) {
    const update_host::BoardRun run = update_host::run_with_storage(card, [&](Storage* storage) {
        // The folder is the path up to its last slash, "/ext/update" for "/ext/update/radio.rps".
        // The write is tried only once the folders exist.
        const bool ok = update_host::board_mkdirs(storage, path.substr(0, path.rfind('/'))) &&
                        update_host::board_write_file(storage, path, data.data(), data.size());
        return int32_t{ok ? 0 : 1};
    });
    EXPECT_TRUE(run.returned && run.result == 0) << path << "\n" << run.log;
}

// ---- Runs ----------------------------------------------------------------------------------------

namespace {

// The pointers refer to the locals and parameters of run_attempts, which stay alive because the
// board body joins the worker and the hog before it ends.
struct Job {
    const std::vector<AttemptSpec>* specs;
    std::vector<Attempt>* attempts;
    const RunOptions* options;
    std::string* log;
    bool hog_stop = false;
    SemaphoreHandle_t done = nullptr;  // given when the worker ends
};

void log_collector(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

// A worker of its own may log without end (the fuzzer): only the tail is kept.
void log_tail(const uint8_t* data, size_t size, void* context) {
    auto* log = static_cast<std::string*>(context);
    log->append(reinterpret_cast<const char*>(data), size);
    // Cutting to half the limit keeps the erase rare: at 65540 bytes the first 32772 go and 32768
    // stay, so as many again must arrive before the next cut.
    if (log->size() > 65536) log->erase(0, log->size() - 32768);
}

// The delay follows the busy stretch, so one cycle lasts busy plus the delay. The stop flag is
// looked at once per cycle, which bounds how long the join in run_attempts waits.
int32_t hog(void* context) {
    auto* job = static_cast<Job*>(context);
    Hog* h = job->options->hog;
    while (!job->hog_stop) {
        const sim::Nanos start = sim::now();
        sim::busy_wait(h->busy);
        // Stored before the hog sleeps, so the interval is on record by the time the dialog's
        // thread gets the processor back.
        h->intervals.push_back({start, sim::now()});
        vTaskDelay(h->period_ms);
    }
    return 0;
}

void run_worker(Job* job);

// The body waits on a semaphore rather than joining (a join polls every 2 ticks: costly over the
// simulated minutes of a long run or a fuzzing session).
int32_t worker(void* context) {
    auto* job = static_cast<Job*>(context);
    run_worker(job);
    xSemaphoreGive(job->done);
    return 0;
}

// Runs a replacement worker if there is one, else all specs on a single dialog. Log offsets taken
// along the way cut the shared log into attempts, which works only while the log grows at its end;
// log_tail is therefore kept for replacement workers.
void run_worker(Job* job) {
    if (job->options->worker) {
        job->options->worker();
        return;
    }
    const size_t free_before = xPortGetFreeHeapSize();
    SlUpdater* sl = sl_updater_alloc();
    // The callback is registered once with the address of this pointer; moving the pointer to the
    // next attempt redirects its reports.
    Attempt* current = nullptr;
    sl_updater_set_progress_callback(
        sl,
        [](SlUpdaterProgressPhase phase, uint8_t percent, void* c) {
            (*static_cast<Attempt**>(c))->progress.push_back({phase, percent, sim::now()});
        },
        &current);
    for (size_t i = 0; i < job->specs->size(); ++i) {
        const AttemptSpec& spec = (*job->specs)[i];
        Attempt& attempt = (*job->attempts)[i];
        current = &attempt;
        if (spec.before) spec.before();
        // The first attempt takes the log from its very beginning, so it includes the boot and the
        // dialog's allocation. Later ones start after their before hook, whose output they leave
        // out.
        const size_t log_from = i == 0 ? 0 : job->log->size();
        attempt.start = sim::now();
        attempt.result = sl_updater_run(sl, spec.path.c_str(), spec.stack, spec.install_timeout, spec.throttle);
        attempt.end = sim::now();
        attempt.port_held_after = kelo_hal_serial_control_is_busy(KeloHalSerialIdUsart2);
        attempt.log = job->log->substr(log_from);
        // Set last, so an attempt during which the board stopped keeps returned false.
        attempt.returned = true;
    }
    const size_t log_end = job->log->size();
    sl_updater_free(sl);
    // What the dialog logs while being freed belongs to no attempt's slice, so it is added to the
    // last one.
    if (!job->attempts->empty()) job->attempts->back().log += job->log->substr(log_end);
    // Measured once around the dialog's whole life, so each attempt gets the same figure.
    // Simulated heap blocks that a before hook leaves behind count too.
    const size_t leaked = free_before - xPortGetFreeHeapSize();
    for (Attempt& attempt : *job->attempts) attempt.heap_leaked = leaked;
}

}  // namespace

std::vector<Attempt> run_attempts(sim::SdCard* card, const std::vector<AttemptSpec>& specs, RunOptions options,
                                  std::string* console) {
    // Sized up front and never resized, because the progress callback holds a pointer to an
    // element.
    std::vector<Attempt> attempts(specs.size());
    std::string log;
    Job job{&specs, &attempts, &options, &log};
    sim::sdmmc_power_on_reset();
    sim::sdmmc_attach(card);
    kelo_test::Options boot;
    boot.run.vector_table = kelo_hal_interrupt_vector_table();
    boot.run.stack_words = 16384;
    boot.run.time_limit = sim::kNever;
    boot.log_to_console = false;
    const bool tail_only = static_cast<bool>(options.worker);
    // Added before the scheduler starts, so that the log of the bring-up below is captured as
    // well.
    boot.run.before_scheduler = [&log, tail_only] {
        kelo_record_init();
        kelo_log_add_handler({tail_only ? log_tail : log_collector, &log});
    };
    const sim::TaskRun run = kelo_test::run(
        [&] {
            kelo_hal_interrupt_init();
            kelo_hal_resources_init_early();  // the co-processor's reset lines
            kelo_hal_serial_control_init();
            kelo_hal_rtc_init_early();
            kelo_hal_rtc_init();
            kelo_hal_sdmmc_init(false);
            KeloThread* storage = kelo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
            kelo_thread_set_appid(storage, "storage");
            kelo_thread_start(storage);
            // The registry keeps what it needs for a record's holders from the first open on: opened
            // once here, so that the dialog's heap balance counts only its own blocks.
            kelo_record_open(RECORD_STORAGE);
            KeloThread* hog_thread = nullptr;
            if (options.hog != nullptr && options.hog->busy > 0) {
                options.hog->intervals.clear();
                hog_thread = kelo_thread_alloc_ex("Hog", 2048, hog, &job);
                kelo_thread_set_priority(hog_thread, KeloThreadPriorityHigh);
                kelo_thread_start(hog_thread);
            }
            // The semaphore lives on this body's stack and must exist before the worker starts,
            // since the worker gives it at its end.
            StaticSemaphore_t done_storage;
            job.done = xSemaphoreCreateBinaryStatic(&done_storage);
            KeloThread* thread = kelo_thread_alloc_ex("UpdateWorker", 5120, worker, &job);
            kelo_thread_start(thread);
            xSemaphoreTake(job.done, portMAX_DELAY);
            // The semaphore is given just before the thread function returns; the join covers that
            // remainder, so the thread is not freed while still running.
            kelo_thread_join(thread);
            kelo_thread_free(thread);
            if (hog_thread != nullptr) {
                job.hog_stop = true;
                kelo_thread_join(hog_thread);
                kelo_thread_free(hog_thread);
            }
            kelo_record_close(RECORD_STORAGE);
            return 0;
        },
        boot);
    sim::sdmmc_attach(nullptr);
    if (console != nullptr) *console = run.run.console + log;
    if (!options.worker) {
        EXPECT_TRUE(run.returned) << run.run.reason << "\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }
    for (Attempt& attempt : attempts) {
        // A board run that fails after the attempts were done, during teardown for instance, marks
        // them all as not returned.
        attempt.returned = attempt.returned && run.returned;
        attempt.lines = kermit_test::log_lines(attempt.log, "SlUpdater");
    }
    return attempts;
}

}  // namespace sl_test
