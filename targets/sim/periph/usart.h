// U(S)ART model of the STM32U5 (USART1..3, UART4, UART5, USART6), on the board's side of a UART link
// (targets/sim/devices/uart_link.h) whose far end is a device model, a pseudo-terminal or a test.
//
// What it does, from the registers (hardware notes, "USART"):
// - Rate: kernel clock (RCC CCIPR selection: PCLK or SYSCLK 160 MHz, HSI16, LSE) / PRESC / USARTDIV,
//   16x or 8x oversampling (OVER8, with BRR's low nibble halved); a frame is ten bit times at that
//   rate (8N1). At BRR 174 from 160 MHz: 919,540 bit/s, 10.875 us per frame.
// - Transmit: TDR into an 8-deep FIFO (FIFOEN; one byte otherwise), shifted out back to back while UE and
//   TE are set; enabling the transmitter first sends an idle frame (one frame time of high line). TC when
//   the last frame has left the line, TXFNF, TXFE, TXFT.
// - Receive: a receiver sampling the line at the port's rate like the chip's (three samples per bit), so
//   a far end at a rate further off than the receiver tolerates gives framing and noise errors and wrong
//   bytes. RX FIFO of 8 (RXFNE, RXFF, RXFT); the ninth frame arriving unserved is an overrun (ORE, the
//   byte lost; OVRDIS drops it silently). FE and NE belong to the byte at the head of the FIFO and are
//   raised when it gets there. IDLE after one idle frame time, BUSY while a frame is on the line.
// - Automatic baud-rate detection (ABREN, ABRMOD: start bit, falling edge, 0x7F frame, 0x55 frame): the
//   next frame is measured, BRR is written by the hardware and ABRF raised (with ABRE when the frame is
//   not the one the mode expects or the rate is out of range); a detected frame is received as data.
//   ABRRQ asks for another measurement.
// - Configuration the chip takes only while UE = 0 (BRR, PRESC, OVER8, M, PCE, PS, FIFOEN, STOP, RTSE,
//   CTSE, OVRDIS, ...; ABRMOD while ABREN is set) is ignored while the port is enabled: a violation,
//   counted in stats().ignored_writes. Clearing UE stops the frame on the line where it is (the far end
//   sees the line go idle mid-frame), flushes both FIFOs and returns the status flags to their reset values.
// - Interrupt line (level) from the enabled flags; DMA requests (DMAT: TX FIFO not full, DMAR: RX FIFO
//   not empty) for a DMA model: dma_request().
//
// Only 8N1 travels on the link: another frame format (7 or 9 data bits, parity, other stop bits) is a
// violation when the port is enabled, and the frames still go out as 8N1.
//
// Records: traffic() (each byte either way: direction, time, rate, line errors, lost), stats(), and,
// with trace_wire(true), both lines as trace signals "<NAME>_TX" / "<NAME>_RX" (scope "uart") that
// sigrok-cli's uart decoder reads from the VCD.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "access/regs/field.h"
#include "access/regs/usart.h"
#include "bus.h"
#include "device_timer.h"
#include "trace.h"
#include "uart_link.h"

namespace sim {

class Rcc;

// One byte of a port's traffic.
struct UsartTraffic {
    enum Direction : uint8_t { Tx, Rx };
    Direction direction = Tx;
    uint8_t value = 0;
    uint8_t errors = 0;     // received: UartError bits of its frame
    bool lost = false;      // received but dropped: RX FIFO full (overrun) or the detection frame failed
    uint32_t bit_rate = 0;  // sent: the port's rate; received: the sender's rate
    Nanos time = 0;         // sent: its frame's start; received: when the receiver had it
};

struct UsartStats {
    uint64_t frames_sent = 0;
    uint64_t bytes_received = 0;  // into the RX FIFO
    uint64_t overruns = 0;
    uint64_t framing_errors = 0;
    uint64_t noise_errors = 0;
    uint64_t frames_cut = 0;       // sent frames stopped mid-way by clearing UE
    uint64_t ignored_writes = 0;   // configuration written while enabled
    uint64_t detections = 0;       // automatic baud-rate measurements finished (ABRF)
    uint64_t detection_errors = 0; // ... of them with ABRE
};

class Usart : public RegisterBlock, public UartEnd {
public:
    // How an instance is wired in the chip.
    struct Wiring {
        const char* name;
        int irq;
        uint32_t enable_offset;  // RCC ENR register and bit
        uint32_t enable_mask;
        uint32_t reset_offset;  // RCC RSTR register (same bit)
        uint32_t clock_select_offset;  // RCC CCIPR register and field
        regs::Field clock_select;
        uint8_t tx_dma_request;
        uint8_t rx_dma_request;
    };

