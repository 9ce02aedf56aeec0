// The UART link: frame timing, what a receiver samples at its own rate, transmitters and taps.
#include "uart_link.h"

#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "sim_harness.h"
#include "task.h"

namespace {

using sim::UartByte;
using sim::UartSide;

struct Received {
    std::vector<UartByte> bytes;
    std::vector<uint8_t> values() const {
        std::vector<uint8_t> out;
        for (const UartByte& b : bytes) out.push_back(b.value);
        return out;
    }
    // True for an empty list too, so the tests also compare values().
    bool clean() const {
        for (const UartByte& b : bytes) {
            if (b.errors != 0) return false;
        }
        return true;
    }
};

// Runs `body` inside a run of the virtual board (device events need its clock).
void on_board(const std::function<void()>& body) {
    auto run = sim::run_task([&] {
        body();
        return 0;
    });
    // Without this check, a run that ended before the body returned would pass with its remaining
    // expectations never evaluated.
    ASSERT_TRUE(run.returned) << run.run.reason;
}

std::vector<uint8_t> all_values() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

TEST(UartLink, FramesTakeTenBitTimesAtTheSendersRate) {
    // The division drops the fraction: 10 s / 115191 is 86812.3 ns, hence 86812 below.
    EXPECT_EQ(sim::uart_frame_time(919540), 10875u);  // BRR 174 from 160 MHz, nominal 921600
    EXPECT_EQ(sim::uart_frame_time(115191), 86812u);
    on_board([] {
        sim::UartLink link;
        Received rx;
        std::vector<sim::UartFrame> tapped;
        link.add_tap([&](UartSide from, const sim::UartFrame& f) {
            EXPECT_EQ(from, UartSide::Board);
            tapped.push_back(f);
        });
        sim::UartPort device(link, UartSide::Device, 919540, [&](const UartByte& b) { rx.bytes.push_back(b); });
        sim::UartTransmitter tx(link, UartSide::Board, 919540);
        bool idle = false;
        tx.set_on_idle([&] { idle = true; });
        const sim::Nanos start = sim::now();
        tx.send("abc");
        EXPECT_TRUE(tx.busy());
        vTaskDelay(1);
        EXPECT_TRUE(idle);
        EXPECT_FALSE(tx.busy());
        ASSERT_EQ(rx.values(), (std::vector<uint8_t>{'a', 'b', 'c'}));
        EXPECT_TRUE(rx.clean());
        ASSERT_EQ(tapped.size(), 3u);
        // With no gap, each frame starts exactly when the previous one ends, which send_frame()
        // accepts. In the expected time, 153 is the stop bit's last sample in sixteenths of a bit
        // and the 1 is the extra nanosecond on the timer: 10400 ns after the start, 475 ns before
        // the frame ends.
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(tapped[i].start, start + i * 10875);
            // The receiver has the byte when it samples the stop bit (9.5 bit times, its last sample).
            EXPECT_EQ(rx.bytes[i].time, tapped[i].start + 153ull * sim::kSecond / (16 * 919540) + 1);
            EXPECT_EQ(rx.bytes[i].sender_rate, 919540u);
        }
        EXPECT_EQ(link.busy_until(UartSide::Board), start + 3 * 10875);
        EXPECT_EQ(link.frames_sent(UartSide::Board), 3u);
    });
}

