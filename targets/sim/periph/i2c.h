// I2C controller model (the STM32 I2C v2 as master) with the devices on its bus.
//
// Time: the SCL period follows TIMINGR and the kernel clock RCC selects (PCLK1/SYSCLK 160 MHz, HSI16,
// MSIK 4 MHz): low = (SCLL + 1)(PRESC + 1) kernel clocks, high = (SCLH + 1)(PRESC + 1), each plus the
// clock synchronisation (3 kernel clocks and the 50 ns analog filter) and the high phase plus the
// line's rise time (config). A byte takes 9 SCL periods (8 bits and the acknowledge); START, repeated
// START and STOP take their set-up and hold phases. With the board's 0x10F02A89 at 160 MHz the period
// is 2.5 us: 400 kHz.
//
// Behaviour (RM0456): CR2 programs a chunk of NBYTES (at most 255) with START, RD_WRN, RELOAD and
// AUTOEND. Transmit data is double-buffered (TXDR and the shift register): TXIS asks for the next byte
// while the current one shifts; a receive byte waits in RXDR (RXNE) and a second one in the shift
// register. When the firmware has not served a flag the controller stretches SCL (holds it low) until
// it does. A chunk ends with TCR (RELOAD: write the next NBYTES), TC (software end: START for a repeated
// start or STOP) or an automatic STOP (AUTOEND: STOPF). A NACK of the address or of a data byte sets
// NACKF and ends with an automatic STOP (STOPF), whatever AUTOEND says. PE = 0 is the software reset:
// the transfer stops, the lines are released, the flags return to their reset values.
//
// Devices plug in by 7-bit address (I2cDevice). Scripted faults (I2cFaults): address NACKs, a NACK of
// data byte N, a device stretching SCL after byte N, a device holding SDA low (no START can be made:
// the controller reports the bus busy). Every addressed segment goes to the transaction log, and SCL /
// SDA to the board's trace (scope "i2c1", signals "I2C1_SCL" and "I2C1_SDA").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bus.h"
#include "trace.h"

namespace sim {

class Rcc;

// A device on the bus, seen from the device's side of the wire.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A START or repeated START with this device's address; false: the device does not acknowledge.
    virtual bool start(bool read) {
        (void)read;
        return true;
    }
    // A byte the master writes; false: the device does not acknowledge it.
    virtual bool write(uint8_t byte) = 0;
    // The next byte the master reads.
    virtual uint8_t read() = 0;
    // A STOP (or the master's reset) ends the transaction.
    virtual void stop() {}
};

// A register-file device, for tests and simple peers: the first byte written sets the register
// pointer, the following ones are written from there on; reads continue from the pointer.
class I2cRegisterDevice : public I2cDevice {
public:
    explicit I2cRegisterDevice(size_t size = 256) : regs(size, 0) {}
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    std::vector<uint8_t> regs;
    uint32_t pointer = 0;

private:
    bool pointer_set_ = false;
};

struct I2cFaults {
    unsigned nack_address = 0;  // the next N address phases (whatever the address) are not acknowledged
    uint64_t nack_byte = 0;     // data byte N written by the master (1-based, counted over the boot) is NACKed
    uint64_t stretch_byte = 0;  // after data byte N (either direction) the device holds SCL low...
    Nanos stretch = 0;          // ...this long
    bool sda_held_low = false;  // a device holds SDA low: use hold_sda() to change it during a run
};

// One addressed segment of the bus: (repeated) START, address, data, and how it ended.
struct I2cTransfer {
    enum class End : uint8_t { Open, Stop, Restart, Reset };
    Nanos start = 0;
    Nanos end = 0;
    uint8_t address = 0;  // 7-bit
    bool read = false;
    bool address_acked = false;
    bool data_nacked = false;   // the device NACKed the last byte written
    std::vector<uint8_t> data;  // bytes that crossed the bus (a NACKed one included)
    End ended = End::Open;
};

class I2c : public RegisterBlock {
public:
    struct Config {
        Nanos rise_time = 100;  // SCL rise time of the bus (pull-up and capacitance)
    };

    // `number`: 1 for I2C1 (names, the trace scope and the kernel clock selection in RCC_CCIPR1).
    I2c(int number, int irq_event, int irq_error, const Rcc& rcc);
    void reset();

    // Devices stay attached across boots (as on the board); faults and the log start again at each.
    void attach(uint8_t address7, I2cDevice* device);
    void detach(uint8_t address7);
    Config& config() { return config_; }
    I2cFaults& faults() { return faults_; }
    // A device holds SDA low (true) or lets it go.
    void hold_sda(bool low);

    const std::vector<I2cTransfer>& log() const { return log_; }
    // The SCL period at the current TIMINGR and kernel clock.
    Nanos scl_period() const;
    uint64_t kernel_clock_hz() const;
    // Time SCL was held low because the firmware had not served a flag.
    Nanos stretched() const { return stretched_; }
    uint64_t bytes() const { return data_bytes_; }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    enum class Phase : uint8_t {
        Idle,         // bus free (or busy with nobody's transfer)
        StartWait,    // START requested, the bus is not free
        Starting,     // (repeated) START condition on the wire
        Address,      // address byte shifting
        Data,         // data bytes
        WaitTcr,      // reload: SCL low until NBYTES is written
        WaitTc,       // software end: SCL low until START or STOP
        Stopping,     // STOP condition on the wire
    };
    struct Timing {
        Nanos low, high, sdadel;
    };
    Timing timing() const;

    void request_start(bool repeated);
    void address_done();
    void next_data();
    void start_byte();
    void byte_done(uint8_t byte, bool ack);
    void rx_to_rxdr(uint8_t byte);
    void chunk_end();
    void begin_stop();
    void software_reset();
    void close(I2cTransfer::End how);
    void update_irq();
    uint32_t isr() const;

    // Trace: the waveform of a byte (8 bits and the acknowledge) starting at `t`, the conditions.
    void ensure_traced();
    void wave(Trace::Signal s, Nanos t, int level);
    void trace_byte(Nanos t, uint8_t byte, bool ack);
    void trace_release(Nanos t);

    int number_;
    int irq_event_, irq_error_;
    const Rcc& rcc_;
    Config config_;
    I2cFaults faults_;
    std::map<uint8_t, I2cDevice*> devices_;
    std::vector<I2cTransfer> log_;

    uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, timingr_ = 0, timeoutr_ = 0;
    uint32_t flags_ = 0;  // NACKF, STOPF, TC, TCR, BERR, ARLO, OVR, ADDR
    Phase phase_ = Phase::Idle;
    bool master_ = false;  // this controller holds the bus (BUSY)
    bool read_ = false;
    uint8_t address_ = 0;
    I2cDevice* device_ = nullptr;
    uint32_t left_ = 0;  // bytes of the chunk not yet through the shift register
    bool txdr_full_ = false, shifting_ = false;
    uint8_t txdr_ = 0, shift_ = 0;
    bool rxne_ = false, rx_waiting_ = false;
    uint8_t rxdr_ = 0, rx_hold_ = 0;
    Nanos wait_since_ = 0;  // SCL held low for the firmware since
    bool waiting_ = false;
    Nanos stretched_ = 0;
    uint64_t data_bytes_ = 0, written_bytes_ = 0;
    EventId pending_ = 0;

    bool traced_ = false;
    Trace::Signal scl_ = 0, sda_ = 0;
};

}  // namespace sim
