#include "package_board.h"

#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "kelo/core/thread.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sdmmc.h"
#include "sim_access.h"
#include "sim_board.h"
#include "sim_harness.h"
#include "storage_card_tool.h"

extern "C" int32_t storage_srv(void* context);

namespace update_host {

namespace {

void console_handler(const uint8_t* data, size_t size, void*) { sim::console_write(data, size); }

int32_t scrubber(void*) { kelo_thread_scrub(); }

}  // namespace

BoardRun run_with_storage(sim::SdCard* card, const std::function<int32_t(Storage*)>& body, bool echo_log) {
    BoardRun result;
    sim::access_reset();
    sim::sdmmc_power_on_reset();
    sim::sdmmc_attach(card);
    sim::TaskRunOptions options;
    options.priority = KeloThreadPriorityLow;
    options.stack_words = 16384;
    options.echo_console = echo_log;
    options.time_limit = sim::kNever;
    options.before_scheduler = [] {
        kelo_thread_init();
        kelo_log_init();
        kelo_record_init();
        kelo_log_add_handler({console_handler, nullptr});
        KeloThread* scrub = kelo_thread_alloc_ex("Init", 4096, scrubber, nullptr);
        kelo_thread_set_priority(scrub, KeloThreadPriorityInit);
        kelo_thread_start(scrub);
    };
    const sim::TaskRun run = sim::run_task(
        [&body] {
            kelo_hal_rtc_init_early();
            kelo_hal_rtc_init();
            kelo_hal_sdmmc_init(false);
            KeloThread* service = kelo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
            kelo_thread_set_appid(service, "storage");
            kelo_thread_start(service);
            Storage* storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
            const int32_t rc = body(storage);
            kelo_record_close(RECORD_STORAGE);
            return rc;
        },
        options);
    sim::sdmmc_attach(nullptr);
    result.run = run.run;
    result.returned = run.returned;
    result.result = run.result;
    result.log = plain_log(run.run.console);
    return result;
}

std::unique_ptr<sim::SdCard> make_memory_card(uint64_t bytes, std::string* error) {
    std::unique_ptr<sim::SdCard> card = sim::SdCard::in_memory(bytes);
    if (!storage_sim::make_partitions(card.get(), error)) return nullptr;
    return card;
}

std::string plain_log(const std::string& console) {
    std::string out;
    out.reserve(console.size());
    for (size_t i = 0; i < console.size(); ++i) {
        if (console[i] == '\033' && i + 1 < console.size() && console[i + 1] == '[') {
            i += 2;
            while (i < console.size() && !(console[i] >= '@' && console[i] <= '~')) ++i;
            continue;
        }
        if (console[i] != '\r') out += console[i];
    }
    return out;
}

bool board_write_file(Storage* storage, const std::string& path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data, size) == size;
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

bool board_read_file(Storage* storage, const std::string& path, std::string* data) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
    if (ok) {
        const uint64_t size = storage_file_size(file);
        data->assign(static_cast<size_t>(size), '\0');
        ok = storage_file_read(file, data->data(), data->size()) == size;
    }
    storage_file_free(file);
    return ok;
}

bool board_mkdirs(Storage* storage, const std::string& path) {
    // "/ext" itself is the volume; folders below it are made one level at a time.
    size_t at = path.find('/', 1);
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        const std::string prefix = path.substr(0, at);
        if (prefix.size() > 4 && !storage_simply_mkdir(storage, prefix.c_str())) return false;
    }
    return true;
}

}  // namespace update_host