TEST(UartLink, ReceiverToleratesAFewPercentOfRateError) {
    struct Case {
        double error;  // sender's rate relative to the receiver's
        bool clean;
    };
    // The stop bit is sampled from 9.44 to 9.56 receiver bit times. A sender 6 % slow starts its
    // stop bit at 9 / 0.94 = 9.57, so the samples still see data bit 7; one 6 % fast starts its
    // next frame at 10 / 1.06 = 9.43, so they see that start bit. At 3 % either way they stay
    // inside the stop bit.
    const Case cases[] = {{-0.03, true}, {-0.02, true}, {0.0, true}, {0.02, true}, {0.03, true},
                          {-0.06, false}, {0.06, false}, {0.10, false}, {-0.25, false}, {7.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        on_board([&] {
            sim::UartLink link;
            Received rx;
            sim::UartPort device(link, UartSide::Device, 115200, [&](const UartByte& b) { rx.bytes.push_back(b); });
            sim::UartTransmitter tx(link, UartSide::Board, static_cast<uint32_t>(115200 * (1 + c.error)));
            // send() copies the bytes into its queue, so the temporary vector may die after this
            // statement. The delay must outlast 256 frames, about 30 ms at the slowest rate here.
            tx.send(all_values().data(), 256);
            vTaskDelay(100);
            const bool clean = rx.clean() && rx.values() == all_values();
            EXPECT_EQ(clean, c.clean);
        });
    }
}

TEST(UartLink, SlowZeroFrameIsAFramingError) {
    on_board([] {
        sim::UartLink link;
        Received rx;
        sim::UartPort device(link, UartSide::Device, 115200, [&](const UartByte& b) { rx.bytes.push_back(b); });
        sim::UartTransmitter tx(link, UartSide::Board, 57600);
        // The explicit length keeps the zero byte, at which a plain literal would end. At 57600
        // the start bit and eight zero bits hold the line low for 156250 ns, well past the stop
        // bit samples at about 83000 ns.
        tx.send(std::string_view("\0", 1));
        vTaskDelay(2);
        ASSERT_FALSE(rx.bytes.empty());
        EXPECT_EQ(rx.bytes[0].value, 0);
        EXPECT_NE(rx.bytes[0].errors & sim::kUartFramingError, 0);
    });
}

TEST(UartLink, RatesChangeBetweenFramesAndBothDirectionsRunAtOnce) {
    on_board([] {
        sim::UartLink link;
        Received at_board, at_device;
        sim::UartPort board(link, UartSide::Board, 115200, [&](const UartByte& b) { at_board.bytes.push_back(b); });
        sim::UartPort device(link, UartSide::Device, 115200, [&](const UartByte& b) { at_device.bytes.push_back(b); });
        board.send("ping");
        device.send("pong");
        vTaskDelay(2);
        EXPECT_EQ(at_device.values(), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
        EXPECT_EQ(at_board.values(), (std::vector<uint8_t>{'p', 'o', 'n', 'g'}));
        // The board moves to 921600 first: its next frames are garbage to the device until it follows.
        board.set_bit_rate(921600);
        board.send("U");
        vTaskDelay(1);
        // The start bit samples, 3797, 4340 and 4882 ns after the edge, fall in the sender's bits
        // 3, 3 and 4, which are 1, 1 and 0 for 'U'. Two of three are high, so sample() takes it
        // for a false start.
        EXPECT_EQ(at_device.bytes.size(), 4u) << "a 921600 'U' is no frame at all at 115200";
        device.set_bit_rate(921600);
        board.send("ok");
        vTaskDelay(1);
        ASSERT_EQ(at_device.bytes.size(), 6u);
        EXPECT_EQ(at_device.bytes[4].value, 'o');
        EXPECT_EQ(at_device.bytes[5].value, 'k');
        // Frames not yet started are dropped by clear(); a reset receiver forgets a byte in progress.
        board.send("abcdef");
        // The 'a' went onto the wire inside send(), so only the other five are dropped and the
        // count rises from 6 to 7.
        board.transmitter().clear();
        vTaskDelay(1);
        EXPECT_EQ(at_device.bytes.size(), 7u);
        board.send("x");
        // The frame of 'x' was announced once, at its start; after the reset the receiver has no
        // record of it and reads the line as idle.
        device.receiver().reset();
        vTaskDelay(1);
        EXPECT_EQ(at_device.bytes.size(), 7u);
    });
}

}  // namespace
