// A small peripheral for tests of the bus, interrupt lines, DMA reach and pins - and the example of
// how a model is written (see README.md).
//
// Registers (offsets):
//   0x00 CR     EN (0), IE (1): interrupt on DONE, START (2): starts an operation (reads 0),
//               DMAEN (3): the operation moves DMALEN bytes by DMA, DIR (4): 0 to memory, 1 from memory
//   0x04 SR     DONE (0): operation complete (the interrupt request while IE), BUSY (1), DMAERR (2)
//   0x08 ICR    write 1 to clear DONE, DMAERR
//   0x0C DR     data frames: each write is one frame of the access's width (1, 2 or 4 bytes)
//   0x10 DELAY  duration of an operation in microseconds
//   0x14 DMAADDR, 0x18 DMALEN: the DMA's bus address and byte count
//   0x1C PIN    OUT (0): level driven on the output pin; IN (1): level of the input pin (read-only)
// DELAY, DMAADDR and DMALEN are written only while EN = 0 (the chip's rule for configuration
// registers of many peripherals): a write while enabled is ignored and recorded.
#pragma once

#include <memory>
#include <vector>

#include "bus.h"
#include "pins.h"

namespace sim {

class TestPeripheral : public RegisterBlock {
public:
    static constexpr uint32_t CR = 0x00, SR = 0x04, ICR = 0x08, DR = 0x0C, DELAY = 0x10, DMAADDR = 0x14, DMALEN = 0x18,
                              PIN = 0x1C, SIZE = 0x400;
    static constexpr uint32_t CR_EN = 1u << 0, CR_IE = 1u << 1, CR_START = 1u << 2, CR_DMAEN = 1u << 3,
                              CR_DIR = 1u << 4;
    static constexpr uint32_t SR_DONE = 1u << 0, SR_BUSY = 1u << 1, SR_DMAERR = 1u << 2;
    static constexpr uint32_t PIN_OUT = 1u << 0, PIN_IN = 1u << 1;

    struct Frame {
        unsigned width;
        uint32_t value;
    };

    // `irq`: the interrupt line it raises; pins are optional.
    explicit TestPeripheral(int irq, Pin* out = nullptr, Pin* in = nullptr);
    ~TestPeripheral() override;

    const std::vector<Frame>& frames() const { return frames_; }
    // Bytes an operation writes to memory (DIR 0), and what it read from memory (DIR 1).
    void set_source(std::vector<uint8_t> bytes) { source_ = std::move(bytes); }
    const std::vector<uint8_t>& received() const { return received_; }
    uint32_t operations() const { return operations_; }

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    void complete();
    void update_interrupt();

    int irq_;
    Pin* in_;
    std::unique_ptr<PinDriver> out_;
    uint32_t cr_ = 0, sr_ = 0, delay_us_ = 10, dma_address_ = 0, dma_length_ = 0, pin_ = 0;
    std::vector<Frame> frames_;
    std::vector<uint8_t> source_;
    std::vector<uint8_t> received_;
    uint32_t operations_ = 0;
    EventId pending_ = 0;
};

}  // namespace sim
