#include "kelo_hal_i2c.h"

#include "access/bus_pins.h"
#include "access/reg.h"
#include "access/regs/i2c.h"
#include "access/regs/rcc.h"
#include "kelo/core/check.h"
#include "kelo/core/log.h"
#include "kelo_hal_bus_mutex.h"
#include "kelo_hal_cortex.h"

#define TAG "KeloHalI2c"

using namespace regs;

namespace {

constexpr size_t kChunkMax = 255;
// A STOP the controller sends by itself after a NACK takes about one SCL period; this bounds the wait
// for it even when the transfer's own time has run out.
constexpr uint32_t kStopTimeoutUs = 1000;
// The cycle counter's reach at 160 MHz: 26.8 s.
constexpr uint32_t kTimeoutMaxMs = 26000;

KeloMutex* g_bus_1_mutex;

void bus_1_event(KeloHalI2cBus* bus, KeloHalI2cBusEvent event) {
    static_assert(KeloHalI2cBusEventInit == 0 && KeloHalI2cBusEventUnlock == 3, "the bus mutex's events");
    if (event == KeloHalI2cBusEventInit) bus->current_handle = nullptr;
    if (kelo_hal_bus_mutex_event(&g_bus_1_mutex, event)) return;
    if (event == KeloHalI2cBusEventActivate) {
        reg_set32(rcc::BASE + rcc::APB1ENR1, rcc::APB1ENR1_I2C1EN);
        reg_modify32(rcc::BASE + rcc::CCIPR1, rcc::CCIPR1_I2C1SEL.mask(), rcc::CCIPR1_I2C1SEL(0));  // PCLK1
    } else {
        reg_clear32(rcc::BASE + rcc::APB1ENR1, rcc::APB1ENR1_I2C1EN);
    }
}

void handle_1_event(const KeloHalI2cBusHandle* handle, KeloHalI2cBusHandleEvent event) {
    const uint32_t base = handle->bus->i2c;
    if (event == KeloHalI2cBusHandleEventActivate) {
        bus_pins_i2c1(true);
        // I2C mode, no own addresses, automatic end, general call and clock-stretching-disable off,
        // analogue filter on and no digital filter: the reset values, written out.
        reg_clear32(base + i2c::CR1, i2c::CR1_PE);
        reg_write32(base + i2c::TIMINGR, KELO_HAL_I2C_TIMING);
        reg_write32(base + i2c::CR1, 0);
        reg_write32(base + i2c::OAR1, 0);
        reg_write32(base + i2c::OAR2, 0);
        reg_write32(base + i2c::CR2, i2c::CR2_AUTOEND);
        reg_set32(base + i2c::CR1, i2c::CR1_PE);
    } else {
        reg_clear32(base + i2c::CR1, i2c::CR1_PE);
        bus_pins_i2c1(false);
    }
}

// The transfer's time limit, on the cycle counter as every wait for the hardware (the kernel's tick
// would do on the chip, but a polling loop that reads only the controller lets the virtual board idle
// to the controller's next event and so notice the tick late).
struct Deadline {
    KeloHalCortexTimer timer;
    bool passed() const { return kelo_hal_cortex_timer_is_expired(timer); }
};

// Waits until one of `flags` is set in ISR; 0 when the deadline passed first.
uint32_t wait_isr(uint32_t base, uint32_t flags, const Deadline& deadline) {
    for (;;) {
        const uint32_t isr = reg_read32(base + i2c::ISR);
        if (isr & flags) return isr;
        if (deadline.passed()) return 0;
    }
}

// After a failed transfer the bus must be idle again. A NACK ends with the controller's own STOP:
// wait for it. Anything else (the time ran out mid-transfer, a STOP that never came) leaves the
// controller holding the bus: the software reset (PE low, then high again) stops the transfer,
// releases the lines and clears the flags.
void recover(uint32_t base) {
    const bool nacked = reg_read32(base + i2c::ISR) & i2c::ISR_NACKF;
    if (!nacked || !kelo_hal_cortex_wait_register(base + i2c::ISR, i2c::ISR_STOPF, i2c::ISR_STOPF, kStopTimeoutUs)) {
        reg_clear32(base + i2c::CR1, i2c::CR1_PE);
        kelo_check(kelo_hal_cortex_wait_register(base + i2c::CR1, i2c::CR1_PE, 0, kStopTimeoutUs));
        reg_set32(base + i2c::CR1, i2c::CR1_PE);
    }
    reg_write32(base + i2c::ICR, i2c::ICR_NACKCF | i2c::ICR_STOPCF);
}

bool transfer(const KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
              KeloHalI2cBegin begin, KeloHalI2cEnd end, bool read, uint32_t timeout) {
    kelo_check(handle != nullptr && handle->bus->current_handle == handle);
    kelo_check(data != nullptr || size == 0);
    kelo_check(begin <= KeloHalI2cBeginResume && end <= KeloHalI2cEndPause);
    kelo_check(timeout <= kTimeoutMaxMs);
    const uint32_t base = handle->bus->i2c;
    const Deadline deadline{kelo_hal_cortex_timer_get(timeout * 1000)};

    uint32_t start = 0;
    if (begin != KeloHalI2cBeginResume) {
        start = i2c::CR2_START;
        // A ten-bit read after a write to the same device repeats only the header.
        if (begin == KeloHalI2cBeginRestart && ten_bit && read) start |= i2c::CR2_HEAD10R;
    }
    if (begin == KeloHalI2cBeginStart) {
        bool idle = false;
        while (!(idle = !(reg_read32(base + i2c::ISR) & i2c::ISR_BUSY)) && !deadline.passed()) {
        }
        if (!idle) return false;
    }

    const uint32_t sadd = ten_bit ? (address & 0x3FFu) : (address & 0xFEu);
    const uint32_t end_mode = end == KeloHalI2cEndStop ? i2c::CR2_AUTOEND : end == KeloHalI2cEndPause ? i2c::CR2_RELOAD : 0;
    const uint32_t ready = read ? i2c::ISR_RXNE : i2c::ISR_TXIS;
    size_t done = 0;
    bool ok = true;
    do {
        const size_t chunk = size - done < kChunkMax ? size - done : kChunkMax;
        const bool last = done + chunk == size;
        reg_write32(base + i2c::CR2, i2c::CR2_SADD(sadd) | (ten_bit ? i2c::CR2_ADD10 : 0) |
                                         i2c::CR2_NBYTES(static_cast<uint32_t>(chunk)) | start |
                                         (read ? i2c::CR2_RD_WRN : 0) | (last ? end_mode : i2c::CR2_RELOAD));
        start = 0;
        for (size_t i = 0; i < chunk && ok; ++i) {
            // A STOP without TC is the controller ending the transfer itself (a NACK).
            const uint32_t isr = wait_isr(base, ready | i2c::ISR_NACKF | i2c::ISR_STOPF, deadline);
            if (!(isr & ready) || (isr & i2c::ISR_NACKF)) {
                ok = false;
            } else if (read) {
                data[done + i] = static_cast<uint8_t>(reg_read32(base + i2c::RXDR));
            } else {
                reg_write32(base + i2c::TXDR, data[done + i]);
            }
        }
        if (!ok) break;
        done += chunk;
        // The end of the chunk: the count for the next one is written once TCR is set.
        const uint32_t until = !last || end == KeloHalI2cEndPause ? i2c::ISR_TCR
                               : end == KeloHalI2cEndStop        ? i2c::ISR_STOPF
                                                                 : i2c::ISR_TC;
        const uint32_t isr = wait_isr(base, until | i2c::ISR_NACKF, deadline);
        ok = (isr & until) && !(isr & i2c::ISR_NACKF);
    } while (ok && done < size);

    if (!ok) {
        recover(base);
        return false;
    }
    reg_write32(base + i2c::ICR, i2c::ICR_STOPCF);
    return true;
}

}  // namespace

