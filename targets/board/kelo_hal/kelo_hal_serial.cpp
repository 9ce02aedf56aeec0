// Port operations over the USART registers (kelo_hal_serial.h).
#include "kelo_hal_serial.h"

#include "access/memory_map.h"
#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/usart.h"
#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/thread.h"
#include "kelo_hal_cortex.h"

using namespace regs;

extern "C" {

// Drives six USART ports at register level: clocks, frame format, baud rate, polled sending and
// interrupt reception. Init registers a port in g_serial, port_of finds it there for the later
// calls, and deinit takes it out again. Settings the chip accepts only on a disabled port go
// through reconfigure, which builds on drain, suspend and resume. Received data goes from
// serial_irq to the user's callback, which fetches the bytes with the rx functions.
const KeloHalSerialResources kelo_hal_serial_resources[KeloHalSerialIdMax] = {
    {USART1_BASE, 7, KeloHalInterruptIdUsart1, 25, 24},
    {USART2_BASE, 7, KeloHalInterruptIdUsart2, 27, 26},
    {USART3_BASE, 7, KeloHalInterruptIdUsart3, 29, 28},
    {UART4_BASE, 8, KeloHalInterruptIdUart4, 31, 30},
    {UART5_BASE, 8, KeloHalInterruptIdUart5, 33, 32},
    {USART6_BASE, 7, KeloHalInterruptIdUsart6, 122, 121},
};

// An entry's index is its PRESC value, and the steps rise, which the search for the smallest
// fitting one relies on.
const uint16_t USART_PRESCALER_TAB[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

}  // extern "C"

namespace {

// Divider and readback are both worked out from this value, so it must match the clock init
// selects; another clock would scale the line rates by the same ratio.
constexpr uint32_t kSystemClockHz = 160000000;  // the ports' kernel clock (SYSCLK)
constexpr uint32_t kMinBaudRate = 10;
constexpr uint32_t kMaxBaudRate = 20000000;
// 160 MHz / 10 MHz gives a divider of 16, the smallest that 16x oversampling can use. With 8x the
// divider counts twice the clock, so 20 MHz again gives 16, the upper limit.
constexpr uint32_t kOver8Above = 10000000;  // 8x oversampling above this rate
// Enable/disable acknowledgements and FIFO flushes take a few kernel clock cycles.
constexpr uint32_t kAcknowledgeTimeoutUs = 1000;

// The RCC bits of each port: bus clock enable and kernel clock selection.
struct Clocking {
    uint32_t enr;
    uint32_t enable;
    uint32_t ccipr;
    Field select;
};
constexpr Clocking kClocking[KeloHalSerialIdMax] = {
    {rcc::APB2ENR, rcc::APB2ENR_USART1EN, rcc::CCIPR1, rcc::CCIPR1_USART1SEL},
    {rcc::APB1ENR1, rcc::APB1ENR1_USART2EN, rcc::CCIPR1, rcc::CCIPR1_USART2SEL},
    {rcc::APB1ENR1, rcc::APB1ENR1_USART3EN, rcc::CCIPR1, rcc::CCIPR1_USART3SEL},
    {rcc::APB1ENR1, rcc::APB1ENR1_UART4EN, rcc::CCIPR1, rcc::CCIPR1_UART4SEL},
    {rcc::APB1ENR1, rcc::APB1ENR1_UART5EN, rcc::CCIPR1, rcc::CCIPR1_UART5SEL},
    {rcc::APB1ENR1, rcc::APB1ENR1_USART6EN, rcc::CCIPR2, rcc::CCIPR2_USART6SEL},
};

// A non-null entry means the port is initialised.
MEMORY_MAP_RESET_DATA KeloHalSerial* g_serial[KeloHalSerialIdMax];

// The port of a handle, which must be initialised.
KeloHalSerial* port_of(const KeloHalSerialHandle* handle) {
    if (handle == nullptr) kelo_crash("Serial: handle is NULL");
    KeloHalSerial* serial = handle->id < KeloHalSerialIdMax ? g_serial[handle->id] : nullptr;
    if (serial == nullptr) kelo_crash("Serial: handle is not initialized");
    return serial;
}

uint32_t reg(const KeloHalSerial* serial, uint32_t offset) { return serial->periph_ptr + offset; }
uint32_t read(const KeloHalSerial* serial, uint32_t offset) { return reg_read32(reg(serial, offset)); }

void wait_register(const KeloHalSerial* serial, uint32_t offset, uint32_t mask, uint32_t expected, uint32_t timeout_us) {
    kelo_check(kelo_hal_cortex_wait_register(reg(serial, offset), mask, expected, timeout_us));
}

// A time limit in milliseconds of any length, on the cortex timer (which holds about 26 s): waited in
// pieces.
class Deadline {
public:
    // The first piece starts in the constructor. 45000 ms is waited as 20000, 20000 and 5000.
    explicit Deadline(uint32_t timeout_ms) : left_ms_(timeout_ms) { next(); }
    bool expired() {
        // A new piece starts when a poll notices the end of the last one, so infrequent polling
        // makes the total longer, not shorter.
        while (kelo_hal_cortex_timer_is_expired(timer_)) {
            if (left_ms_ == 0) return true;
            next();
        }
        return false;
    }

private:
    static constexpr uint32_t kPieceMs = 20000;
    void next() {
        const uint32_t piece = left_ms_ < kPieceMs ? left_ms_ : kPieceMs;
        left_ms_ -= piece;
        timer_ = kelo_hal_cortex_timer_get(piece * 1000);
    }
    uint32_t left_ms_;
    KeloHalCortexTimer timer_{};
};

// The time 9 frames (FIFO and shift register) take at the port's rate, twice, plus a millisecond.
uint32_t drain_timeout_us(KeloHalSerial* serial) {
    // The rate is read back from the registers, so the limit fits the rate in force before a
    // change. At 9599 baud it is 180000000 / 9599 + 1000 = 19751 us. Doubling also covers longer
    // frames: nine of 12 bits take 108 of the 180 bit times allowed.
    const uint32_t rate = kelo_hal_serial_get_baud_rate(serial->handle);
    if (rate == 0) return kAcknowledgeTimeoutUs;
    return static_cast<uint32_t>(2ull * 9 * 10 * 1000000 / rate) + 1000;
}

// A direction that is switched off gives no acknowledgement, so waiting for both flags regardless
// would time out. With neither enabled the mask is 0 and there is nothing to wait for.
uint32_t enable_acks(const KeloHalSerial* serial) {
    const uint32_t cr1 = read(serial, usart::CR1);
    return ((cr1 & usart::CR1_TE) ? usart::ISR_TEACK : 0) | ((cr1 & usart::CR1_RE) ? usart::ISR_REACK : 0);
}

// Does not drain: bytes still being sent are cut off unless the caller drained first, as
// reconfigure and deinit do. Both acknowledge flags must fall before the configuration may be
// touched.
void suspend(KeloHalSerial* serial) {
    reg_clear32(reg(serial, usart::CR1), usart::CR1_UE);
    wait_register(serial, usart::ISR, usart::ISR_TEACK | usart::ISR_REACK, 0, kAcknowledgeTimeoutUs);
}

void resume(KeloHalSerial* serial) {
    reg_set32(reg(serial, usart::CR1), usart::CR1_UE);
    const uint32_t acks = enable_acks(serial);
    wait_register(serial, usart::ISR, acks, acks, kAcknowledgeTimeoutUs);
}

// What the transmitter holds leaves the line first: disabling the port would cut it off.
void drain(KeloHalSerial* serial) {
    const uint32_t cr1 = read(serial, usart::CR1);
    if ((cr1 & usart::CR1_UE) == 0 || (cr1 & usart::CR1_TE) == 0) return;
    wait_register(serial, usart::ISR, usart::ISR_TC, usart::ISR_TC, drain_timeout_us(serial));
}

// Configuration the chip takes only from a disabled port: drain, disable, change, enable again.
template <typename Change>
void reconfigure(KeloHalSerial* serial, Change change) {
    // Sampled once at the start, so a disabled port is changed in place and stays disabled. That
    // lets init apply several settings in a row and enable the port once at the end.
    const bool running = (read(serial, usart::CR1) & usart::CR1_UE) != 0;
    if (running) {
        drain(serial);
        suspend(serial);
    }
    change();
    if (running) resume(serial);
}

// Works from one reading of ISR, so the reported events and the cleared flags belong to the same
// moment. RXFNE is not cleared here: it falls when the callback has read the FIFO empty, and until
// then the interrupt comes again. A byte with a framing error gives Data | FrameError, 1 | 4 = 5.
void serial_irq(void* context) {
    auto* handle = static_cast<KeloHalSerialHandle*>(context);
    KeloHalSerial* serial = port_of(handle);
    const uint32_t isr = read(serial, usart::ISR);
    uint32_t events = (isr & usart::ISR_RXFNE) ? KeloHalSerialRxEventData : 0;
    struct Error {
        uint32_t flag;
        uint32_t clear;
        KeloHalSerialRxEvent event;
    };
    constexpr Error kErrors[] = {
        {usart::ISR_FE, usart::ICR_FECF, KeloHalSerialRxEventFrameError},
        {usart::ISR_NE, usart::ICR_NECF, KeloHalSerialRxEventNoiseError},
        {usart::ISR_PE, usart::ICR_PECF, KeloHalSerialRxEventParityError},
        {usart::ISR_ORE, usart::ICR_ORECF, KeloHalSerialRxEventOverrunError},
    };
    for (const Error& e : kErrors) {
        if ((isr & e.flag) == 0) continue;
        // ICR clears the flags written as 1 and leaves the others, so a different error that
        // arrives after the reading of ISR is kept for the next interrupt.
        reg_write32(reg(serial, usart::ICR), e.clear);
        events |= e.event;
    }
    if (serial->rx_callback != nullptr)
        serial->rx_callback(handle, static_cast<KeloHalSerialRxEvent>(events), serial->callback_context);
}

void rx_stop(KeloHalSerial* serial) {
    // The sources are masked and the handler removed in one critical section, so the port's
    // interrupt cannot come in between.
    const __KeloCriticalInfo info = __kelo_critical_enter();
    reg_clear32(reg(serial, usart::CR1), usart::CR1_RXFNEIE);
    reg_clear32(reg(serial, usart::CR3), usart::CR3_EIE);
    // Users stop reception themselves and deinit stops it again; this test keeps the handler from
    // being removed twice.
    if (serial->rx_running) {
        kelo_hal_interrupt_set_isr(kelo_hal_serial_resources[serial->handle->id].irq, nullptr, nullptr);
        serial->rx_running = false;
    }
    __kelo_critical_exit(info);
}

}  // namespace

extern "C" {

void kelo_hal_serial_init(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    if (handle == nullptr) kelo_crash("Serial: handle is NULL");
    if (handle->id >= KeloHalSerialIdMax) kelo_crash("Invalid serial id");
    kelo_check(g_serial[handle->id] == nullptr);
    const KeloHalSerialResources& resources = kelo_hal_serial_resources[handle->id];
    auto* serial = static_cast<KeloHalSerial*>(kelo_malloc(sizeof(KeloHalSerial)));
    serial->handle = handle;
    serial->periph_ptr = resources.periph;
    const Clocking& clocking = kClocking[handle->id];
    // Both clock steps come before the first access to the port's own registers, which need the
    // bus clock.
    reg_modify32(rcc::BASE + clocking.ccipr, clocking.select.mask(), clocking.select(usart::KERNEL_CLOCK_SYSCLK));
    reg_set32(rcc::BASE + clocking.enr, clocking.enable);
    // Registered before the setters run, because they look the port up through port_of and would
    // crash on a null entry.
    g_serial[handle->id] = serial;

    kelo_hal_serial_set_transfer_direction(handle, KeloHalSerialDirectionTxRx);
    kelo_hal_serial_set_config(handle, KeloHalSerialConfigDataBits8, KeloHalSerialConfigParityNone,
                               KeloHalSerialConfigStopBits_1);
    kelo_hal_serial_set_baud_rate(handle, baud_rate);
    kelo_hal_serial_set_hw_flow_control(handle, KeloHalSerialHwFlowControlNone);

    reg_modify32(reg(serial, usart::CR3), usart::CR3_TXFTCFG.mask() | usart::CR3_RXFTCFG.mask(),
                 usart::CR3_TXFTCFG(usart::FIFO_THRESHOLD_1_8) | usart::CR3_RXFTCFG(usart::FIFO_THRESHOLD_1_8));
    reg_set32(reg(serial, usart::CR1), usart::CR1_FIFOEN);
    resume(serial);
    kelo_hal_serial_clear(handle, KeloHalSerialDirectionTxRx);
}

void kelo_hal_serial_deinit(KeloHalSerialHandle* handle) {
    if (handle == nullptr) kelo_crash("Serial: handle is NULL");
    // A holder may release a port it never initialised, so an empty entry is no error here; a null
    // handle still crashes.
    if (handle->id >= KeloHalSerialIdMax || g_serial[handle->id] == nullptr) return;
    KeloHalSerial* serial = g_serial[handle->id];
    // A handler left installed would run on a freed port.
    rx_stop(serial);
    // This and the register writes below need the bus clock and the g_serial entry, since drain
    // reads the rate through port_of. That is why clock, entry and memory go last.
    drain(serial);
    suspend(serial);
    kelo_hal_serial_set_transfer_direction(handle, KeloHalSerialDirectionNone);
    const Clocking& clocking = kClocking[handle->id];
    reg_clear32(rcc::BASE + clocking.enr, clocking.enable);
    g_serial[handle->id] = nullptr;
    kelo_free(serial);
}

// The word length counts the parity bit: DataBits8 with even parity carries seven data bits and
// the parity bit. Arguments are translated before the port is touched, so an invalid one crashes
// with the configuration unchanged.
void kelo_hal_serial_set_config(KeloHalSerialHandle* handle, KeloHalSerialConfigDataBits data_bits,
                                KeloHalSerialConfigParity parity, KeloHalSerialConfigStopBits stop_bits) {
    KeloHalSerial* serial = port_of(handle);
    uint32_t word = 0;
    switch (data_bits) {
        case KeloHalSerialConfigDataBits7: word = usart::CR1_M1; break;
        case KeloHalSerialConfigDataBits8: word = 0; break;
        case KeloHalSerialConfigDataBits9: word = usart::CR1_M0; break;
        default: kelo_crash("Serial: Invalid data bits");
    }
    uint32_t parity_bits = 0;
    switch (parity) {
        case KeloHalSerialConfigParityNone: parity_bits = 0; break;
        case KeloHalSerialConfigParityEven: parity_bits = usart::CR1_PCE | usart::CR1_PEIE; break;
        case KeloHalSerialConfigParityOdd: parity_bits = usart::CR1_PCE | usart::CR1_PS | usart::CR1_PEIE; break;
        default: kelo_crash("Serial: Invalid parity");
    }
    uint32_t stop = 0;
    switch (stop_bits) {
        case KeloHalSerialConfigStopBits_0_5: stop = usart::CR2_STOP_0_5; break;
        case KeloHalSerialConfigStopBits_1: stop = usart::CR2_STOP_1; break;
        case KeloHalSerialConfigStopBits_1_5: stop = usart::CR2_STOP_1_5; break;
        case KeloHalSerialConfigStopBits_2: stop = usart::CR2_STOP_2; break;
        default: kelo_crash("Serial: Invalid stop bits");
    }
    reconfigure(serial, [&] {
        reg_modify32(reg(serial, usart::CR1),
                     usart::CR1_M0 | usart::CR1_M1 | usart::CR1_PCE | usart::CR1_PS | usart::CR1_PEIE,
                     word | parity_bits);
        reg_modify32(reg(serial, usart::CR2), usart::CR2_STOP.mask(), usart::CR2_STOP(stop));
    });
}

void kelo_hal_serial_set_transfer_direction(KeloHalSerialHandle* handle, KeloHalSerialDirection direction) {
    KeloHalSerial* serial = port_of(handle);
    uint32_t enables = 0;
    switch (direction) {
        case KeloHalSerialDirectionNone: enables = 0; break;
        case KeloHalSerialDirectionTx: enables = usart::CR1_TE; break;
        case KeloHalSerialDirectionRx: enables = usart::CR1_RE; break;
        case KeloHalSerialDirectionTxRx: enables = usart::CR1_TE | usart::CR1_RE; break;
        default: kelo_crash("Serial: Invalid transfer direction");
    }
    // TE and RE share CR1 with the interrupt enables; a change made by an interrupt between the
    // read and the write would be lost without the critical section. The port is not drained here,
    // so wait for sent bytes before turning the transmitter off.
    const __KeloCriticalInfo info = __kelo_critical_enter();
    reg_modify32(reg(serial, usart::CR1), usart::CR1_TE | usart::CR1_RE, enables);
    __kelo_critical_exit(info);
}

void kelo_hal_serial_set_hw_flow_control(KeloHalSerialHandle* handle, KeloHalSerialHwFlowControl mode) {
    KeloHalSerial* serial = port_of(handle);
    uint32_t enables = 0;
    switch (mode) {
        case KeloHalSerialHwFlowControlNone: enables = 0; break;
        case KeloHalSerialHwFlowControlRts: enables = usart::CR3_RTSE; break;
        case KeloHalSerialHwFlowControlCts: enables = usart::CR3_CTSE; break;
        case KeloHalSerialHwFlowControlRtsCts: enables = usart::CR3_RTSE | usart::CR3_CTSE; break;
        default: kelo_check(false);
    }
    if (handle->id != KeloHalSerialIdUsart1) return;  // the only port with RTS and CTS pins
    reconfigure(serial, [&] {
        reg_modify32(reg(serial, usart::CR3), usart::CR3_RTSE | usart::CR3_CTSE, enables);
    });
}

bool kelo_hal_serial_is_baud_rate_supported(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= kMinBaudRate && baud_rate <= kMaxBaudRate;
}

void kelo_hal_serial_set_baud_rate(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    kelo_check(kelo_hal_serial_is_baud_rate_supported(handle, baud_rate));
    KeloHalSerial* serial = port_of(handle);
    const bool over8 = baud_rate > kOver8Above;
    // q counts the whole 16-bit ranges in the undivided divider. For 1200 baud 160000000 / 1200 =
    // 133333 and q = 2; the first prescaler above 2 is 4, and 40000000 / 1200 gives 33333. A
    // prescaler equal to q would not do, since 133333 / 2 is still above 65535. 8x oversampling
    // doubles the divider, hence the shift by 15.
    const uint32_t q = (kSystemClockHz / baud_rate) >> (over8 ? 15 : 16);
    // The smallest table prescaler above q keeps the divider within 16 bits.
    uint32_t index = 0;
    while (index < 11 && USART_PRESCALER_TAB[index] <= q) ++index;
    const uint32_t clock = kSystemClockHz / USART_PRESCALER_TAB[index];
    uint32_t brr;
    if (over8) {
        // Adding half the rate rounds to nearest. For 12000000 baud div is 27 = 0x1B; BRR takes
        // the low four bits halved, so brr = 0x10 | 5 = 0x15 and the lowest bit of div is dropped.
        const uint32_t div = (2 * clock + baud_rate / 2) / baud_rate;
        brr = (div & 0xFFF0) | ((div & 0xF) >> 1);
    } else {
        brr = (clock + baud_rate / 2) / baud_rate;
    }
    reconfigure(serial, [&] {
        reg_modify32(reg(serial, usart::CR1), usart::CR1_OVER8, over8 ? usart::CR1_OVER8 : 0);
        reg_write32(reg(serial, usart::PRESC), usart::PRESC_PRESCALER(index));
        reg_write32(reg(serial, usart::BRR), brr);
    });
}

// Works back from the registers, so the result is the rate in force and not the one asked for:
// 115200 is set as divider 1389 and reads as 160000000 / 1389 = 115190. A divider of 0 yields 0
// instead of a division by zero.
uint32_t kelo_hal_serial_get_baud_rate(KeloHalSerialHandle* handle) {
    KeloHalSerial* serial = port_of(handle);
    const uint32_t index = usart::PRESC_PRESCALER.get(read(serial, usart::PRESC));
    const uint32_t clock = kSystemClockHz / USART_PRESCALER_TAB[index < 12 ? index : 11];
    const uint32_t brr = usart::BRR_BRR.get(read(serial, usart::BRR));
    if ((read(serial, usart::CR1) & usart::CR1_OVER8) != 0) {
        // Undoes the halved low bits: 0x15 becomes 0x10 | 10 = 26, so 12000000 baud reads back as
        // 320000000 / 26 = 12307692.
        const uint32_t div = (brr & 0xFFF0) | ((brr & 0x7) << 1);
        return div == 0 ? 0 : 2 * clock / div;
    }
    return brr == 0 ? 0 : clock / brr;
}

uint32_t kelo_hal_serial_auto_baundrate_mode(KeloHalSerialAutoBaudRateMode mode) {
    kelo_check(mode <= KeloHalSerialAutoBaudRateMode0x55Frame);
    return usart::CR2_ABRMOD(mode);
}

bool kelo_hal_serial_set_auto_baud_rate(KeloHalSerialHandle* handle, KeloHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    KeloHalSerial* serial = port_of(handle);
    const uint32_t mode_bits = kelo_hal_serial_auto_baundrate_mode(mode);
    const uint32_t cr1 = read(serial, usart::CR1), presc = read(serial, usart::PRESC), brr = read(serial, usart::BRR);
    Deadline deadline(timeout_ms);
    // The mode is taken only while detection is off; switching it on arms a new measurement.
    reg_clear32(reg(serial, usart::CR2), usart::CR2_ABREN);
    reg_modify32(reg(serial, usart::CR2), usart::CR2_ABRMOD.mask(), mode_bits);
    reg_set32(reg(serial, usart::CR2), usart::CR2_ABREN);
    while ((read(serial, usart::ISR) & usart::ISR_ABRF) == 0) {
        if (deadline.expired()) {
            // No frame came: a later one must not change the rate mid-transfer.
            reg_clear32(reg(serial, usart::CR2), usart::CR2_ABREN);
            reconfigure(serial, [&] {
                // Of the saved CR1 just OVER8 goes back; other bits, such as interrupt enables,
                // may have changed during the wait.
                reg_modify32(reg(serial, usart::CR1), usart::CR1_OVER8, cr1 & usart::CR1_OVER8);
                reg_write32(reg(serial, usart::PRESC), presc);
                reg_write32(reg(serial, usart::BRR), brr);
            });
            return false;
        }
        kelo_thread_yield();
    }
    // ABRF ends the wait for good and bad measurements alike; ABRE tells them apart.
    return (read(serial, usart::ISR) & usart::ISR_ABRE) == 0;
}

// The limit covers the whole transfer, not a single byte, and is looked at when the FIFO is full:
// with 0 ms the bytes that fit at once still go out and are counted. The wait spins without
// yielding, which log text written with interrupts masked depends on.
size_t kelo_hal_serial_tx(KeloHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    KeloHalSerial* serial = port_of(handle);
    kelo_check(buffer != nullptr && size > 0);
    const bool limited = timeout_ms != KELO_HAL_SERIAL_TX_NO_LIMIT;
    Deadline deadline(limited ? timeout_ms : 0);
    for (size_t written = 0; written < size; ++written) {
        while ((read(serial, usart::ISR) & usart::ISR_TXFNF) == 0) {
            if (limited && deadline.expired()) return written;
        }
        reg_write8(reg(serial, usart::TDR), buffer[written]);
    }
    return size;
}

void kelo_hal_serial_wait_tx_complete(KeloHalSerialHandle* handle) { drain(port_of(handle)); }

void kelo_hal_serial_set_callback(KeloHalSerialHandle* handle, KeloHalSerialTxCallback tx_callback,
                                  KeloHalSerialRxCallback rx_callback, void* context) {
    KeloHalSerial* serial = port_of(handle);
    // The interrupt uses callback and context as a pair, so they change together; otherwise a new
    // callback could run with the old context.
    const __KeloCriticalInfo info = __kelo_critical_enter();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    __kelo_critical_exit(info);
}

void kelo_hal_serial_async_rx_start(KeloHalSerialHandle* handle, bool report_errors) {
    KeloHalSerial* serial = port_of(handle);
    const __KeloCriticalInfo info = __kelo_critical_enter();
    // A repeated start keeps the installed handler. It can add error reporting but not remove it,
    // since EIE is cleared by stopping.
    if (!serial->rx_running) {
        kelo_hal_interrupt_set_isr(kelo_hal_serial_resources[handle->id].irq, serial_irq, handle);
        serial->rx_running = true;
    }
    reg_set32(reg(serial, usart::CR1), usart::CR1_RXFNEIE);
    if (report_errors) reg_set32(reg(serial, usart::CR3), usart::CR3_EIE);
    __kelo_critical_exit(info);
}

void kelo_hal_serial_async_rx_stop(KeloHalSerialHandle* handle) { rx_stop(port_of(handle)); }

bool kelo_hal_serial_rx_available(KeloHalSerialHandle* handle) {
    return (read(port_of(handle), usart::ISR) & usart::ISR_RXFNE) != 0;
}

// Does not test for data, so ask kelo_hal_serial_rx_available first. A ninth data bit is dropped.
uint8_t kelo_hal_serial_rx(KeloHalSerialHandle* handle) {
    return static_cast<uint8_t>(reg_read8(reg(port_of(handle), usart::RDR)));
}

void kelo_hal_serial_clear(KeloHalSerialHandle* handle, KeloHalSerialDirection direction) {
    KeloHalSerial* serial = port_of(handle);
    kelo_check(direction <= KeloHalSerialDirectionTxRx);
    // The direction values double as bit flags: TxRx is 3 = 1 | 2 and takes both branches, None
    // takes neither.
    if (direction & KeloHalSerialDirectionTx) {
        reg_write32(reg(serial, usart::RQR), usart::RQR_TXFRQ);
        wait_register(serial, usart::ISR, usart::ISR_TXFE, usart::ISR_TXFE, kAcknowledgeTimeoutUs);
    }
    if (direction & KeloHalSerialDirectionRx) {
        reg_write32(reg(serial, usart::RQR), usart::RQR_RXFRQ);
        wait_register(serial, usart::ISR, usart::ISR_RXFNE, 0, kAcknowledgeTimeoutUs);
    }
}

void kelo_hal_serial_suspend(KeloHalSerialHandle* handle) { suspend(port_of(handle)); }

void kelo_hal_serial_resume(KeloHalSerialHandle* handle) { resume(port_of(handle)); }

bool kelo_hal_serial_is_enabled(KeloHalSerialHandle* handle) {
    return (read(port_of(handle), usart::CR1) & usart::CR1_UE) != 0;
}

}  // extern "C"
