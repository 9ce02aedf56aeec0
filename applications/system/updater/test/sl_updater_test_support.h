// Test support for the SiWx917 bootloader dialog: the board's side of the co-processor's wiring for the
// dialog's tests, benchmark and fuzzer, and runs of the dialog on the virtual board.
//
// Usart2Board stands in for the serial driver (kelo_hal_serial_*) and the co-processor reset
// (kelo_hal_power_reset_917) until their drivers and the USART model are in the board layer: it
// implements those calls, for USART2 only, over a UART link, with the USART's rules that the dialog
// meets: the rate from BRR at 160 MHz (16x oversampling), an 8-deep transmit FIFO (a full FIFO makes
// the caller wait frame by frame), a rate change that first lets the transmitter drain (as the driver
// must: the chip takes BRR only with the port disabled), automatic baud-rate detection on a 0x55 frame
// (the frame's bit rate measured, the frame also received as data; false when another frame came or
// none within the time limit), an RX FIFO whose overflow loses bytes, and a receive interrupt. The
// reset plays the board's pin sequence into the bootloader model and waits as the driver does.
//
// Bursts: on the chip the interrupt comes once per byte only while the processor has nothing else to
// do. `irq_latency` takes the receive interrupt that long after the first byte of a burst, so that the
// dialog gets several bytes per chunk, as it does on a busy processor; the RX FIFO then needs room for
// a burst (`rx_fifo_depth`).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kelo_hal_serial.h"
#include "sd_card.h"
#include "siwx917_bootloader.h"
#include "sl_updater.h"
#include "uart_link.h"

namespace sl_test {

using Bytes = std::vector<uint8_t>;

struct Usart2Config {
    sim::Nanos irq_latency = 0;
    size_t rx_fifo_depth = 8;
};

struct RateChange {
    sim::Nanos time;
    uint32_t rate;        // actual rate after the change
    bool detected;        // set by the baud-rate detection
};

class Usart2Board : public sim::UartEnd {
public:
    // `co_processor` (may be null) gets the reset lines.
    Usart2Board(sim::UartLink& link, sim::Si917Bootloader* co_processor, Usart2Config config = {});
    ~Usart2Board() override;
    // Inside each run, before the dialog: installs the interrupt and forgets the last boot's events.
    void attach();

    void uart_frame_begins(const sim::UartFrame& frame) override;

    Usart2Config& config() { return config_; }
    bool in_use() const { return in_use_; }
    bool initialised() const { return initialised_; }
    uint32_t bit_rate() const { return transmitter_.bit_rate(); }
    // What each receive interrupt handed over.
    const std::vector<std::string>& bursts() const { return bursts_; }
    // `to_dfu` of every co-processor reset, in order.
    const std::vector<bool>& resets() const { return resets_; }
    const std::vector<RateChange>& rate_changes() const { return rate_changes_; }
    uint64_t overruns() const { return overruns_; }
    uint64_t acquisitions() const { return acquisitions_; }
    // Contract breaches a driver would not accept (a rate change with frames still on the line, a port
    // used while not acquired or not initialised...).
    const std::vector<std::string>& violations() const { return violations_; }

    // ---- the driver calls, for the C functions ----
    KeloHalSerialHandle* acquire(KeloHalSerialId id);
    void release(KeloHalSerialHandle* handle);
    void init(KeloHalSerialHandle* handle, uint32_t baud_rate);
    void deinit();
    void set_baud_rate(KeloHalSerialHandle* handle, uint32_t baud_rate);
    bool auto_baud(KeloHalSerialHandle* handle, uint32_t timeout_ms);
    size_t tx(KeloHalSerialHandle* handle, const uint8_t* data, size_t size);
    void set_callback(KeloHalSerialHandle* handle, KeloHalSerialRxCallback callback, void* context);
    void rx_start(KeloHalSerialHandle* handle);
    void rx_stop(KeloHalSerialHandle* handle);
    bool rx_available(KeloHalSerialHandle* handle);
    uint8_t rx(KeloHalSerialHandle* handle);
    void reset_917(bool to_dfu);

private:
    void check(KeloHalSerialHandle* handle, bool must_be_initialised);
    void on_byte(const sim::UartByte& byte);
    void raise();
    static void irq_handler();
    void violation(std::string text) { violations_.push_back(std::move(text)); }

    sim::UartLink& link_;
    sim::Si917Bootloader* co_processor_;
    Usart2Config config_;
    sim::UartTransmitter transmitter_;
    sim::UartReceiver receiver_;
    sim::DeviceTimer irq_timer_;
    KeloHalSerialHandle handle_{KeloHalSerialIdUsart2, false};
    bool in_use_ = false;
    bool initialised_ = false;
    bool rx_running_ = false;
    KeloHalSerialRxCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::vector<uint8_t> rx_fifo_;
    std::string burst_;
    enum class Detection { Off, Armed, Done, Failed } detection_ = Detection::Off;

    std::vector<std::string> bursts_;
    std::vector<bool> resets_;
    std::vector<RateChange> rate_changes_;
    std::vector<std::string> violations_;
    uint64_t overruns_ = 0;
    uint64_t acquisitions_ = 0;
};

// The actual rate of a nominal one: 160 MHz / BRR, BRR rounded (16x oversampling).
uint32_t actual_rate(uint32_t nominal);

// A card with the test images on it, made once per process (the firmware's make-partitions path).
struct Images {
    static constexpr const char* kRadio = "/ext/update/radio.rps";
    static constexpr const char* kFirmware = "/ext/update/m4.rps";
    static constexpr const char* kLarge = "/ext/update/large.rps";   // more than 64 packets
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
    std::vector<std::string> lines;  // "I Starting", ... (tag SlUpdater)
    std::string log;                 // the whole log
    std::vector<Progress> progress;
    sim::Nanos start = 0, end = 0;   // simulated time of sl_updater_run
    size_t heap_leaked = 0;          // heap bytes not returned after the dialog was freed
    bool returned = false;           // the board run ended normally
};

struct AttemptSpec {
    std::string path = Images::kRadio;
    bool stack = true;
    uint8_t install_timeout = 30;
    uint8_t throttle = 0;
    std::function<void()> before;  // host code run on the worker thread before the attempt (scripts faults)
};

// Boots a board with `card` and the storage service, allocates a dialog on a worker thread and runs
// each spec in turn with it (a second attempt after a failure reuses the dialog), then frees it.
std::vector<Attempt> run_attempts(sim::SdCard* card, Usart2Board& board, sim::Si917Bootloader* model,
                                  const std::vector<AttemptSpec>& specs);
inline Attempt run_attempt(sim::SdCard* card, Usart2Board& board, sim::Si917Bootloader* model,
                           const AttemptSpec& spec = {}) {
    return run_attempts(card, board, model, {spec}).front();
}

}  // namespace sl_test