extern "C" {

KeloHalI2cBus kelo_hal_i2c_bus_1 = {I2C1_BASE, nullptr, bus_1_event};
const KeloHalI2cBusHandle kelo_hal_i2c_handle_1 = {&kelo_hal_i2c_bus_1, handle_1_event};

void kelo_hal_i2c_init_early(void) { kelo_hal_i2c_bus_1.callback(&kelo_hal_i2c_bus_1, KeloHalI2cBusEventInit); }

void kelo_hal_i2c_deinit_early(void) { kelo_hal_i2c_bus_1.callback(&kelo_hal_i2c_bus_1, KeloHalI2cBusEventDeinit); }

void kelo_hal_i2c_init(void) { KELO_LOG_I(TAG, "Init OK"); }

void kelo_hal_i2c_acquire(const KeloHalI2cBusHandle* handle) {
    kelo_check(handle != nullptr);
    KeloHalI2cBus* bus = handle->bus;
    bus->callback(bus, KeloHalI2cBusEventLock);
    kelo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, KeloHalI2cBusEventActivate);
    handle->callback(handle, KeloHalI2cBusHandleEventActivate);
}

void kelo_hal_i2c_release(const KeloHalI2cBusHandle* handle) {
    kelo_check(handle != nullptr);
    KeloHalI2cBus* bus = handle->bus;
    kelo_check(bus->current_handle == handle);
    handle->callback(handle, KeloHalI2cBusHandleEventDeactivate);
    bus->callback(bus, KeloHalI2cBusEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, KeloHalI2cBusEventUnlock);
}

bool kelo_hal_i2c_tx_ext(const KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, KeloHalI2cBegin begin, KeloHalI2cEnd end, uint32_t timeout) {
    // Written bytes are only read: the shared transfer takes them without const.
    return transfer(handle, address, ten_bit, const_cast<uint8_t*>(data), size, begin, end, false, timeout);
}

bool kelo_hal_i2c_rx_ext(const KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, KeloHalI2cBegin begin, KeloHalI2cEnd end, uint32_t timeout) {
    return transfer(handle, address, ten_bit, data, size, begin, end, true, timeout);
}

bool kelo_hal_i2c_tx(const KeloHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout) {
    kelo_check(timeout > 0);
    return kelo_hal_i2c_tx_ext(handle, address, false, data, size, KeloHalI2cBeginStart, KeloHalI2cEndStop, timeout);
}

bool kelo_hal_i2c_rx(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout) {
    kelo_check(timeout > 0);
    return kelo_hal_i2c_rx_ext(handle, address, false, data, size, KeloHalI2cBeginStart, KeloHalI2cEndStop, timeout);
}

bool kelo_hal_i2c_trx(const KeloHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    return kelo_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           kelo_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

bool kelo_hal_i2c_read_reg_8(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout) {
    return kelo_hal_i2c_trx(handle, address, &reg, 1, data, 1, timeout);
}

bool kelo_hal_i2c_read_mem(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                           size_t length, uint32_t timeout) {
    return kelo_hal_i2c_trx(handle, address, &reg, 1, data, length, timeout);
}

bool kelo_hal_i2c_write_reg_8(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout) {
    const uint8_t bytes[2] = {reg, value};
    return kelo_hal_i2c_tx(handle, address, bytes, sizeof bytes, timeout);
}

bool kelo_hal_i2c_write_reg_16(const KeloHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t value,
                               uint32_t timeout) {
    const uint8_t bytes[3] = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    return kelo_hal_i2c_tx(handle, address, bytes, sizeof bytes, timeout);
}

}  // extern "C"
