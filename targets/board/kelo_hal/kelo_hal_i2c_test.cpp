// The I2C driver over the I2C1 model: register helpers, chunks with reload inside one START..STOP,
// repeated starts, NACKs and time-outs that leave the bus usable, and the misuse the driver stops on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/reg.h"
#include "access/regs/i2c.h"
#include "chip.h"
#include "kelo/core/kernel.h"
#include "kelo_hal_i2c.h"
#include "kelo_test.h"

namespace {

using End = sim::I2cTransfer::End;

// Driver calls take this shifted address, while the model's attach and log use the 7-bit one, so a
// 0x40 given to the driver shows up as 0x20 in the log.
constexpr uint8_t kCharger = 0xD6;  // 8-bit form of 0x6B
const KeloHalI2cBusHandle* const kHandle = &kelo_hal_i2c_handle_1;

sim::I2c& model() { return sim::chip().i2c1; }

// Runs `body` with the bus set up and acquired by the body's task.
sim::TaskRun run_on_bus(std::function<int32_t()> body) {
    // Kept in static storage so that the captureless task lambda below can reach it. Each call
    // replaces the body of the call before.
    static std::function<int32_t()> current;
    current = std::move(body);
    // The order matters: set-up, then acquire, then the body, then release. A body must therefore
    // neither acquire nor release the bus itself.
    return kelo_test::run([] {
        kelo_hal_i2c_init_early();
        kelo_hal_i2c_acquire(kHandle);
        const int32_t result = current();
        kelo_hal_i2c_release(kHandle);
        return result;
    });
}

// Reads the controller's own flag rather than driver state, so it shows what a transfer really
// left on the bus.
bool bus_busy() { return reg_read32(kelo_hal_i2c_bus_1.i2c + regs::i2c::ISR) & regs::i2c::ISR_BUSY; }

struct Fixture : ::testing::Test {
    void SetUp() override {
        model().attach(0x6B, &device);
        // Register i holds (7i + 1) mod 256. As 7 is odd, no value repeats within 256 registers,
        // so a read from the wrong register is noticed; register 0x10 holds 0x71.
        for (size_t i = 0; i < device.regs.size(); ++i) device.regs[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // The model was handed the address of a fixture member, so it has to let go of it before the
    // fixture is destroyed.
    void TearDown() override { model().detach(0x6B); }
    sim::I2cRegisterDevice device;
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Starts 0x5A, 0x5B, 0x58, 0x59. The first byte doubles as the device's register pointer, so a
    // written pattern lands from register 0x5A on.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i ^ 0x5A);
    return v;
}

}  // namespace

using I2cBus = Fixture;

TEST_F(I2cBus, AnAddressNackFailsAndTheNextTransactionSucceeds) {
    static bool first, second, absent, after_absent;
    static uint8_t reg;
    const auto run = run_on_bus([] {
        // One refused address phase: the first write below meets it, and the identical second
        // write must go through without any recovery by the caller.
        model().faults().nack_address = 1;
        first = kelo_hal_i2c_write_reg_16(kHandle, kCharger, 0x06, 0x0123, 50);
        second = kelo_hal_i2c_write_reg_16(kHandle, kCharger, 0x06, 0x0123, 50);
        absent = kelo_hal_i2c_write_reg_8(kHandle, 0x40, 0x00, 0x11, 50);  // nobody at 0x20
        // Register 7 received the low byte of the 16-bit write to register 6, so the value read
        // back must be 0x23, even though the transfer just before it failed.
        after_absent = kelo_hal_i2c_read_reg_8(kHandle, kCharger, 0x07, &reg, 50);
        EXPECT_FALSE(bus_busy());
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_FALSE(absent);
    EXPECT_TRUE(after_absent);
    EXPECT_EQ(reg, 0x23);
    EXPECT_EQ(device.regs[6], 0x01);  // big-endian: high byte first
    EXPECT_EQ(device.regs[7], 0x23);

    const auto& log = model().log();
    // Four driver calls give five entries: the refused write, the good write, the absent address,
    // and two for the register read.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_FALSE(log[0].address_acked);
    EXPECT_TRUE(log[0].data.empty());
    EXPECT_EQ(log[0].ended, End::Stop);  // the controller's own STOP after the NACK
    EXPECT_TRUE(log[1].address_acked);
    EXPECT_EQ(log[1].data, (std::vector<uint8_t>{0x06, 0x01, 0x23}));
    EXPECT_EQ(log[2].address, 0x20);
    EXPECT_FALSE(log[2].address_acked);
    // read_reg_8: a complete write, then a complete read, each with its STOP.
    EXPECT_EQ(log[3].data, std::vector<uint8_t>{0x07});
    EXPECT_FALSE(log[3].read);
    EXPECT_EQ(log[3].ended, End::Stop);
    EXPECT_TRUE(log[4].read);
    EXPECT_EQ(log[4].data, std::vector<uint8_t>{0x23});
    EXPECT_EQ(log[4].ended, End::Stop);
}

TEST_F(I2cBus, LongTransfersGoInChunksWithReloadInsideOneStartAndStop) {
    struct Case {
        size_t size;
        bool read;
    };
    // A single NBYTES load covers at most 255 bytes. So 255 needs no reload, 256 leaves a last
    // chunk of one byte, 510 is exactly two full chunks, and 300 splits into 255 + 45.
    for (const Case c : {Case{255, false}, Case{256, false}, Case{510, false}, Case{300, true}, Case{510, true}}) {
        static Case current;
        static bool ok;
        static sim::Nanos took;
        static std::vector<uint8_t> bytes;
        current = c;
        bytes = c.read ? std::vector<uint8_t>(c.size) : pattern(c.size);
        // Called again by hand because a write case overwrites registers, while the read cases
        // expect the fixture's pattern in all of them.
        SetUp();
        const auto run = run_on_bus([] {
            const sim::Nanos t0 = sim::now();
            // The register pointer first, then the transfer from register 0 on.
            const uint8_t zero = 0;
            EXPECT_TRUE(kelo_hal_i2c_tx(kHandle, kCharger, &zero, 1, 100));
            ok = current.read ? kelo_hal_i2c_rx(kHandle, kCharger, bytes.data(), bytes.size(), 100)
                              : kelo_hal_i2c_tx(kHandle, kCharger, bytes.data(), bytes.size(), 100);
            took = sim::now() - t0;
            return 0;
        });
        const std::string what = std::to_string(c.size) + (c.read ? " read" : " written");
        ASSERT_TRUE(run.returned) << what << run.run.reason << run.run.console;
        EXPECT_TRUE(sim::bus::violations().empty()) << what << sim::bus::violations_text();
        EXPECT_TRUE(ok) << what;
        const auto& log = model().log();
        // The other entry is the one-byte write of the register pointer. A chunk boundary that
        // made its own START would add a third.
        ASSERT_EQ(log.size(), 2u) << what;  // one START .. STOP for the whole transfer
        EXPECT_EQ(log[1].ended, End::Stop) << what;
        ASSERT_EQ(log[1].data.size(), c.size) << what;
        if (c.read) {
            // The device's pointer wraps too: in the 300-byte read, byte 256 comes from register 0
            // again and must be 1.
            for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>((i % 256) * 7 + 1)) << what << " at " << i;
        } else {
            // The first byte is the device's register pointer, which wraps at 256 registers.
            EXPECT_EQ(log[1].data, bytes) << what;
            // One byte sets the pointer and size - 1 bytes are stored, so the last goes to pointer
            // + size - 2. With 255 bytes: 0x5A is 90, 90 + 253 = 343, and 343 mod 256 is register
            // 87.
            EXPECT_EQ(device.regs[(bytes[0] + c.size - 2) % 256], bytes.back()) << what;
        }
        // Every byte and both addresses took their 9 SCL periods (2.5 us at 400 kHz).
        EXPECT_GE(took, (c.size + 3) * 9 * 2500) << what;
        // The 3 counts two address bytes and the pointer byte. For 255 bytes that is 258 * 22.5 us
        // = 5805 us, and the whole run may add less than 100 us to it, reloads included.
        EXPECT_LT(took, (c.size + 3) * 9 * 2500 + 100 * sim::kMicro) << what;
    }
}

TEST_F(I2cBus, AwaitRestartThenRestartReadsWithoutAStopAndPauseResumesTheSameTransfer) {
    static bool wrote, read, paused, resumed;
    static uint8_t got[3];
    const auto run = run_on_bus([] {
        const uint8_t reg = 0x10;
        // Ending without a STOP keeps the bus owned by this controller, which the next call relies
        // on when it begins with a restart.
        wrote = kelo_hal_i2c_tx_ext(kHandle, kCharger, false, &reg, 1, KeloHalI2cBeginStart, KeloHalI2cEndAwaitRestart, 50);
        EXPECT_TRUE(bus_busy());  // held for the repeated START
        // Reads on from the pointer just written: registers 0x10 to 0x12, which hold 0x71, 0x78
        // and 0x7F.
        read = kelo_hal_i2c_rx_ext(kHandle, kCharger, false, got, 3, KeloHalI2cBeginRestart, KeloHalI2cEndStop, 50);
        const uint8_t first[] = {0x20, 0xA1};
        const uint8_t rest[] = {0xA2, 0xA3};
        // The first byte is the register pointer, so 0xA1 goes to register 0x20. The pause sends
        // no STOP, and the resumed bytes continue at 0x21 and 0x22.
        paused = kelo_hal_i2c_tx_ext(kHandle, kCharger, false, first, 2, KeloHalI2cBeginStart, KeloHalI2cEndPause, 50);
        resumed = kelo_hal_i2c_tx_ext(kHandle, kCharger, false, rest, 2, KeloHalI2cBeginResume, KeloHalI2cEndStop, 50);
        EXPECT_FALSE(bus_busy());
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    EXPECT_TRUE(wrote && read && paused && resumed);
    EXPECT_EQ(got[0], device.regs[0x10]);
    EXPECT_EQ(got[2], device.regs[0x12]);
    const auto& log = model().log();
    // Four driver calls but three transfers, because the paused and the resumed call share one
    // START and one STOP.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].ended, End::Restart);
    EXPECT_TRUE(log[1].read);
    EXPECT_EQ(log[1].ended, End::Stop);
    EXPECT_EQ(log[2].data, (std::vector<uint8_t>{0x20, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(device.regs[0x22], 0xA3);
}

// A device that stretches SCL past the transfer's time limit, a NACK of a data byte and SDA held low:
// each transfer fails, and the bus is idle and works for the next one.
TEST_F(I2cBus, FailuresMidTransferLeaveTheBusIdleForTheNextTransaction) {
    struct Case {
        const char* what;
        // Runs inside the task once the bus is acquired, so that the fault is armed just before
        // the transfer it has to hit. A plain function pointer means it cannot capture anything.
        void (*script)();
        End ended;
    };
    const Case cases[] = {
        {"deadline passes while the device stretches", [] {
             model().faults().stretch_byte = 2;
             // Four times the 50 ms the transfer is given, so the driver's own time limit must end
             // the wait, not the device.
             model().faults().stretch = 200 * sim::kMilli;
         }, End::Reset},
        {"the device NACKs byte 3", [] { model().faults().nack_byte = 3; }, End::Stop},
        {"SDA held low", [] { model().hold_sda(true); }, End::Open},
    };
    for (const Case& c : cases) {
        static const Case* current;
        static bool failed_ok, busy_after, next_ok;
        static sim::Nanos failed_at;
        current = &c;
        const auto run = run_on_bus([] {
            current->script();
            const std::vector<uint8_t> data = pattern(6);
            const sim::Nanos t0 = sim::now();
            failed_ok = kelo_hal_i2c_tx(kHandle, kCharger, data.data(), data.size(), 50);
            failed_at = sim::now() - t0;
            // The line has to be let go before the busy flag is sampled and the next write starts.
            // The other two cases never set this flag and skip the step.
            if (model().faults().sda_held_low) model().hold_sda(false);
            busy_after = bus_busy();
            next_ok = kelo_hal_i2c_write_reg_8(kHandle, kCharger, 0x30, 0x77, 50);
            return 0;
        });
        ASSERT_TRUE(run.returned) << c.what << run.run.reason << run.run.console;
        EXPECT_TRUE(sim::bus::violations().empty()) << c.what << sim::bus::violations_text();
        EXPECT_FALSE(failed_ok) << c.what;
        // The 50 ms limit plus 2 ms for noticing it and cleaning up.
        EXPECT_LE(failed_at, 52 * sim::kMilli) << c.what;
        EXPECT_FALSE(busy_after) << c.what;
        EXPECT_TRUE(next_ok) << c.what;
        EXPECT_EQ(device.regs[0x30], 0x77) << c.what;
        const auto& log = model().log();
        ASSERT_FALSE(log.empty()) << c.what;
        // Open serves here as the mark of the case in which the failed transfer leaves no log
        // entry at all.
        if (c.ended != End::Open) {
            ASSERT_EQ(log.size(), 2u) << c.what;
            EXPECT_EQ(log[0].ended, c.ended) << c.what;
        } else {
            EXPECT_EQ(log.size(), 1u) << c.what;  // no START could be made
        }
        // Registers are not refilled between cases, so 0x77 may remain from an earlier one; the
        // log entry proves that this run's write went out.
        EXPECT_EQ(log.back().data, (std::vector<uint8_t>{0x30, 0x77})) << c.what;
    }
}

// The controller holds SCL low while the firmware has not written the next byte, and the byte still
// goes out whole.
TEST_F(I2cBus, TheControllerStretchesTheClockUntilTheFirmwareServesIt) {
    static uint32_t isr_before;
    const auto run = run_on_bus([] {
        using namespace regs::i2c;
        const uint32_t base = kelo_hal_i2c_bus_1.i2c;
        // Programmed by hand, past the driver, so that the test decides when each byte is
        // supplied. AUTOEND makes the controller send the STOP itself after the second byte.
        reg_write32(base + CR2, CR2_SADD(kCharger) | CR2_NBYTES(2) | CR2_AUTOEND | CR2_START);
        while (!(reg_read32(base + ISR) & ISR_TXIS)) {
        }
        reg_write32(base + TXDR, 0x40);
        while (!(reg_read32(base + ISR) & ISR_TXIS)) {
        }
        // A byte lasts about 22.5 us at 400 kHz, so most of the 500 us is spent with SCL held low;
        // the check for 400 us below leaves room for the first byte.
        kelo_delay_us(500);  // the first byte is long out; SCL waits
        isr_before = reg_read32(base + ISR);
        reg_write32(base + TXDR, 0x99);
        while (!(reg_read32(base + ISR) & ISR_STOPF)) {
        }
        // No driver call handles this transfer, so the test has to clear the STOP flag before the
        // bus is released.
        reg_write32(base + ICR, ICR_STOPCF);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    // Sampled during the wait: the transaction was still open and had not been given up.
    EXPECT_TRUE(isr_before & regs::i2c::ISR_BUSY);
    EXPECT_GE(model().stretched(), 400 * sim::kMicro);
    EXPECT_EQ(device.regs[0x40], 0x99);
}

// The bodies run without the run_on_bus wrapper, because two of them depend on the bus not having
// been acquired.
TEST(I2cMisuse, StopsTheSystem) {
    struct Case {
        const char* what;
        int32_t (*body)();
    };
    const Case cases[] = {
        {"transfer without the bus", [] {
             kelo_hal_i2c_init_early();
             uint8_t b = 0;
             return static_cast<int32_t>(kelo_hal_i2c_tx(kHandle, kCharger, &b, 1, 50));
         }},
        {"zero timeout", [] {
             kelo_hal_i2c_init_early();
             kelo_hal_i2c_acquire(kHandle);
             uint8_t b = 0;
             return static_cast<int32_t>(kelo_hal_i2c_tx(kHandle, kCharger, &b, 1, 0));
         }},
        {"timeout beyond the cycle counter's reach", [] {
             kelo_hal_i2c_init_early();
             kelo_hal_i2c_acquire(kHandle);
             uint8_t b = 0;
             // 30000 ms must be refused on entry, whereas the 50 and 100 ms used by the other
             // tests are accepted.
             return static_cast<int32_t>(kelo_hal_i2c_tx(kHandle, kCharger, &b, 1, 30000));
         }},
        {"release of a handle that is not current", [] {
             kelo_hal_i2c_init_early();
             kelo_hal_i2c_release(kHandle);
             return 0;
         }},
    };
    for (const Case& c : cases) {
        const auto run = kelo_test::run(c.body);
        // A failed check ends the run, so the body must not get as far as its return statement.
        EXPECT_FALSE(run.returned) << c.what;
        EXPECT_NE(run.run.console.find("kelo_check failed"), std::string::npos) << c.what << run.run.console;
    }
}
