// The SDMMC1 model with an SD card on its bus, driven register by register: responses and their CRC
// checks, the no-response time-out, the data path's flags, the FIFO's byte order, ignored writes and
// the card's clock limits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "access/reg.h"
#include "access/regs/rcc.h"
#include "access/regs/sdmmc.h"
#include "chip.h"
#include "kelo_test.h"
#include "sd_card.h"

using namespace regs;
using namespace regs::sdmmc;

namespace {

uint32_t rd(uint32_t offset) { return reg_read32(SDMMC1_BASE + offset); }
void wr(uint32_t offset, uint32_t value) { reg_write32(SDMMC1_BASE + offset, value); }

constexpr uint32_t kEnd = STAR_CMDREND | STAR_CCRCFAIL | STAR_CTIMEOUT | STAR_CMDSENT;

// Kernel clock PLL1 P (100 MHz), power on, 1-bit bus at `divider`.
void power_up(uint32_t divider) {
    reg_modify32(rcc::BASE + rcc::CCIPR2, rcc::CCIPR2_SDMMCSEL.mask(), rcc::CCIPR2_SDMMCSEL(1));
    reg_set32(rcc::BASE + rcc::AHB2ENR1, rcc::AHB2ENR1_SDMMC1EN);
    wr(CLKCR, CLKCR_CLKDIV(divider) | CLKCR_HWFC_EN);
    wr(POWER, POWER_PWRCTRL(POWER_PWRCTRL_ON));
}

// Sends a command and returns STAR once the command path has ended (flags cleared after).
uint32_t cmd(uint8_t index, uint32_t argument, uint32_t wait, uint32_t extra = 0) {
    wr(ICR, ICR_STATIC_FLAGS & ~(STAR_DATAEND | STAR_DCRCFAIL | STAR_DTIMEOUT | STAR_DBCKEND));
    wr(ARGR, argument);
    wr(CMDR, CMDR_CMDINDEX(index) | CMDR_WAITRESP(wait) | CMDR_CPSMEN | extra);
    uint32_t star;
    while (((star = rd(STAR)) & kEnd) == 0) {
    }
    while (rd(STAR) & STAR_CPSMACT) {  // an R1b busy
    }
    return star;
}

// Idle to transfer state (1-bit bus, 400 kHz), at the card's relative address.
uint32_t bring_up() {
    cmd(0, 0, CMDR_WAITRESP_NONE);
    cmd(8, 0x1AA, CMDR_WAITRESP_SHORT);
    do {
        cmd(55, 0, CMDR_WAITRESP_SHORT);
        cmd(41, 0xC0100000, CMDR_WAITRESP_SHORT_NOCRC);
    } while ((rd(RESP1R) & sim::sd_ocr::kBusy) == 0);
    cmd(2, 0, CMDR_WAITRESP_LONG);
    cmd(3, 0, CMDR_WAITRESP_SHORT);
    const uint32_t rca = rd(RESP1R) & 0xFFFF0000;
    cmd(7, rca, CMDR_WAITRESP_SHORT);
    return rca;
}

struct Slot {
    std::unique_ptr<sim::SdCard> card = sim::SdCard::in_memory(8 << 20);
    Slot() { sim::chip().sdmmc1.attach(card.get()); }
    ~Slot() { sim::chip().sdmmc1.attach(nullptr); }
};

}  // namespace

