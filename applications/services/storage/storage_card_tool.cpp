/*
 * Makes partitioned card images for the virtual board and boots the firmware image with a client
 * task on it. Partitioning runs the firmware's own drivers as a simulated task, and image creation
 * wraps that in host file handling, so that the final name appears only after the partitions are
 * made. Booting passes the client's result back through a structure in the caller's frame. Both
 * kinds of run use the simulated board's one card slot, which is shared by the process, so they
 * must not overlap.
 */
#include "storage_card_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "FreeRTOS.h"
#include "host_files.h"
#include "terminal.h"
#include "kelo/core/log.h"
#include "kelo/core/thread.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sdmmc.h"
#include "sim_access.h"
#include "sim_board.h"
#include "sim_harness.h"
#include "storage_i.h"
#include "storages/storage_ext.h"
#include "task.h"

namespace storage_sim {

namespace {

void console_handler(const uint8_t* data, size_t size, void*) { sim::console_write(data, size); }

// Lives in the frame of boot_with_client. The task is created statically, so its control block and
// stack are this memory and must stay in place until the run is over.
struct Client {
    const std::function<int32_t()>* body = nullptr;
    ClientRun* run = nullptr;
    StaticTask_t tcb{};
    std::vector<StackType_t> stack;
};

void client_entry(void* arg) {
    auto* client = static_cast<Client*>(arg);
    client->run->result = (*client->body)();
    // Result and flag are stored before end_run, which stops the simulation. If the time limit
    // comes first, returned stays false and result means nothing.
    client->run->returned = true;
    sim::end_run(sim::RunEnd::Finished, "client returned");
}

}  // namespace

bool make_partitions(sim::SdCard* card, std::string* error) {
    sim::access_reset();
    sim::sdmmc_power_on_reset();
    sim::sdmmc_attach(card);
    sim::TaskRunOptions options;
    // The image's vector table: the SD/MMC driver's interrupt is dispatched through it.
    options.vector_table = kelo_hal_interrupt_vector_table();
    options.stack_words = 8192;
    options.before_scheduler = [] {
        kelo_hal_cortex_init_early();  // the cycle counter behind the drivers' time limits
        kelo_thread_init();
        kelo_log_init();
        kelo_log_add_handler({console_handler, nullptr});
    };
    const sim::TaskRun run = sim::run_task(
        [] {
            kelo_hal_rtc_init_early();
            kelo_hal_rtc_init();
            kelo_hal_sdmmc_init(false);
            // The two storages as the service sets them up: the driver registrations give "0:/" and "1:/".
            static StorageData bkp, ext;
            storage_data_init(&bkp);
            storage_data_init(&ext);
            storage_ext_init(&bkp, 0);
            storage_ext_init(&ext, 1);
            // -1 lies outside FS_Error, which starts at 0, so the code after the run can tell a
            // failed bring-up from a failed partitioning.
            if (storage_ext_init_bsp() != FSE_OK) return int32_t{-1};
            return static_cast<int32_t>(storage_ext_mk_partititons());
        },
        options);
    // The card belongs to the caller, and create_card_image destroys it soon after this returns;
    // the slot must not keep pointing at it.
    sim::sdmmc_attach(nullptr);
    // The result counts only if the task returned, so that is tested first. A result of 1, for
    // example, is FSE_NOT_READY and gives "partitioning failed: filesystem not ready".
    if (run.returned && run.result == FSE_OK) return true;
    if (!run.returned)
        *error = "the virtual board stopped: " + run.run.reason;
    else if (run.result < 0)
        *error = "the card did not come up";
    else
        *error = std::string("partitioning failed: ") + storage_error_get_desc(static_cast<FS_Error>(run.result));
    *error += "\n" + marlock::plain_log(run.run.console);
    return false;
}

bool create_card_image(const std::string& path, uint64_t bytes, bool overwrite, std::string* error) {
    if (bytes == 0 || bytes % sim::SdCard::kBlockSize != 0) {
        *error = "the size must be a non-zero multiple of 512 bytes";
        return false;
    }
    // The block count itself must fit 32 bits: 4294967295 blocks pass, and one more, exactly 2
    // TiB, is refused.
    if (bytes / sim::SdCard::kBlockSize > UINT32_MAX) {
        *error = "the size is above what 32-bit block numbers reach (2 TiB)";
        return false;
    }
    // lstat looks at a symbolic link itself, so a link counts as existing even if its target is
    // gone, and with overwrite it is refused as not a regular file.
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    // Declared outside the branch so that the lock is held until after the commit.
    marlock::FileLock lock;
    if (exists) {
        if (!overwrite) {
            *error = path + ": exists (use --force to replace it)";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *error = path + ": not a regular file; left as it is";
            return false;
        }
        // Commands reading or writing the old image finish first; they keep the old file either way.
        if (!lock.acquire(path, marlock::LockMode::Exclusive, error)) return false;
    }
    // Made under a temporary name beside the image and renamed onto it when it is complete.
    marlock::ReplacementFile fresh;
    if (!fresh.create(path, error)) return false;
    // Extending the empty file sets the card's size without writing its blocks, which keeps the
    // image sparse.
    if (::ftruncate(fresh.fd(), static_cast<off_t>(bytes)) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    {
        // The inner block destroys the card before the commit, so nothing is still using the
        // temporary file when it is renamed.
        std::unique_ptr<sim::SdCard> card = sim::SdCard::open_image(fresh.temp_path(), sim::SdCardConfig{}, error);
        if (!card || !make_partitions(card.get(), error)) return false;
    }
    return fresh.commit(overwrite, error);
}

ClientRun boot_with_client(sim::SdCard* card, const std::function<int32_t()>& body, sim::Nanos time_limit,
                           bool echo_console) {
    ClientRun run;
    Client client;
    client.body = &body;
    client.run = &run;
    // Sized before the setup below takes data(); a later resize could move the stack under the
    // task. FreeRTOS takes the depth in StackType_t words, which is why size() is passed as it is.
    client.stack.resize(16384);
    sim::sdmmc_attach(card);
    sim::BootConfig config;
    config.time_limit = time_limit;
    config.echo_console = echo_console;
    config.setup = [&client] {
        xTaskCreateStatic(client_entry, "Client", static_cast<uint32_t>(client.stack.size()), &client, 3,
                          client.stack.data(), &client.tcb);
    };
    run.run = sim::boot_marlock(config);
    return run;
}

}  // namespace storage_sim
