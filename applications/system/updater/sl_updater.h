// The SiWx917 bootloader dialog: installs one image in the co-processor per run.
//
// A run resets the co-processor into its bootloader, takes USART2, answers the bootloader's text menu
// (auto-baud leader, baud-rate change, image type, image slot), uploads the image with the Kermit sender
// (fkermit.h) and waits for the install verdict. It is event-driven on the calling thread: the UART's
// receive interrupt moves bytes into a stream buffer, the dialog's own event loop appends them to the
// text not yet matched and runs the state machine; an idle timer ends the run when the co-processor
// stays silent (3 s; after the upload, 3 s and then the install time-out).
//
//   SlUpdater* sl = sl_updater_alloc();
//   sl_updater_set_progress_callback(sl, on_progress, context);
//   bool installed = sl_updater_run(sl, "/ext/update/pkg/radio.rps", true, 30, 0);
//   sl_updater_free(sl);
//
// Whatever the outcome, a run leaves the co-processor reset into normal operation and USART2 released.
// Log lines use the tag "SlUpdater".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "fkermit.h"
#include "kelo/core/event_loop.h"
#include "kelo/core/event_loop_timer.h"
#include "kelo/core/stream_buffer.h"
#include "kelo/core/string.h"
#include "kelo_hal_serial.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    Si917BootloaderStateInit = 0,                     // waiting for the auto-baud prompt
    Si917BootloaderStateBoot = 1,                     // waiting for the main menu
    Si917BootloaderStateChangeBaudRate = 2,           // waiting for the baud-rate list
    Si917BootloaderStateChangeBaudRateNewLeader = 3,  // sending leaders at the new rate until confirmed
    Si917BootloaderStateChangeBaudRateSuccess = 4,    // waiting for the confirmation (not entered)
    Si917BootloaderStateSetImageType = 5,             // waiting for the command prompt
    Si917BootloaderStateSetImageSlot = 6,             // waiting for the slot prompt
    Si917BootloaderStateKermitInit = 7,               // waiting for the upload prompt
    Si917BootloaderStateKermitSend = 8,               // Kermit upload running
    Si917BootloaderStateWaitInstall = 9,              // upload done, waiting for the verdict
    Si917BootloaderStateInstallSuccess = 10,          // installed: the only successful end
    Si917BootloaderStateInstallFail = 11,             // installation refused
} Si917BootloaderState;

typedef enum : uint8_t {
    Si917BootloaderModeDefault = 0,
} Si917BootloaderMode;

// One row of the bootloader's rate list: the menu character and the rate it selects.
typedef struct {
    const char* choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

#define SL_UPDATER_BAUD_THROTTLE_COUNT 6
// Indexed by the baud throttle ratio: 921600, 460800, 230400, 115200, 38400, 9600.
extern const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUD_THROTTLE_COUNT];

typedef enum : uint8_t {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

// Receive bytes between the interrupt and the dialog's loop.
#define SL_UPDATER_RX_BUFFER_SIZE 512u

typedef struct {
    KeloEventLoop* event_loop;
    KeloStreamBuffer* rx_buffer;     // 512 bytes, trigger level 1
    KeloString* rx_string;           // received text not yet matched
    KeloString* bootloader_version;
    KeloHalSerialHandle* serial_handle;  // while a run is in progress, else null
    KeloEventLoopTimer* idle_timer;      // periodic
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;  // row of sl_updater_baudrate
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    // Bytes the interrupt could not store because the stream buffer was full (interrupt side only
    // increments; the loop reads it).
    volatile uint32_t rx_lost;
    bool install_timeout_running;  // the idle timer runs the install time-out
    bool stopping;                 // the loop has been asked to stop: the run is over
    uint32_t leader_start;         // tick of the rate change: leaders go out for 13 s from it
    uint32_t last_rx_done;         // tick at which the last chunk had been handled
} SlUpdater;

// Logs "Starting". State Init, throttle 0, install time-out 1 s, no progress callback. The calling
// thread owns the dialog: it must be the thread that runs it.
SlUpdater* sl_updater_alloc(void);
void sl_updater_set_progress_callback(SlUpdater* sl, SlUpdaterProgressCallback callback, void* context);
// One attempt at installing the image at `firmware_path` (the radio stack when `is_stack_image`, else
// the M4 firmware) at the rate of row `baud_throttle` (0..5). True only when the bootloader reported a
// successful installation.
bool sl_updater_run(SlUpdater* sl, const char* firmware_path, bool is_stack_image, uint8_t install_timeout_seconds,
                    uint8_t baud_throttle);
// Logs "Stopped".
void sl_updater_free(SlUpdater* sl);

#ifdef __cplusplus
}
#endif
