/*
 * Boots the firmware's runtime on a simulated board, runs a caller's function there as a task, and
 * offers card file operations for use inside it. run_firmware does the boot and collects the
 * outcome; run_with_storage adds the hardware set-up and the storage service around the body,
 * while parse_manifest needs neither card nor service. The board_ functions take the Storage
 * pointer that the body receives, so they belong inside that body. Failures come back as return
 * values, and callers must look at `returned` before relying on `result`.
 */
#include "package_board.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host_files.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "kelo/core/thread.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_resources.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sdmmc.h"
#include "sim_access.h"
#include "sim_board.h"
#include "sim_harness.h"
#include "storage_card_tool.h"
#include "storage_i.h"
#include "terminal.h"
#include "toolbox/update_lib/update_manifest.h"

extern "C" int32_t storage_srv(void* context);

namespace update_host {

namespace {

// Sends the firmware's log to the simulated console, which is where the text in BoardRun::log
// comes from.
void console_handler(const uint8_t* data, size_t size, void*) { sim::console_write(data, size); }

// There is no return statement because the thread is expected to stay in kelo_thread_scrub for
// good.
int32_t scrubber(void*) { kelo_thread_scrub(); }

// A fresh board with the runtime up (threads, log, records) runs `body` as a task.
BoardRun run_firmware(sim::SdCard* card, const std::function<int32_t()>& body,
                      const std::function<void(std::string_view)>& log) {
    BoardRun result;
    // Access and SD/MMC state outlive a run within the process, so both are reset before the card
    // goes in. `card` may be null, as it is for parse_manifest.
    sim::access_reset();
    sim::sdmmc_power_on_reset();
    sim::sdmmc_attach(card);
    sim::TaskRunOptions options;
    // The image's vector table: the SD/MMC driver's interrupt is dispatched through it.
    options.vector_table = kelo_hal_interrupt_vector_table();
    options.priority = KeloThreadPriorityLow;
    options.stack_words = 16384;
    options.console_watcher = log;
    options.time_limit = sim::kNever;
    // The order matters: threads are initialised before one is allocated, the log before a handler
    // is added, and records before the body can open one.
    options.before_scheduler = [] {
        kelo_hal_cortex_init_early();  // the cycle counter behind the drivers' time limits
        kelo_thread_init();
        kelo_log_init();
        kelo_record_init();
        kelo_log_add_handler({console_handler, nullptr});
        KeloThread* scrub = kelo_thread_alloc_ex("Init", 4096, scrubber, nullptr);
        kelo_thread_set_priority(scrub, KeloThreadPriorityInit);
        kelo_thread_start(scrub);
    };
    const sim::TaskRun run = sim::run_task(body, options);
    // Takes the card out of the slot, so the simulator keeps no pointer to an object that the
    // caller owns and may destroy.
    sim::sdmmc_attach(nullptr);
    result.run = run.run;
    result.returned = run.returned;
    result.result = run.result;
    result.log = marlock::plain_log(run.run.console);
    return result;
}

}  // namespace

// The body's return value becomes BoardRun::result. The Storage pointer it gets is good only until
// it returns, because the record is closed right after.
BoardRun run_with_storage(sim::SdCard* card, const std::function<int32_t(Storage*)>& body,
                          const std::function<void(std::string_view)>& log) {
    return run_firmware(
        card,
        [&body] {
            kelo_hal_resources_init_early();  // the pins: the co-processor's reset lines among them
            kelo_hal_rtc_init_early();
            kelo_hal_rtc_init();
            kelo_hal_sdmmc_init(false);
            KeloThread* service = kelo_thread_alloc_ex("StorageSrv", 8192, storage_srv, nullptr);
            kelo_thread_set_appid(service, "storage");
            // The service has to be started before its record is opened, since the body's requests
            // are served by that thread.
            kelo_thread_start(service);
            Storage* storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
            const int32_t rc = body(storage);
            kelo_record_close(RECORD_STORAGE);
            return rc;
        },
        log);
}

// The parser runs as a board task because it needs the firmware's runtime. `names` is filled even
// when parsing fails, so only a true result makes it meaningful.
bool parse_manifest(const std::string& json, ManifestNames* names) {
    const BoardRun run = run_firmware(
        nullptr,
        [&] {
            UpdateManifest* m = updater_manifest_alloc();
            const bool ok = updater_manifest_init_from_memory(m, json.data(), json.size());
            // Copies each path into a std::string, as the manifest that owns the text is freed
            // before the run ends.
            auto get = [m](UpdateManifestPath which) { return std::string(kelo_string_get_cstr(updater_manifest_get_path(m, which))); };
            names->stage = get(UpdateManifestPathStage);
            names->resources = get(UpdateManifestPathResources);
            names->sil_fw = get(UpdateManifestPath917);
            names->sil_radio_fw = get(UpdateManifestPath917Radio);
            names->dfu = get(UpdateManifestPathDfu);
            names->name = kelo_string_get_cstr(m->update_name);
            updater_manifest_free(m);
            return int32_t{ok ? 1 : 0};
        },
        {});
    // Success needs both a task that came back and its 1, so a board that stopped early counts as
    // a failed parse.
    return run.returned && run.result == 1;
}

std::unique_ptr<sim::SdCard> make_memory_card(uint64_t bytes, std::string* error) {
    std::unique_ptr<sim::SdCard> card = sim::SdCard::in_memory(bytes);
    if (!storage_sim::make_partitions(card.get(), error)) return nullptr;
    return card;
}

bool board_write_file(Storage* storage, const std::string& path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data, size) == size;
    // Closing first makes sure the close happens even after a failed open or write.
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
        // Only a read of the full size succeeds. After a short one, `data` keeps its full length
        // with zero bytes at the end; after a failed open it is left untouched.
        ok = storage_file_read(file, data->data(), data->size()) == size;
    }
    storage_file_free(file);
    return ok;
}