    Usart(const Wiring& wiring, const Rcc& rcc);
    ~Usart() override;
    const Wiring& wiring() const { return wiring_; }

    // A system or RCC reset: registers to their reset values, FIFOs empty, the line idle. The link's far
    // end stays attached.
    void reset();
    // The RCC's reset of the peripheral while the board runs: a frame on the line is cut first.
    void peripheral_reset();

    // The link whose Board side this port is; far ends attach to UartSide::Device.
    UartLink& link() { return link_; }
    // Bit rate the registers give now (0 without a valid divider).
    uint32_t bit_rate() const;
    bool enabled() const { return (cr1_ & regs::usart::CR1_UE) != 0; }
    size_t tx_fifo_level() const { return tx_fifo_.size(); }
    size_t rx_fifo_level() const { return rx_fifo_.size(); }

    const std::vector<UsartTraffic>& traffic() const { return traffic_; }
    // At most this many bytes are kept per boot (default 1 Mi); the rest are counted in traffic_dropped().
    void set_traffic_limit(size_t bytes) { traffic_limit_ = bytes; }
    size_t traffic_dropped() const { return traffic_dropped_; }
    const UsartStats& stats() const { return stats_; }
    // Records both lines in the board's trace (kept across boots until switched off).
    void trace_wire(bool on) { trace_wire_ = on; }

    enum class DmaRequest : uint8_t { Tx, Rx };
    // A request line to the DMA: raised while the port wants a transfer.
    bool dma_request(DmaRequest which) const;
    // Runs whenever a request line may have changed (the DMA model serves it then).
    void set_dma_listener(std::function<void()> listener) { dma_listener_ = std::move(listener); }

    void uart_frame_begins(const UartFrame& frame) override;
    void uart_frame_cut(const UartFrame& frame) override;

protected:
    uint32_t read_register(uint32_t offset) override;
    void write_register(uint32_t offset, uint32_t value, uint32_t mask) override;

private:
    struct RxEntry {
        uint8_t value;
        uint8_t errors;  // UartError bits
    };

    uint32_t kernel_clock() const;
    size_t fifo_depth() const;
    bool transmitter_on() const;
    bool receiver_on() const;
    uint32_t isr() const;
    void write_cr(uint32_t& reg, const char* name, uint32_t locked, uint32_t value, uint32_t mask);
    void write_locked(uint32_t& reg, const char* name, uint32_t value, uint32_t mask);
    void changed(uint32_t cr1_before);
    void disable();
    void check_format();
    void start_idle_frame();
    void try_transmit();
    void transmitted();
    void write_tdr(uint8_t value);
    void received(const UartByte& byte);
    uint8_t read_rdr();
    void latch_head_errors();
    void detect(const UartFrame& frame);
    void detected(uint8_t value, uint32_t rate, bool matched, uint32_t sender_rate);
    void idle_detected();
    void record(const UsartTraffic& entry);
    void trace_frame(Trace::Signal& signal, bool& declared, const char* suffix, const UartFrame& frame);
    void update();

    Wiring wiring_;
    const Rcc& rcc_;
    UartLink link_;
    uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0, presc_ = 0, autocr_ = 0;
    uint32_t flags_ = 0;  // sticky ISR flags: PE FE NE ORE IDLE TC ABRE ABRF
    std::deque<uint8_t> tx_fifo_;
    std::deque<RxEntry> rx_fifo_;
    uint8_t rdr_ = 0;
    DeviceTimer tx_timer_;  // pending while a frame (or the idle frame) is on the line
    UartReceiver receiver_;
    DeviceTimer idle_timer_;
    DeviceTimer detect_timer_;
    bool detecting_ = false;  // a baud-rate measurement waits for the next frame
    bool idle_frame_pending_ = false;  // the transmitter was switched off and on during a frame
    bool format_reported_ = false;
    Nanos rx_busy_until_ = 0;
    std::vector<UsartTraffic> traffic_;
    size_t traffic_limit_ = 1u << 20;
    size_t traffic_dropped_ = 0;
    UsartStats stats_;
    bool trace_wire_ = false;
    bool tx_traced_ = false, rx_traced_ = false;
    Trace::Signal tx_signal_ = 0, rx_signal_ = 0;
    std::function<void()> dma_listener_;
    bool irq_level_ = false;
};

}  // namespace sim
