#include "sl_updater.h"

#include <string.h>

#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/record.h"
#include "kelo_hal_power.h"

#define TAG "SlUpdater"

extern "C" {

const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUD_THROTTLE_COUNT] = {
    {"4", 921600}, {"3", 460800}, {"2", 230400}, {"5", 115200}, {"1", 38400}, {"0", 9600},
};

}  // extern "C"

namespace {

constexpr uint32_t kStartBaudRate = 115200;
constexpr uint32_t kIdleTimeoutMs = 3000;
constexpr uint32_t kTickMs = 100;
constexpr uint8_t kKermitTimeoutSeconds = 2;
constexpr uint32_t kImageTypeDelayMs = 10;
// Leaders at the new rate go out every 20 ms until the bootloader's 0x55 comes back, within 13 s. The
// echo is measured for 5 ms after each leader (at 9600 the leader and the echo take 2.1 ms); the rest of
// the interval the line is left to the bootloader's text.
constexpr uint32_t kAutoBaudLimitMs = 13000;
constexpr uint32_t kLeaderIntervalMs = 20;
constexpr uint32_t kEchoWaitMs = 5;
// Unmatched text beyond this is line noise or a talkative peer: only the tail, where a prompt being
// received may have begun, is kept.
constexpr size_t kRxTextLimit = 1024;
constexpr size_t kRxTextKeep = 64;

constexpr char kLeader = 'U';
constexpr const char* kRateConfirmation = "Baud Rate was updated successfully!";

// What the dialog sends or looks for per image kind.
struct ImageKind {
    char type;  // menu command
    const char* slot_prompt;
    char slot;
    const char* send_prompt;
};
constexpr ImageKind kStackImage = {'B', "Enter Wireless Image No(0-f)", '0', "Send NWP firmware(*.rps) "};
constexpr ImageKind kFirmwareImage = {'4', "Enter M4 Image No(1-f)", '1', "Send MCU firmware(*.rps)"};

const ImageKind& image_kind(const SlUpdater* sl) { return sl->is_stack_image ? kStackImage : kFirmwareImage; }

void send_bytes(SlUpdater* sl, const uint8_t* data, size_t size) {
    kelo_hal_serial_tx(sl->serial_handle, data, size, KELO_HAL_SERIAL_TX_NO_LIMIT);
}

void send_char(SlUpdater* sl, char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    send_bytes(sl, &byte, 1);
}

void report(SlUpdater* sl, SlUpdaterProgressPhase phase, uint8_t percent) {
    if (sl->progress_callback != nullptr) sl->progress_callback(phase, percent, sl->progress_callback_context);
}

// The run ends when the loop next looks at its flags; nothing more is handled meanwhile.
void end_run(SlUpdater* sl) {
    sl->stopping = true;
    kelo_event_loop_stop(sl->event_loop);
}

void stop_loop(SlUpdater* sl) {
    KELO_LOG_I(TAG, "Stopping event loop, state: %d", sl->bootloader_state);
    end_run(sl);
}

// True when `text` has arrived; the text up to the end of the match is consumed, what follows it stays
// for the next state (a prompt can arrive in the same chunk as the text before it).
bool sl_updater_check_rx_for(SlUpdater* sl, const char* text) {
    const size_t at = kelo_string_search_str(sl->rx_string, text, 0);
    if (at == KELO_STRING_FAILURE) return false;
    kelo_string_right(sl->rx_string, at + strlen(text));
    return true;
}

// Moves what the interrupt has stored to the end of the unmatched text.
void take_rx(SlUpdater* sl) {
    char chunk[64];
    size_t count;
    while ((count = kelo_stream_buffer_receive(sl->rx_buffer, chunk, sizeof chunk, 0)) > 0) {
        // A zero byte would end the text for the matching: line noise, never part of a prompt or of
        // a Kermit answer.
        for (size_t i = 0; i < count; ++i) {
            if (chunk[i] != 0) kelo_string_push_back(sl->rx_string, chunk[i]);
        }
    }
    const size_t size = kelo_string_size(sl->rx_string);
    if (sl->bootloader_state != Si917BootloaderStateKermitSend && size > kRxTextLimit) {
        kelo_string_right(sl->rx_string, size - kRxTextKeep);
    }
}

// The bootloader echoes 0x55 once it listens at the new rate; it may switch late and does not hear
// what comes before, so leaders go out until the echo is measured. Between measurements (and after a
// frame that is not the echo: the rest of the rate list at the old rate, or the confirmation of a
// bootloader that does not echo) the line is left to the text, and the confirmation, once it has come,
// ends the leaders too.
bool send_leaders_until_echo(SlUpdater* sl) {
    const uint32_t start = kelo_get_tick();
    do {
        send_char(sl, kLeader);
        const uint32_t sent = kelo_get_tick();
        if (kelo_hal_serial_set_auto_baud_rate(sl->serial_handle, KeloHalSerialAutoBaudRateMode0x55Frame,
                                               kEchoWaitMs)) {
            return true;
        }
        const uint32_t waited = kelo_get_tick() - sent;
        if (waited < kLeaderIntervalMs) kelo_delay_ms(kLeaderIntervalMs - waited);
        take_rx(sl);
        if (kelo_string_search_str(sl->rx_string, kRateConfirmation, 0) != KELO_STRING_FAILURE) return false;
    } while (kelo_get_tick() - start < kAutoBaudLimitMs);
    return false;
}

void change_baud_rate(SlUpdater* sl) {
    const SlUpdaterBaudeRate& row = sl_updater_baudrate[sl->baud_throttle];
    send_bytes(sl, reinterpret_cast<const uint8_t*>(row.choice), 1);
    KELO_LOG_I(TAG, "UART Baud Rate speed request sent: %s", row.choice);
    // The driver lets the choice leave the line before the rate changes.
    kelo_hal_serial_set_baud_rate(sl->serial_handle, row.baudrate);
    KELO_LOG_I(TAG, "Reference baud set %ld", (long)kelo_hal_serial_get_baud_rate(sl->serial_handle));
    sl->leader_start = kelo_get_tick();
    if (send_leaders_until_echo(sl)) {
        KELO_LOG_I(TAG, "Baud rate auto set %ld", (long)kelo_hal_serial_get_baud_rate(sl->serial_handle));
    } else {
        KELO_LOG_E(TAG, "Baud rate auto set failed");
    }
}

// Feeds the received text to the Kermit engine up to the end of the transfer; text after the final
// acknowledgement stays for the install wait. False on a protocol failure.
bool feed_kermit(SlUpdater* sl) {
    const char* text = kelo_string_get_cstr(sl->rx_string);
    const size_t size = kelo_string_size(sl->rx_string);
    size_t used = 0;
    while (used < size && kermit_is_active(sl->kermit)) {
        const uint8_t byte = static_cast<uint8_t>(text[used++]);
        if (!kermit_feed_serial_data(sl->kermit, &byte, 1)) return false;
    }
    kelo_string_right(sl->rx_string, used);
    return true;
}

// One step of the dialog on the text received so far.
void sl_updater_handle_rx(SlUpdater* sl) {
    const ImageKind& kind = image_kind(sl);
    switch (sl->bootloader_state) {
        case Si917BootloaderStateInit:
            if (!sl_updater_check_rx_for(sl, "Enter 'U'")) return;
            send_char(sl, kLeader);
            KELO_LOG_I(TAG, "Leader sent: %c", kLeader);
            sl->bootloader_state = Si917BootloaderStateBoot;
            return;
        case Si917BootloaderStateBoot:
            if (!sl_updater_check_rx_for(sl, "Change UART Baud Rate\r\n")) return;
            send_char(sl, 'b');
            KELO_LOG_I(TAG, "UART Baud Rate change request sent: %c", 'b');
            sl->bootloader_state = Si917BootloaderStateChangeBaudRate;
            return;
        case Si917BootloaderStateChangeBaudRate:
            if (!sl_updater_check_rx_for(sl, "5 115200\r\n")) return;
            change_baud_rate(sl);
            sl->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
            return;
        case Si917BootloaderStateChangeBaudRateNewLeader:
            // Leaders only within the auto-baud limit: a peer that answers each one would otherwise
            // keep the dialog going for ever.
            if (kelo_get_tick() - sl->leader_start < kAutoBaudLimitMs) {
                send_char(sl, kLeader);
                KELO_LOG_I(TAG, "New Leader sent: %c", kLeader);
            }
            [[fallthrough]];
        case Si917BootloaderStateChangeBaudRateSuccess:
            if (!sl_updater_check_rx_for(sl, kRateConfirmation)) return;
            KELO_LOG_I(TAG, "BL baud rate set to %ld", (long)sl_updater_baudrate[sl->baud_throttle].baudrate);
            sl->bootloader_state = Si917BootloaderStateSetImageType;
            return;
        case Si917BootloaderStateSetImageType:
            if (!sl_updater_check_rx_for(sl, "Enter Next Command")) return;
            kelo_delay_ms(kImageTypeDelayMs);
            send_char(sl, kind.type);
            KELO_LOG_I(TAG, "Image type set to: %c", kind.type);
            sl->bootloader_state = Si917BootloaderStateSetImageSlot;
            return;
        case Si917BootloaderStateSetImageSlot:
            if (!sl_updater_check_rx_for(sl, kind.slot_prompt)) return;
            send_char(sl, kind.slot);
            KELO_LOG_I(TAG, "Image slot set to: %c", kind.slot);
            sl->bootloader_state = Si917BootloaderStateKermitInit;
            return;
        case Si917BootloaderStateKermitInit:
            if (!sl_updater_check_rx_for(sl, kind.send_prompt)) return;
            KELO_LOG_W(TAG, "Kermit init");
            sl->bootloader_state = Si917BootloaderStateKermitSend;
            if (!kermit_start(sl->kermit, kKermitTimeoutSeconds)) {
                KELO_LOG_E(TAG, "Kermit error");
                end_run(sl);
            }
            return;
        case Si917BootloaderStateKermitSend:
            if (!feed_kermit(sl)) {
                KELO_LOG_E(TAG, "Kermit error");
                end_run(sl);
                return;
            }
            if (kermit_is_active(sl->kermit)) return;
            // The end of the transfer starts the install wait at once: the bootloader may stay silent
            // while it checks the image.
            KELO_LOG_I(TAG, "Kermit upload complete");
            report(sl, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
            sl->bootloader_state = Si917BootloaderStateWaitInstall;
            return;
        case Si917BootloaderStateWaitInstall:
            if (sl_updater_check_rx_for(sl, "Upgradation Successful")) {
                KELO_LOG_W(TAG, "Install success");
                sl->bootloader_state = Si917BootloaderStateInstallSuccess;
            } else if (sl_updater_check_rx_for(sl, "Upgradation Failed")) {
                KELO_LOG_E(TAG, "Install failed");
                sl->bootloader_state = Si917BootloaderStateInstallFail;
            } else {
                return;
            }
            stop_loop(sl);
            return;
        case Si917BootloaderStateInstallSuccess:
        case Si917BootloaderStateInstallFail:
            stop_loop(sl);
            return;
    }
    KELO_LOG_E(TAG, "Invalid state: %d", sl->bootloader_state);
    stop_loop(sl);
}

// A step that moved to another state may leave text for the next one: run again until the text is
// used up or a state waits for more.
void sl_updater_handle_rx_all(SlUpdater* sl) {
    Si917BootloaderState before;
    do {
        before = sl->bootloader_state;
        sl_updater_handle_rx(sl);
    } while (!sl->stopping && sl->bootloader_state != before && !kelo_string_empty(sl->rx_string));
}

// Interrupt context: every received byte goes into the stream buffer, without waiting. A byte that
// does not fit is read all the same (the port would raise the interrupt again) and counted as lost.
void sl_updater_serial_irq_callback(KeloHalSerialHandle* handle, KeloHalSerialRxEvent event, void* context) {
    SlUpdater* sl = static_cast<SlUpdater*>(context);
    kelo_check(sl != nullptr && handle == sl->serial_handle);
    if ((event & KeloHalSerialRxEventData) == 0) return;
    uint8_t bytes[16];
    while (kelo_hal_serial_rx_available(handle)) {
        size_t count = 0;
        while (count < sizeof bytes && kelo_hal_serial_rx_available(handle)) bytes[count++] = kelo_hal_serial_rx(handle);
        const size_t stored = kelo_stream_buffer_send(sl->rx_buffer, bytes, count, 0);
        sl->rx_lost = sl->rx_lost + static_cast<uint32_t>(count - stored);
    }
}

void sl_updater_rx_buffer_callback(void* object, void* context) {
    (void)object;
    SlUpdater* sl = static_cast<SlUpdater*>(context);
    if (sl->stopping) return;
    kelo_event_loop_timer_restart(sl->idle_timer);
    take_rx(sl);
    if (sl->rx_lost != 0) {
        // Lost bytes may belong to a prompt or a Kermit answer: the attempt cannot go on reliably.
        KELO_LOG_E(TAG, "Receive buffer full, %lu bytes lost", (unsigned long)sl->rx_lost);
        end_run(sl);
        return;
    }
    sl_updater_handle_rx_all(sl);
    sl->last_rx_done = kelo_get_tick();
}

void sl_update_idle_timer_callback(void* context) {
    SlUpdater* sl = static_cast<SlUpdater*>(context);
    if (sl->stopping) return;
    // Handling a chunk can take long (a packet at a low rate, the leaders of the rate change): the
    // interval counts from the end of that work; the restart it asked for is applied after this.
    if (kelo_get_tick() - sl->last_rx_done < kelo_event_loop_timer_get_interval(sl->idle_timer)) return;
    if (sl->bootloader_state == Si917BootloaderStateWaitInstall && !sl->install_timeout_running) {
        sl->install_timeout_running = true;
        kelo_event_loop_timer_start(sl->idle_timer, static_cast<uint32_t>(sl->install_timeout_seconds) * 1000u);
        KELO_LOG_I(TAG, "Setting install timeout to %d seconds", sl->install_timeout_seconds);
        return;
    }
    KELO_LOG_W(TAG, "Watchdog expired");
    end_run(sl);
}

void sl_updater_tick(void* context) {
    SlUpdater* sl = static_cast<SlUpdater*>(context);
    if (sl->bootloader_state != Si917BootloaderStateWaitInstall || !sl->install_timeout_running) return;
    const uint32_t interval = kelo_event_loop_timer_get_interval(sl->idle_timer);
    if (interval == 0) return;
    const uint32_t remaining = kelo_event_loop_timer_get_remaining_time(sl->idle_timer);
    const uint32_t passed = remaining < interval ? interval - remaining : 0;
    report(sl, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, static_cast<uint8_t>(passed * 100u / interval));
}

int32_t kermit_comms_send(void* context, const uint8_t* data, size_t size) {
    SlUpdater* sl = static_cast<SlUpdater*>(context);
    KELO_LOG_T(TAG, "Sending %d bytes", static_cast<int>(size));
    send_bytes(sl, data, size);
    return static_cast<int32_t>(size);
}

// A card read failure is an error for the sender, never the end of the image: a short image would be
// installed.
int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t size) {
    SlUpdater* sl = static_cast<SlUpdater*>(context);
    const size_t count = storage_file_read(sl->firmware_file, buffer, size);
    if (storage_file_get_error(sl->firmware_file) != FSE_OK) return -1;
    if (sl->progress_callback != nullptr && count > 0) {
        const uint64_t position = storage_file_tell(sl->firmware_file);
        const uint64_t file_size = storage_file_size(sl->firmware_file);
        report(sl, SL_UPDATER_PROGRESS_PHASE_UPLOADING, static_cast<uint8_t>(position * 100u / (file_size + 1)));
    }
    return static_cast<int32_t>(count);
}

const kermit_io_t kermit_io = {kermit_src_file_read, kermit_comms_send};

// From the co-processor's reset into its bootloader to its reset into normal operation.
void sl_updater_run_dialog(SlUpdater* sl) {
    kermit_reset_state(sl->kermit);
    kelo_string_reset(sl->rx_string);
    char stale[64];
    while (kelo_stream_buffer_receive(sl->rx_buffer, stale, sizeof stale, 0) > 0) {
    }
    sl->rx_lost = 0;
    sl->stopping = false;
    sl->install_timeout_running = false;
    sl->last_rx_done = kelo_get_tick();
    kelo_event_loop_timer_start(sl->idle_timer, kIdleTimeoutMs);
    sl->bootloader_mode = Si917BootloaderModeDefault;
    sl->bootloader_state = Si917BootloaderStateInit;

    KeloHalSerialHandle* serial = kelo_hal_serial_control_acquire(KeloHalSerialIdUsart2);
    kelo_check(serial != nullptr);  // nothing else in this system uses the co-processor's port
    sl->serial_handle = serial;
    kelo_hal_serial_init(serial, kStartBaudRate);
    kelo_hal_serial_set_callback(serial, nullptr, sl_updater_serial_irq_callback, sl);
    kelo_hal_serial_async_rx_start(serial, false);

    kelo_hal_power_reset_917(true);
    send_char(sl, '\0');

    kelo_event_loop_run(sl->event_loop);

    kelo_event_loop_timer_stop(sl->idle_timer);
    kelo_hal_power_reset_917(false);
    kelo_hal_serial_async_rx_stop(serial);
    kelo_hal_serial_set_callback(serial, nullptr, nullptr, nullptr);
    kelo_hal_serial_control_release(serial);
    sl->serial_handle = nullptr;
}

}  // namespace

