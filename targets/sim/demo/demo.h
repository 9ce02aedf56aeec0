// Demonstrations on the virtual board.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_cpu.h"

namespace sim {

// A serial port of the board whose far end is a pseudo-terminal, for a real program on this machine.
struct DemoPty {
    std::string port;        // USART1, USART2, USART3, UART4, UART5 or USART6
    uint32_t bit_rate = 0;   // the far end's rate (0: the port's usual one: 230400 on USART6, else 115200)
};

struct DemoOptions {
    double pacing = 0.0;             // 1.0 follows wall time
    Nanos until = 5 * kSecond;       // image demo: simulated time to run
    std::string card;                // image demo: SD card image in the slot (empty: no card)
    std::string card_label;          // how the summary names the card (default: its path)
    // The device's flash and backup SRAM (image demo): put into the device before the run (an empty
    // vector: erased flash, a cleared backup SRAM), and what the run left there afterwards.
    std::vector<uint8_t>* flash = nullptr;
    std::vector<uint8_t>* backup_sram = nullptr;
    // Sees the board's console as it is written (none: copied to standard output as it is).
    std::function<void(std::string_view)> console;
    // Image demo: ports bridged to pseudo-terminals (their paths are printed before the boot).
    std::vector<DemoPty> ptys;
    RunEnd success_end = RunEnd::TimeLimit;  // image demo: the end that counts as success (exit status 0)
    bool print_wall_time = true;             // the caller may print it last itself
    std::function<void(const RunResult&)> finished;  // sees how the run ended, before the summary
};

// The serial port names a DemoPty may give, in the chip's order.
const std::vector<std::string>& demo_uart_names();

// The updater image from reset: its log, then how the run ended and the simulated and wall time.
int run_image_demo(const DemoOptions& options);

// The kernel alone: tasks at different priorities, a mutex they contend for, a periodic device
// interrupt and a long sleep, traced tick by tick.
int run_kernel_demo(const DemoOptions& options);

}  // namespace sim
