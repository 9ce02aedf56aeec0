// The "StorageSrv" service: start-up (card, mounts and the backup checks), then one request at a time.
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/message_queue.h"
#include "kelo/core/record.h"
#include "storage_i.h"
#include "storages/storage_ext.h"

// Brings the storage up and then serves requests for as long as the thread runs. The state is
// allocated and the card and its volumes are tried before the record is published, so clients
// never meet a half-built service. After that a single loop takes a message, executes it and takes
// the next, which lets the processing share its work strings without a lock. A failed card or
// volume step is logged and the service still starts.
#define TAG "Storage"

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr size_t kWorkBufferSize = 256;
// Our partitioning gives the backup volume 256 MiB; 513 MiB or more means an old partition table.
constexpr uint64_t kBackupMaxBytes = 537919487;

void start_storages(Storage* app) {
    StorageData* bkp = &app->storage[ST_BKP];
    StorageData* ext = &app->storage[ST_EXT];
    const FS_Error bsp = storage_ext_init_bsp();
    if (bsp != FSE_OK) {
        KELO_LOG_E(TAG, "Storage bsp init failed: %d", bsp);
        return;
    }
    if (storage_ext_mount(bkp) != FSE_OK) {
        KELO_LOG_E(TAG, "Backup mount failed: %s", storage_data_status_text(bkp));
        return;
    }
    uint64_t total = 0, free = 0;
    bool read_only = false;
    // Works only because the mount above has set the status to OK; get_data would refuse it
    // otherwise.
    if (storage_process_fs_info(app, "/bkp", &total, &free, &read_only) != FSE_OK) {
        KELO_LOG_E(TAG, "Backup check failed: %s", storage_data_status_text(bkp));
        storage_ext_unmount(bkp);
        return;
    }
    // 513 MiB is 537919488 bytes, one above the limit, so it is refused; a 256 MiB volume passes.
    if (total > kBackupMaxBytes) {
        KELO_LOG_E(TAG, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   static_cast<unsigned long long>(total / 1048576));
        storage_ext_unmount(bkp);
        return;
    }
    // Comes after the checks, so every earlier return leaves the flag false. From here on,
    // changing the backup takes a StorageCommandBackupReadOnly first.
    storage_set_read_only(bkp, true);
    if (storage_ext_mount(ext) != FSE_OK) KELO_LOG_E(TAG, "External mount failed: %s", storage_data_status_text(ext));
}

}  // namespace

extern "C" {

Storage* storage_app_alloc(void) {
    Storage* app = static_cast<Storage*>(kelo_malloc(sizeof(Storage)));
    app->message_queue = kelo_message_queue_alloc(kQueueLength, sizeof(StorageMessage));
    app->pubsub = kelo_pubsub_alloc();
    app->path_aliased = kelo_string_alloc();
    kelo_string_reserve(app->path_aliased, kWorkBufferSize);
    app->path_storage = kelo_string_alloc();
    kelo_string_reserve(app->path_storage, kWorkBufferSize);
    for (uint8_t type = 0; type < ST_MAX; ++type) {
        storage_data_init(&app->storage[type]);
        storage_data_timestamp(&app->storage[type]);
    }
    // The backup is linked first: partitioning formats "0:/" as the backup volume and "1:/" as the
    // external one, and the links have to match that.
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 1);
    storage_set_read_only(&app->storage[ST_BKP], false);
    storage_set_read_only(&app->storage[ST_EXT], false);
    start_storages(app);
    return app;
}

int32_t storage_srv(void*) {
    Storage* app = storage_app_alloc();
    kelo_record_create(RECORD_STORAGE, app);
    for (;;) {
        StorageMessage message;
        kelo_check(kelo_message_queue_get(app->message_queue, &message, KeloWaitForever) == KeloStatusOk);
        storage_process_message(app, &message);
    }
}

}  // extern "C"