TEST(Sdmmc, ResponsesTheirCrcAndTheNoResponseTimeout) {
    Slot slot;
    static uint32_t star[6], resp8, respcmd8, cid[4];
    static sim::Nanos sent_after, timeout_after;
    const auto run = kelo_test::run([] {
        power_up(125);  // 400 kHz: 2.5 us a clock
        sim::Nanos t = sim::now();
        star[0] = cmd(0, 0, CMDR_WAITRESP_NONE);
        sent_after = sim::now() - t;
        star[1] = cmd(8, 0x1AA, CMDR_WAITRESP_SHORT);
        resp8 = rd(RESP1R);
        respcmd8 = rd(RESPCMDR);
        t = sim::now();
        star[2] = cmd(1, 0, CMDR_WAITRESP_SHORT);  // an SD card does not answer CMD1
        timeout_after = sim::now() - t;
        cmd(55, 0, CMDR_WAITRESP_SHORT);
        star[3] = cmd(41, 0x40100000, CMDR_WAITRESP_SHORT);  // R3 carries no CRC: checking fails
        cmd(55, 0, CMDR_WAITRESP_SHORT);
        star[4] = cmd(41, 0x40100000, CMDR_WAITRESP_SHORT_NOCRC);
        while ((rd(RESP1R) & sim::sd_ocr::kBusy) == 0) {
            cmd(55, 0, CMDR_WAITRESP_SHORT);
            cmd(41, 0x40100000, CMDR_WAITRESP_SHORT_NOCRC);
        }
        star[5] = cmd(2, 0, CMDR_WAITRESP_LONG);
        for (int i = 0; i < 4; ++i) cid[i] = rd(RESP1R + 4 * i);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(star[0] & kEnd, STAR_CMDSENT);
    EXPECT_GE(sent_after, 48 * 2500);
    EXPECT_LT(sent_after, 60 * 2500);
    EXPECT_EQ(star[1] & kEnd, STAR_CMDREND);
    EXPECT_EQ(resp8, 0x1AAu);
    EXPECT_EQ(respcmd8, 8u);
    EXPECT_EQ(star[2] & kEnd, STAR_CTIMEOUT);
    EXPECT_GE(timeout_after, (48 + 64) * 2500);
    EXPECT_LT(timeout_after, (48 + 64 + 12) * 2500);
    EXPECT_EQ(star[3] & kEnd, STAR_CCRCFAIL);
    EXPECT_EQ(star[4] & kEnd, STAR_CMDREND);
    EXPECT_EQ(star[5] & kEnd, STAR_CMDREND);
    uint32_t expected[4];
    slot.card->cid(expected);
    expected[3] &= ~1u;
    EXPECT_EQ(std::memcmp(cid, expected, sizeof cid), 0);
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

TEST(Sdmmc, DataPathFlagsAndTheFifosByteOrder) {
    Slot slot;
    uint8_t pattern[512];
    for (int i = 0; i < 512; ++i) pattern[i] = static_cast<uint8_t>(i * 5 + 1);
    slot.card->poke(3, 1, pattern);
    static uint32_t scr_words[2], star_crc, star_timeout, star_ok;
    static sim::Nanos timeout_after;
    alignas(4) static uint8_t buffer[512];
    sim::SdCard* card = slot.card.get();
    const auto run = kelo_test::run([card] {
        power_up(125);
        const uint32_t rca = bring_up();
        // The SCR through the FIFO: first byte on the bus in bits 7..0.
        cmd(16, 8, CMDR_WAITRESP_SHORT);
        cmd(55, rca, CMDR_WAITRESP_SHORT);
        wr(DTIMER, 400000);
        wr(DLENR, 8);
        wr(DCTRL, DCTRL_DBLOCKSIZE(3) | DCTRL_DTDIR);
        cmd(51, 0, CMDR_WAITRESP_SHORT, CMDR_CMDTRANS);
        while ((rd(STAR) & STAR_DATAEND) == 0) {
        }
        scr_words[0] = rd(FIFOR);
        scr_words[1] = rd(FIFOR);
        cmd(16, 512, CMDR_WAITRESP_SHORT);
        // A block by the IDMA: a CRC error, then a silent card (the data timer's 1000 clocks), then
        // the block itself.
        const auto read = [](uint32_t dtimer) {
            wr(ICR, ICR_STATIC_FLAGS);
            wr(DTIMER, dtimer);
            wr(DLENR, 512);
            wr(DCTRL, DCTRL_DBLOCKSIZE(9) | DCTRL_DTDIR);
            wr(IDMABASER, reg_bus_address(buffer));
            wr(IDMACTRLR, IDMACTRLR_IDMAEN);
            cmd(17, 3, CMDR_WAITRESP_SHORT, CMDR_CMDTRANS);  // a high-capacity card: block 3
            uint32_t star;
            while (((star = rd(STAR)) & (STAR_DATAEND | STAR_DCRCFAIL | STAR_DTIMEOUT)) == 0) {
            }
            wr(IDMACTRLR, 0);
            return star;
        };
        card->config().crc_error_at_block = 1;
        star_crc = read(400000);
        card->config().fail_read_at = static_cast<int64_t>(card->stats().read_commands) + 1;
        card->config().timeout_faults = true;
        cmd(13, rca, CMDR_WAITRESP_SHORT);
        const sim::Nanos t = sim::now();
        star_timeout = read(1000);
        timeout_after = sim::now() - t;
        cmd(12, 0, CMDR_WAITRESP_SHORT, CMDR_CMDSTOP);  // the silent card is still sending
        star_ok = read(400000);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    uint8_t scr[8];
    slot.card->scr(scr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(scr_words[i / 4] >> (8 * (i % 4)) & 0xFF, scr[i]) << i;
    EXPECT_TRUE(star_crc & STAR_DCRCFAIL);
    EXPECT_FALSE(star_crc & STAR_DATAEND);
    EXPECT_TRUE(star_timeout & STAR_DTIMEOUT);
    EXPECT_GE(timeout_after, 1000 * 2500);
    EXPECT_TRUE(star_ok & STAR_DATAEND);
    EXPECT_EQ(std::memcmp(buffer, pattern, 512), 0);
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

TEST(Sdmmc, WritesWhileAPathIsActiveAndClockViolationsAreRecorded) {
    Slot slot;
    static uint32_t clkcr_after;
    const auto run = kelo_test::run([] {
        power_up(125);
        wr(ARGR, 0);
        wr(CMDR, CMDR_CMDINDEX(0) | CMDR_CPSMEN);
        wr(CLKCR, CLKCR_CLKDIV(1));  // ignored: the command is going out
        clkcr_after = rd(CLKCR);
        while ((rd(STAR) & STAR_CMDSENT) == 0) {
        }
        wr(CLKCR, CLKCR_CLKDIV(2) | CLKCR_HWFC_EN);  // 25 MHz while the card is identified
        cmd(8, 0x1AA, CMDR_WAITRESP_SHORT);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(CLKCR_CLKDIV.get(clkcr_after), 125u);
    const std::string text = sim::bus::violations_text();
    EXPECT_NE(text.find("CLKCR written while the command path is active: ignored"), std::string::npos) << text;
    EXPECT_NE(text.find("card clock 25000000 Hz above the 400000 Hz the card allows in its state (idle)"),
              std::string::npos)
        << text;
}