extern "C" {

SlUpdater* sl_updater_alloc(void) {
    KELO_LOG_I(TAG, "Starting");
    SlUpdater* sl = static_cast<SlUpdater*>(kelo_malloc(sizeof(SlUpdater)));
    sl->event_loop = kelo_event_loop_alloc();
    sl->rx_buffer = kelo_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    sl->rx_string = kelo_string_alloc();
    sl->bootloader_version = kelo_string_alloc();
    sl->kermit = kermit_alloc(&kermit_io, sl);
    sl->storage = static_cast<Storage*>(kelo_record_open(RECORD_STORAGE));
    sl->firmware_file = storage_file_alloc(sl->storage);
    sl->idle_timer =
        kelo_event_loop_timer_alloc(sl->event_loop, sl_update_idle_timer_callback, KeloEventLoopTimerTypePeriodic, sl);
    kelo_event_loop_subscribe_stream_buffer(sl->event_loop, sl->rx_buffer, KeloEventLoopEventIn,
                                            sl_updater_rx_buffer_callback, sl);
    kelo_event_loop_tick_set(sl->event_loop, kTickMs, sl_updater_tick, sl);
    sl->bootloader_state = Si917BootloaderStateInit;
    sl->baud_throttle = 0;
    sl->install_timeout_seconds = 1;
    return sl;
}

void sl_updater_set_progress_callback(SlUpdater* sl, SlUpdaterProgressCallback callback, void* context) {
    kelo_check(sl != nullptr);
    sl->progress_callback = callback;
    sl->progress_callback_context = context;
}

bool sl_updater_run(SlUpdater* sl, const char* firmware_path, bool is_stack_image, uint8_t install_timeout_seconds,
                    uint8_t baud_throttle) {
    kelo_check(sl != nullptr && firmware_path != nullptr);
    kelo_check(sl->serial_handle == nullptr);
    kelo_check(baud_throttle < SL_UPDATER_BAUD_THROTTLE_COUNT);
    kelo_check(install_timeout_seconds > 0);  // the idle timer is periodic
    sl->is_stack_image = is_stack_image;
    sl->install_timeout_seconds = install_timeout_seconds;
    if (!storage_file_open(sl->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KELO_LOG_E(TAG, "Failed to open firmware file");
        storage_file_close(sl->firmware_file);
        return false;
    }
    sl->baud_throttle = baud_throttle;
    sl_updater_run_dialog(sl);
    const bool installed = sl->bootloader_state == Si917BootloaderStateInstallSuccess;
    storage_file_close(sl->firmware_file);
    return installed;
}

void sl_updater_free(SlUpdater* sl) {
    kelo_check(sl != nullptr && sl->serial_handle == nullptr);
    kelo_event_loop_timer_free(sl->idle_timer);
    kelo_event_loop_tick_set(sl->event_loop, 0, nullptr, nullptr);
    kelo_event_loop_unsubscribe(sl->event_loop, sl->rx_buffer);
    kelo_stream_buffer_free(sl->rx_buffer);
    kelo_string_free(sl->rx_string);
    kelo_string_free(sl->bootloader_version);
    kelo_event_loop_free(sl->event_loop);
    kermit_free(sl->kermit);
    storage_file_free(sl->firmware_file);
    kelo_record_close(RECORD_STORAGE);
    kelo_free(sl);
    KELO_LOG_I(TAG, "Stopped");
}

}  // extern "C"
