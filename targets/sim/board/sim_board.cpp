#include "sim_board.h"

#include "chip.h"
#include "kelo_hal_interrupt.h"
#include "sim_access.h"
#include "sim_harness.h"
#include "uart_link.h"

// The image's main, renamed on the virtual board (the host program has its own).
int kelo_firmware_main(void);

namespace sim {

namespace {

// The console is a terminal on the log port: a receiver at 230400 on USART6's line, whatever else sits
// at its far end (a device model or a pty bridge); what it receives is the console's text.
class LogConsole : public UartEnd {
public:
    static constexpr uint32_t kBitRate = 230400;

    LogConsole() : receiver_(kBitRate, [](const UartByte& byte) { console_write(&byte.value, 1); }) {
        chip().usart6.link().add_listener(UartSide::Device, this);
    }
    void forget() { receiver_.forget(); }
    void uart_frame_begins(const UartFrame& frame) override { receiver_.hear(frame); }
    void uart_frame_cut(const UartFrame& frame) override { receiver_.cut(frame); }

private:
    UartReceiver receiver_;
};

LogConsole& log_console() {
    static LogConsole console;
    return console;
}

}  // namespace

static_assert(KELO_HAL_VECTOR_COUNT == kVectorCount, "the image's vector table covers the processor's exceptions");

RunResult boot_marlock(BootConfig config) {
    access_reset();
    sdmmc_power_on_reset();
    // What the loader that starts the image in RAM leaves in VTOR: the image's own vector table.
    config.vector_table = kelo_hal_interrupt_vector_table();
    config.setup = [user_setup = std::move(config.setup)] {
        log_console().forget();
        if (user_setup) user_setup();
    };
    return boot_image([] { kelo_firmware_main(); }, config);
}

}  // namespace sim
