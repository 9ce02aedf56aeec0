// Test support for the SiWx917 bootloader dialog: runs of the dialog on the virtual board with the
// storage service, the serial driver over the USART models (USART2's line leads to the far end: the
// bootloader model or a test script), and the co-processor's reset lines.
//
// CoProcessorLines wires the bootloader model to the co-processor's control pins (reset PA4, boot-select
// PC7: the model watches their levels; a released line reads high, as the co-processor's own pull-ups
// hold it), which the board's co-processor reset (kelo_hal_power_reset_917) drives through GPIO, and
// records each reset.
//
// Bursts: on the chip the receive interrupt hands over one byte at a time only while the processor has
// nothing else to do. A Hog is a thread above the dialog's that keeps the processor busy for `busy`
// every `period`: the interrupt still moves the bytes into the dialog's stream buffer, and the dialog
// gets them together once the hog sleeps. chunks() rebuilds what each wake-up of the dialog received.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "pins.h"
#include "sd_card.h"
#include "siwx917_bootloader.h"
#include "sl_updater.h"
#include "uart_link.h"
#include "usart.h"

namespace sl_test {

using Bytes = std::vector<uint8_t>;

class CoProcessorLines {
public:
    // `co_processor` may be null (a far end without pins).
    explicit CoProcessorLines(sim::Si917Bootloader* co_processor);
    // Whether each reset so far entered the bootloader, in order.
    const std::vector<bool>& resets() const { return resets_; }

private:
    std::vector<bool> resets_;
    bool reset_low_ = false, boot_select_low_ = false;
    std::unique_ptr<sim::PinWatch> reset_watch_, boot_select_watch_;
};

struct Hog {
    sim::Nanos busy = 0;  // 0: no hog
    uint32_t period_ms = 10;
    std::vector<std::pair<sim::Nanos, sim::Nanos>> intervals;  // when it kept the processor busy
};

// The text received on `usart` in the chunks the dialog took them in: the bytes that arrived within one
// busy interval of the hog form one chunk, every other byte one of its own.
std::vector<std::string> chunks(const sim::Usart& usart, const Hog& hog);

// The actual rate of a nominal one from the 160 MHz kernel clock: 160 MHz / BRR, BRR rounded.
uint32_t actual_rate(uint32_t nominal);

// A card with the test images on it, made once per process (the firmware's make-partitions path).
struct Images {
    static constexpr const char* kRadio = "/ext/update/radio.rps";
    static constexpr const char* kFirmware = "/ext/update/m4.rps";
    static constexpr const char* kLarge = "/ext/update/large.rps";      // more than 64 packets
    static constexpr const char* kEmpty = "/ext/update/empty.rps";
    static constexpr const char* kControl = "/ext/update/control.rps";  // every byte needs a prefix
    Bytes radio, firmware, large, control;
};
sim::SdCard* image_card(Images* images = nullptr);
// Writes a file on `card` (a board run of its own).
void put_file(sim::SdCard* card, const std::string& path, const Bytes& data);

struct Progress {
    SlUpdaterProgressPhase phase;
    uint8_t percent;
    sim::Nanos time;
};

struct Attempt {
    bool result = false;
    std::vector<std::string> lines;  // "I Leader sent: U", ... (tag SlUpdater; the first attempt's
                                     // begin with "I Starting", the last one's end with "I Stopped")
    std::string log;                 // the whole log of the attempt
    std::vector<Progress> progress;
    sim::Nanos start = 0, end = 0;  // simulated time of sl_updater_run
    bool port_held_after = true;    // USART2 still acquired after the attempt
    size_t heap_leaked = 0;         // heap bytes not returned once the dialog was freed
    bool returned = false;          // the board run ended normally
};

struct AttemptSpec {
    std::string path = Images::kRadio;
    bool stack = true;
    uint8_t install_timeout = 30;
    uint8_t throttle = 0;
    std::function<void()> before;  // host code run on the worker thread before the attempt (scripts faults)
};

struct RunOptions {
    Hog* hog = nullptr;
    // Replaces the attempts: runs on the worker thread instead (contract tests, the fuzzer); only the
    // log's tail is kept then.
    std::function<void()> worker;
};

// Boots a board with `card`, the storage service and the serial driver, allocates a dialog on a worker
// thread "UpdateWorker" and runs each spec in turn with it (a second attempt after a failure reuses the
// dialog), then frees it. `console` gets the board's console text when the run does not return.
std::vector<Attempt> run_attempts(sim::SdCard* card, const std::vector<AttemptSpec>& specs, RunOptions options = {},
                                  std::string* console = nullptr);
inline Attempt run_attempt(sim::SdCard* card, const AttemptSpec& spec = {}, RunOptions options = {}) {
    return run_attempts(card, {spec}, std::move(options)).front();
}

}  // namespace sl_test
