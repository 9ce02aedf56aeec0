// The I2C and SPI traces of a run, written as VCD, decoded by sigrok-cli's i2c and spi decoders: the
// decoders find the bytes the models' logs hold, so the waveforms are what the logs say went over the
// wires (an independent check of the bit order, the acknowledges, the conditions and the SPI mode).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "chip.h"
#include "kelo_hal_i2c.h"
#include "kelo_hal_spi.h"
#include "kelo_test.h"
#include "pins.h"
#include "trace.h"

namespace {

struct TempFile {
    TempFile() {
        const int fd = mkstemp(path);
        if (fd >= 0) close(fd);
    }
    ~TempFile() { std::remove(path); }
    char path[32] = "/tmp/marlock-bus-XXXXXX";
};

// What sigrok's decoder reports, one annotation per line ("i2c-1: Address write: 6B" ...).
std::string decode(const std::string& vcd, const std::string& decoder, const std::string& annotations) {
    int status = -1;
    const std::string out = kelo_test::run_command("sigrok-cli -I vcd -i " + vcd + " -P " + decoder + " -A " + annotations + " 2>&1", &status);
    return status == 0 ? out : "sigrok-cli failed: " + out;
}

}  // namespace

TEST(BusTracePeer, SigrokDecodesTheI2cAndSpiBytesTheLogsHold) {
    sim::I2cRegisterDevice charger;
    for (size_t i = 0; i < charger.regs.size(); ++i) charger.regs[i] = static_cast<uint8_t>(i * 13 + 5);
    sim::chip().i2c1.attach(0x6B, &charger);
    const auto run = kelo_test::run([] {
        kelo_hal_i2c_init_early();
        kelo_hal_spi_config_init_early();
        kelo_hal_spi_config_init();
        const KeloHalI2cBusHandle* i2c = &kelo_hal_i2c_handle_1;
        kelo_hal_i2c_acquire(i2c);
        sim::chip().i2c1.faults().nack_address = 1;
        kelo_hal_i2c_write_reg_8(i2c, 0xD6, 0x0A, 0x5C, 50);  // NACKed address
        kelo_hal_i2c_write_reg_16(i2c, 0xD6, 0x06, 0x0123, 50);
        const uint8_t reg = 0x06;
        uint8_t back[2];
        kelo_hal_i2c_tx_ext(i2c, 0xD6, false, &reg, 1, KeloHalI2cBeginStart, KeloHalI2cEndAwaitRestart, 50);
        kelo_hal_i2c_rx_ext(i2c, 0xD6, false, back, 2, KeloHalI2cBeginRestart, KeloHalI2cEndStop, 50);
        std::vector<uint8_t> block(300);
        kelo_hal_i2c_rx(i2c, 0xD6, block.data(), block.size(), 100);
        kelo_hal_i2c_release(i2c);

        const KeloHalSpiBusHandle* spi = &kelo_hal_spi_bus_handle_back_display;
        kelo_hal_spi_acquire(spi);
        const uint8_t window[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};
        kelo_hal_spi_bus_tx(spi, window, sizeof window, 100);
        std::vector<uint8_t> pixels(40);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(0xF0 - i * 5);
        kelo_hal_spi_bus_tx(spi, pixels.data(), pixels.size(), 100);
        kelo_hal_spi_release(spi);
        return 0;
    });
    sim::chip().i2c1.detach(0x6B);
    ASSERT_TRUE(run.returned) << run.run.reason << run.run.console;
    ASSERT_EQ(sim::trace().dropped(), 0u);

    // What the logs hold, in the decoders' words.
    std::string i2c_expected, spi_expected;
    char line[64];
    bool restart = false;
    for (const sim::I2cTransfer& t : sim::chip().i2c1.log()) {
        i2c_expected += restart ? "i2c-1: Start repeat\n" : "i2c-1: Start\n";
        std::snprintf(line, sizeof line, "i2c-1: Address %s: %02X\n", t.read ? "read" : "write", t.address);
        i2c_expected += line;
        if (!t.address_acked) i2c_expected += "i2c-1: NACK\n";
        for (uint8_t b : t.data) {
            std::snprintf(line, sizeof line, "i2c-1: Data %s: %02X\n", t.read ? "read" : "write", b);
            i2c_expected += line;
        }
        if (t.read) i2c_expected += "i2c-1: NACK\n";  // the master's, after the last byte it reads
        restart = t.ended == sim::I2cTransfer::End::Restart;
        if (!restart) i2c_expected += "i2c-1: Stop\n";
    }
    for (const sim::SpiFrame& f : sim::chip().spi1.log()) {
        std::snprintf(line, sizeof line, "spi-1: %02X\n", f.byte);
        spi_expected += line;
    }
    ASSERT_EQ(sim::chip().i2c1.log().size(), 5u);
    ASSERT_EQ(sim::chip().spi1.log().size(), 46u);

    TempFile vcd;
    std::string error;
    ASSERT_TRUE(sim::trace().write_vcd(vcd.path, &error)) << error;
    // The read/write bit's own annotations ("Read", "Write") repeat the address lines: left out.
    std::string i2c_decoded;
    const std::string i2c_out = decode(vcd.path, "i2c:scl=I2C1_SCL:sda=I2C1_SDA",
                                       "i2c=start:repeat-start:stop:nack:address-read:address-write:data-read:data-write");
    for (size_t at = 0, end; at < i2c_out.size(); at = end + 1) {
        end = i2c_out.find('\n', at);
        if (end == std::string::npos) end = i2c_out.size();
        const std::string one = i2c_out.substr(at, end - at);
        if (one != "i2c-1: Read" && one != "i2c-1: Write") i2c_decoded += one + "\n";
    }
    EXPECT_EQ(i2c_decoded, i2c_expected);
    EXPECT_EQ(decode(vcd.path, "spi:clk=SPI1_SCK:mosi=SPI1_MOSI:cs=PA6:cpol=1:cpha=1", "spi=mosi-data"), spi_expected);
}
