// A VCD written by the virtual board, read by sigrok-cli: its UART decoder finds the bytes a device
// model sent on a pin, at the right bit times, next to a pin the firmware drives through a register.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "access/reg.h"
#include "kelo/core/kernel.h"
#include "kelo_test.h"
#include "pins.h"
#include "test_peripheral.h"
#include "trace.h"

namespace {

constexpr uint32_t kBase = 0x4FFF0000;
constexpr sim::Nanos kBit = sim::kSecond / 115200;

// A device's UART transmitter on a pin: 8N1, least significant bit first, idle high.
void send_uart(sim::PinDriver& tx, sim::Nanos start, const std::string& bytes) {
    sim::schedule_at(start, [&tx] { tx.drive(sim::Drive::High); });
    sim::Nanos t = start + 10 * kBit;
    for (unsigned char byte : bytes) {
        const int bits[10] = {0,          byte & 1,        byte >> 1 & 1, byte >> 2 & 1, byte >> 3 & 1,
                              byte >> 4 & 1, byte >> 5 & 1, byte >> 6 & 1, byte >> 7 & 1, 1};
        for (int b : bits) {
            sim::schedule_at(t, [&tx, b] { tx.drive(b ? sim::Drive::High : sim::Drive::Low); });
            t += kBit;
        }
    }
}

}  // namespace

TEST(Vcd, SigrokDecodesTheUartBytesADeviceSentOnAPin) {
    sim::TestPeripheral testp(61, &sim::pin('A', 0));
    testp.map(kBase, sim::TestPeripheral::SIZE);
    static sim::PinDriver* tx;
    sim::PinDriver uart(sim::pin('A', 9), "device");
    tx = &uart;
    const auto run = kelo_test::run([] {
        send_uart(*tx, sim::now(), "OK\r\n");
        for (int i = 0; i < 4; ++i) {
            reg_write32(kBase + sim::TestPeripheral::PIN, i % 2 == 0 ? sim::TestPeripheral::PIN_OUT : 0);
            kelo_delay_us(100);
        }
        kelo_delay_tick(2);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;

    char path[] = "/tmp/marlock-vcd-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(sim::trace().write_vcd(path, &error)) << error;
    int decode_status = -1, show_status = -1;
    const std::string decoded = kelo_test::command_output(std::string("sigrok-cli -I vcd -i ") + path +
                                                " -P uart:rx=PA9:baudrate=115200 -A uart=rx-data 2>&1",
                                            &decode_status);
    const std::string channels =
        kelo_test::command_output(std::string("sigrok-cli -I vcd -i ") + path + " --show 2>&1", &show_status);
    std::remove(path);
    EXPECT_EQ(decode_status, 0) << decoded;
    EXPECT_EQ(show_status, 0) << channels;
    EXPECT_EQ(decoded, "uart-1: 4F\nuart-1: 4B\nuart-1: 0D\nuart-1: 0A\n");
    EXPECT_NE(channels.find("PA0"), std::string::npos) << channels;
    EXPECT_NE(channels.find("PA9"), std::string::npos) << channels;
}