// For "/ext/update/pkg" the search starts at the slash at index 4, then handles "/ext/update" and
// finally the whole path. A bare "/ext" has no second slash and succeeds at once.
bool board_mkdirs(Storage* storage, const std::string& path, std::vector<std::string>* made) {
    // "/ext" itself is the volume; folders below it are made one level at a time.
    size_t at = path.find('/', 1);
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        const std::string prefix = path.substr(0, at);
        if (prefix.size() <= 4) continue;
        FileInfo info{};
        if (storage_common_stat(storage, prefix.c_str(), &info) == FSE_OK) {
            // A plain file in the way is an error. An existing folder is passed over and not
            // listed in `made`.
            if (!file_info_is_dir(&info)) return false;
            continue;
        }
        if (storage_common_mkdir(storage, prefix.c_str()) != FSE_OK) return false;
        // Lists only folders created here, parents before children, so a caller undoing the work
        // must go backwards. After a failure it still holds those made so far.
        if (made != nullptr) made->push_back(prefix);
    }
    return true;
}

bool board_copy_file(Storage* storage, const std::string& host_path, const std::string& card_path,
                     const std::function<void(uint64_t)>& progress, std::string* error) {
    // The host file is opened first, so a missing source neither creates nor truncates anything on
    // the card.
    FILE* in = std::fopen(host_path.c_str(), "rb");
    if (in == nullptr) {
        *error = host_path + ": " + std::strerror(errno);
        return false;
    }
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, card_path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (!ok) *error = card_path + ": " + storage_error_get_desc(storage_file_get_error(file));
    // Being static, the buffer takes no room on the task's stack, but all calls share it, so only
    // one copy may run at a time.
    static uint8_t chunk[64 * 1024];
    while (ok) {
        if (marlock::interrupted()) {
            *error = "interrupted";
            ok = false;
            break;
        }
        const size_t n = std::fread(chunk, 1, sizeof chunk, in);
        // Zero bytes can mean the end of the file or a read error, and ferror tells them apart.
        if (n == 0) {
            if (std::ferror(in)) {
                *error = host_path + ": read error";
                ok = false;
            }
            break;
        }
        if (storage_file_write(file, chunk, n) != n) {
            *error = card_path + ": " + storage_error_get_desc(storage_file_get_error(file));
            ok = false;
        }
        // Passes the size of this chunk, not a running total: a file of 150000 bytes reports
        // 65536, 65536 and 18928.
        if (progress) progress(n);
    }
    // The close is attempted in every case, but its error is reported only if nothing failed
    // earlier, so the first cause is kept.
    if (!storage_file_close(file) && ok) {
        *error = card_path + ": " + storage_error_get_desc(storage_file_get_error(file));
        ok = false;
    }
    storage_file_free(file);
    std::fclose(in);
    return ok;
}

bool board_remove_tree(Storage* storage, const std::string& path) {
    FileInfo info{};
    if (storage_common_stat(storage, path.c_str(), &info) != FSE_OK) return true;  // nothing there
    if (file_info_is_dir(&info)) {
        // The names are gathered and the folder handle released before anything is deleted, so the
        // listing is not changed while it is read and the recursion holds no handles open.
        std::vector<std::string> names;
        File* dir = storage_file_alloc(storage);
        if (storage_dir_open(dir, path.c_str())) {
            char name[256];
            while (storage_dir_read(dir, nullptr, name, sizeof name)) names.push_back(name);
        }
        storage_dir_close(dir);
        storage_file_free(dir);
        // Children go first, so the folder is empty by the time it is removed itself. The first
        // failure stops the work and leaves the rest in place.
        for (const std::string& name : names)
            if (!board_remove_tree(storage, path + "/" + name)) return false;
    }
    return storage_common_remove(storage, path.c_str()) == FSE_OK;
}

bool board_free_space(Storage* storage, const std::string& path, uint64_t* free_bytes) {
    SAData data;
    std::memset(&data, 0, sizeof data);
    SAReturn result;
    std::memset(&result, 0, sizeof result);
    uint64_t total = 0;
    bool read_only = false;
    // The request carries pointers to locals and to the caller's `free_bytes`, through which the
    // service answers. The total and the read-only flag are dropped, and `free_bytes` counts only
    // when the result is true.
    data.cfsinfo = {path.c_str(), &total, free_bytes, &read_only, kelo_thread_get_current_id()};
    storage_send_request(storage, StorageCommandCommonFSInfo, &data, &result);
    return result.error_value == FSE_OK;
}

}  // namespace update_host
