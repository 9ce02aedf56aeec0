#include "sim_board.h"

#include "chip.h"
#include "fatfs/ff_gen_drv.h"
#include "kelo/core/log.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_serial.h"
#include "sim_access.h"
#include "sim_harness.h"

// The image's main, renamed on the virtual board (the host program has its own).
int kelo_firmware_main(void);

namespace {

void console_log_handler(const uint8_t* data, size_t size, void*) { sim::console_write(data, size); }

}  // namespace

// The log port of the virtual board until its serial ports are modelled: log text goes straight to the
// simulator's console, through the same log-handler interface the serial driver will register.
extern "C" void kelo_hal_serial_control_set_logging_config(KeloHalSerialId, uint32_t) {
    kelo_log_add_handler({console_log_handler, nullptr});
}

namespace sim {

static_assert(KELO_HAL_VECTOR_COUNT == kVectorCount, "the image's vector table covers the processor's exceptions");

void sdmmc_attach(SdCard* card) { chip().sdmmc1.attach(card); }

SdCard* sdmmc_card() { return chip().sdmmc1.card(); }

void sdmmc_power_on_reset() {
    // The FAT library's driver table is static data of the image, which the chip clears at reset; on
    // the virtual board it lives in the host program, so it is cleared here. (The SD/MMC driver's
    // state is reset data; the controller is reset with the chip at every boot.)
    char root[4] = "0:/";
    for (char volume = '0'; volume < '0' + FF_VOLUMES; ++volume) {
        root[0] = volume;
        while (FATFS_UnLinkDriver(root) == 0) {
        }
    }
}

RunResult boot_marlock(BootConfig config) {
    access_reset();
    sdmmc_power_on_reset();
    // What the loader that starts the image in RAM leaves in VTOR: the image's own vector table.
    config.vector_table = kelo_hal_interrupt_vector_table();
    return boot_image([] { kelo_firmware_main(); }, config);
}

}  // namespace sim
