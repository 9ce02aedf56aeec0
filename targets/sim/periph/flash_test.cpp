// The flash controller model: the key sequence and locks, erase and programming rules, the status
// flags, the cache's stale view, the option bytes and the test hooks (counters, log, snapshots, power
// cut). The firmware side is plain register accesses here; the driver has its own tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/reg.h"
#include "access/regs/flash.h"
#include "access/regs/rcc.h"
#include "access/regs/system.h"
#include "chip.h"
#include "kelo_test.h"

using namespace regs;

namespace {

constexpr uint32_t kMem = FLASH_MEMORY_BASE;
constexpr uint32_t kSr = flash::BASE + flash::NSSR;
constexpr uint32_t kCr = flash::BASE + flash::NSCR;

// Gives the one controller of the simulated chip. Its contents, counters and configuration carry
// over from one firmware run to the next, which is why the tests below start from a Fresh.
sim::FlashController& model() { return sim::chip().flash; }

// Scope guard for one test: starts on a blank device and puts the default configuration back at
// the end. The destructor also runs when an ASSERT leaves the test early, so a changed burst time,
// protected range, size word or power cut does not reach the next test.
struct Fresh {
    Fresh() { model().blank_device(); }
    ~Fresh() { model().config() = sim::FlashConfig{}; }
};

void clock_on() { reg_set32(rcc::BASE + rcc::AHB1ENR, rcc::AHB1ENR_FLASHEN); }

// The order matters: KEY1, then KEY2. AWrongKeyFaultsAndKeepsTheLockUntilReset shows what the
// wrong order costs. The firmware bodies call clock_on() first.
void unlock() {
    reg_write32(flash::BASE + flash::NSKEYR, flash::NSKEYR_KEY1);
    reg_write32(flash::BASE + flash::NSKEYR, flash::NSKEYR_KEY2);
}

// Waits on both flags: an operation running (BSY) and write data still waiting in the buffer
// (WDW). It does not look at the error flags; callers read those with errors().
void wait_idle() {
    while (reg_read32(kSr) & (flash::NSSR_BSY | flash::NSSR_WDW)) {
    }
}

// Erases page `index`, counted from the start of `bank` (1 or 2). BKER stands in both the clear
// and the set mask, so the bank of an earlier erase is dropped and set again only for bank 2. STRT
// goes in a second write, once the page is selected, and PER stays set until the controller is
// idle.
void erase(uint32_t bank, uint32_t index) {
    reg_modify32(kCr, flash::NSCR_PNB.mask() | flash::NSCR_BKER | flash::NSCR_PG,
                 flash::NSCR_PER | flash::NSCR_PNB(index) | (bank == 2 ? flash::NSCR_BKER : 0));
    reg_set32(kCr, flash::NSCR_STRT);
    wait_idle();
    reg_clear32(kCr, flash::NSCR_PER);
}

// Writes word, word + 1, word + 2 and word + 3 to consecutive addresses, so a check on the fourth
// word proves the whole group arrived: 0x11110000 at q leaves 0x11110003 at q + 12. The address
// has to be a multiple of 16.
void program_quad_word(uint32_t address, uint32_t word) {
    reg_set32(kCr, flash::NSCR_PG);
    for (uint32_t i = 0; i < 4; ++i) reg_write32(address + 4 * i, word + i);
    wait_idle();
    reg_clear32(kCr, flash::NSCR_PG);
}

// Provokes SIZERR with a byte store while PG is set, and leaves the flag up for the caller to
// clear or to trip over.
void size_error(uint32_t address) {
    reg_set32(kCr, flash::NSCR_PG);
    reg_write8(address, 1);
    reg_clear32(kCr, flash::NSCR_PG);
}

// Masks out the other status bits, so a case can compare the result for equality with the exact
// set of error flags it expects.
uint32_t errors() { return reg_read32(kSr) & flash::NSSR_ERRORS; }

// Reads the controller's own bytes, past the bus and the instruction cache. The address is
// absolute and must lie in flash, with four bytes left after it.
uint32_t word_at(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, model().contents() + (address - kMem), 4);
    return w;
}

bool violated(const char* text) { return sim::bus::violations_text().find(text) != std::string::npos; }

}  // namespace

// One table of the controller's rules: each case runs its steps on a fresh device and reads back
// the error flags, the lock and a word of flash.
TEST(FlashModel, Rules) {
    struct Case {
        const char* name;
        // A std::function, since several cases capture q.
        std::function<void()> steps;
        uint32_t errors;       // NSSR error flags afterwards
        bool locked;           // NSCR.LOCK afterwards
        uint32_t address;      // a word of flash afterwards...
        uint32_t word;         // ...and its value
        const char* violation;  // a text the model recorded (null: none at all)
    };
    // Offset 0x100 is a multiple of 16 and lies in page 0 of bank 1, so the same word serves the
    // programming cases and the protected page case.
    const uint32_t q = kMem + 0x100;
    const Case cases[] = {
        {"keys unlock", [] { unlock(); }, 0, false, q, 0xFFFFFFFF, nullptr},
        {"control writes ignored while locked",
         [] { reg_write32(kCr, flash::NSCR_LOCK | flash::NSCR_PG); }, 0, true, q, 0xFFFFFFFF, "while locked"},
        {"option keys ignored while the main lock is set",
         [] {
             // Both option keys are right and in order; what is missing is the NSKEYR unlock. The
             // writes are ignored and recorded, without a fault, so the run still returns.
             reg_write32(flash::BASE + flash::OPTKEYR, flash::OPTKEYR_KEY1);
             reg_write32(flash::BASE + flash::OPTKEYR, flash::OPTKEYR_KEY2);
         },
         0, true, q, 0xFFFFFFFF, "OPTKEYR written while NSCR is locked"},
        {"quad-word", [q] { unlock(); program_quad_word(q, 0x11110000); }, 0, false, q + 12, 0x11110003, nullptr},
        {"start with error flags still set is a sequence error",
         [q] {
             unlock();
             // SIZERR from this store blocks the program that follows. The case therefore expects
             // both flags, SIZERR and PGSERR, and an erased word at q.
             size_error(q);  // left set
             program_quad_word(q, 0x22220000);
         },
         flash::NSSR_SIZERR | flash::NSSR_PGSERR, false, q, 0xFFFFFFFF, "still set"},
        {"half-word store is a size error",
         [q] {
             unlock();
             reg_set32(kCr, flash::NSCR_PG);
             reg_write16(q, 0x1234);
         },
         flash::NSSR_SIZERR, false, q, 0xFFFFFFFF, "size error"},
        {"first word not 16-byte aligned",
         [q] {
             unlock();
             reg_set32(kCr, flash::NSCR_PG);
             // Offset 0x104 is word aligned, so the access itself is fine, but it is not the start
             // of a quad-word.
             reg_write32(q + 4, 0x33330000);
         },
         flash::NSSR_PGAERR, false, q + 4, 0xFFFFFFFF, "alignment error"},
        {"quad-word over programmed data writes nothing",
         [] {
             // Offsets 0 to 0x103 are loaded, so the quad-word at 0x100 has one programmed word
             // and three erased ones. That one word is enough to refuse all four.
             model().load(std::vector<uint8_t>(0x104, 0x5A).data(), 0x104);  // 0x100..0x103 programmed
             model().clear_counters();
             unlock();
             program_quad_word(kMem + 0x100, 0x44440000);
         },
         flash::NSSR_PROGERR, false, q, 0x5A5A5A5A, "programming error"},
        {"a quad-word programmed since its erase cannot be programmed again",
         [q] {
             unlock();
             reg_set32(kCr, flash::NSCR_PG);
             // The bytes look the same before and after this write, so the refusal below cannot
             // come from comparing contents: the model has to remember which quad-words were
             // programmed since their erase.
             for (int i = 0; i < 4; ++i) reg_write32(q + 4 * i, 0xFFFFFFFF);  // all ones: still counts
             wait_idle();
             program_quad_word(q, 0x55550000);
         },
         flash::NSSR_PROGERR, false, q, 0xFFFFFFFF, "was programmed since its last erase"},
        {"zeros may be written over anything",
         [q] {
             unlock();
             program_quad_word(q, 0x66660000);
             reg_set32(kCr, flash::NSCR_PG);
             // Four zero words are accepted over 0x66660000 and its successors without an erase,
             // with neither an error flag nor a violation.
             for (int i = 0; i < 4; ++i) reg_write32(q + 4 * i, 0);
             wait_idle();
         },
         0, false, q, 0, nullptr},
        {"page erase in bank 2",
         [] {
             // Fills the whole 4 MiB with zeros, so that an erased word stands out. The word
             // checked is the last one of page 3 in bank 2: 2 MiB + 3 * 8192 + 8188.
             model().load(std::vector<uint8_t>(4 * 1024 * 1024, 0).data(), 4 * 1024 * 1024);
             unlock();
             erase(2, 3);
         },
         0, false, kMem + 2 * 1024 * 1024 + 3 * 8192 + 8188, 0xFFFFFFFF, nullptr},
        {"bank erase (MER2) leaves bank 1",
         [] {
             model().load(std::vector<uint8_t>(4 * 1024 * 1024, 0).data(), 4 * 1024 * 1024);
             unlock();
             // MER2 selects the whole bank, so no page number is given. The word checked, at 2 MiB
             // - 4, is the last of bank 1, right below the erased area.
             reg_set32(kCr, flash::NSCR_MER2);
             reg_set32(kCr, flash::NSCR_STRT);
             wait_idle();
         },
         0, false, kMem + 2 * 1024 * 1024 - 4, 0, nullptr},
        {"write-protected page",
         [] {
             // The range is given in absolute addresses and covers page 0 of bank 1. Erasing it
             // raises WRPERR but records no violation, hence the null text in this case.
             model().config().write_protected = {{kMem, kMem + 8192}};
             unlock();
             erase(1, 0);
         },
         flash::NSSR_WRPERR, false, q, 0xFFFFFFFF, nullptr},
        {"error flags are cleared by writing 1",
         [q] {
             unlock();
             size_error(q);
             // Clearing the flag does not remove the recorded violation: the case expects no error
             // flags and still finds the "size error" text.
             reg_write32(kSr, flash::NSSR_SIZERR);
         },
         0, false, q, 0xFFFFFFFF, "size error"},
        {"setting LOCK locks again", [] { unlock(); reg_set32(kCr, flash::NSCR_LOCK); }, 0, true, q, 0xFFFFFFFF,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh fresh;
        // Static, because the function handed to run() captures nothing: the case goes in and the
        // register values come out through these variables.
        static const Case* current;
        static uint32_t sr, cr;
        current = &c;
        const auto run = kelo_test::run([] {
            clock_on();
            current->steps();
            // Lets an operation that the steps left running finish before the flags and the lock
            // are sampled.
            wait_idle();
            sr = errors();
            cr = reg_read32(kCr);
            return 0;
        });
        // Ends the whole table at the first run that does not return. The static sr and cr would
        // otherwise still hold the values of the case before.
        ASSERT_TRUE(run.returned) << run.run.reason;
        EXPECT_EQ(sr, c.errors);
        EXPECT_EQ((cr & flash::NSCR_LOCK) != 0, c.locked);
        EXPECT_EQ(word_at(c.address), c.word);
        // Null means that nothing at all was recorded, not that violations do not matter.
        if (c.violation == nullptr) EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
        else EXPECT_TRUE(violated(c.violation)) << sim::bus::violations_text();
    }
}

TEST(FlashModel, AWrongKeyFaultsAndKeepsTheLockUntilReset) {
    Fresh fresh;
    auto run = kelo_test::run([] {
        clock_on();
        reg_write32(flash::BASE + flash::NSKEYR, flash::NSKEYR_KEY2);  // out of order
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_NE(kelo_test::crash_report(run.run.console).find("BusFault"), std::string::npos);
    EXPECT_TRUE(violated("locked until reset"));
    static uint32_t cr;
    // No Fresh in between: this is the same device after a reset, which is what lifts the
    // lock-out.
    run = kelo_test::run([] {  // a new boot: the keys work again
        clock_on();
        unlock();
        cr = reg_read32(kCr);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(cr & flash::NSCR_LOCK, 0u);
}

TEST(FlashModel, APlainStoreIntoFlashIsABusFault) {
    Fresh fresh;
    const auto run = kelo_test::run([] {
        *reinterpret_cast<volatile uint32_t*>(const_cast<uint8_t*>(sim::flash_memory()) + 64) = 1;
        return 0;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Halted);
    EXPECT_NE(kelo_test::crash_report(run.run.console).find("BusFault"), std::string::npos);
    // The refused store must leave the word erased.
    EXPECT_EQ(word_at(kMem + 64), 0xFFFFFFFFu);
    EXPECT_TRUE(violated("outside a programming sequence"));
}

TEST(FlashModel, BurstsCountersLogAndTimes) {
    Fresh fresh;
    // A known burst time, so that the elapsed time and the busy time below can be checked against
    // it.
    model().config().burst_time = 100 * sim::kMicro;
    static sim::Nanos burst_took;
    const auto run = kelo_test::run([] {
        clock_on();
        unlock();
        erase(1, 1);
        reg_set32(kCr, flash::NSCR_PG | flash::NSCR_BWR);
        const sim::Nanos t = sim::now();
        // 32 words are 128 bytes, or eight quad-words, yet they count as one operation because BWR
        // is set together with PG.
        for (uint32_t i = 0; i < 32; ++i) reg_write32(kMem + 8192 + 4 * i, i);
        wait_idle();
        burst_took = sim::now() - t;
        reg_clear32(kCr, flash::NSCR_PG | flash::NSCR_BWR);
        // Starts right behind the burst, at offset 128 of the page, so it lands on erased words.
        program_quad_word(kMem + 8192 + 128, 7);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
    const sim::FlashCounters& c = model().counters();
    EXPECT_EQ(c.page_erases[1], 1u);
    EXPECT_EQ(c.bursts, 1u);
    EXPECT_EQ(c.quad_words, 1u);
    // One page erase, one burst and one quad-word. The busy time is the sum of the three
    // configured durations.
    EXPECT_EQ(c.operations, 3u);
    EXPECT_EQ(c.busy_time, model().config().page_erase_time + 100 * sim::kMicro + model().config().quad_word_time);
    // A lower bound, since the interval also includes the register accesses and the polling.
    EXPECT_GE(burst_took, 100 * sim::kMicro);
    ASSERT_EQ(model().log().size(), 3u);
    // The log keeps the order of execution: entry 0 is the erase, entry 1 the burst. A burst is
    // logged under its first address.
    EXPECT_EQ(model().log()[1].kind, sim::FlashOpKind::Burst);
    EXPECT_EQ(model().log()[1].address, kMem + 8192);
    EXPECT_EQ(word_at(kMem + 8192 + 124), 31u);
    EXPECT_EQ(word_at(kMem + 8192 + 128), 7u);
}

TEST(FlashModel, TheInstructionCacheShowsOldBytesUntilInvalidated) {
    Fresh fresh;
    static uint32_t before, stale, fresh_word;
    const auto run = kelo_test::run([] {
        clock_on();
        reg_set32(icache::BASE + icache::CR, icache::CR_EN);
        // This read brings the erased bytes into the cache; without it the read after programming
        // would have no old copy to return.
        before = reg_read32(kMem);
        unlock();
        program_quad_word(kMem, 0xABCD0000);
        stale = reg_read32(kMem);
        reg_set32(icache::BASE + icache::CR, icache::CR_CACHEINV);
        // The invalidation takes time, so the read for fresh_word waits until BUSYF drops.
        while (reg_read32(icache::BASE + icache::SR) & icache::SR_BUSYF) {
        }
        fresh_word = reg_read32(kMem);
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(before, 0xFFFFFFFFu);
    EXPECT_EQ(stale, 0xFFFFFFFFu);
    EXPECT_EQ(fresh_word, 0xABCD0000u);
    EXPECT_EQ(word_at(kMem), 0xABCD0000u);  // the controller's own view
}

TEST(FlashModel, TheFlashSizeWordSetsTheGeometry) {
    Fresh fresh;
    // The size word counts KiB: 2048 makes a 2 MiB part with 128 pages of 8 KiB in each bank.
    model().config().size_word = 2048;
    static uint32_t size_word;
    const auto run = kelo_test::run([] {
        size_word = reg_read16(signature::BASE + signature::FLASHSIZE);
        clock_on();
        unlock();
        erase(2, 0);  // bank 2 begins at 1 MiB on a 2 MiB part
        return 0;
    });
    ASSERT_TRUE(run.returned) << run.run.reason;
    EXPECT_EQ(size_word, 2048u);
    // The counter index runs on across the banks, so page 0 of bank 2 is entry 128 here.
    EXPECT_EQ(model().counters().page_erases[128], 1u);
    // A size word of 0xFFFF gives the full 4 MiB.
    model().config().size_word = 0xFFFF;
    EXPECT_EQ(model().size(), 4u * 1024 * 1024);
}

TEST(FlashModel, OptionBytesNeedBothUnlocksAndTheirLoadingIsAResetOfItsOwn) {
    Fresh fresh;
    const uint32_t target = sim::FlashController::kFieldOptionBytes | flash::OPTR_PA15_PUPEN;
    static uint32_t value;
    value = target;
    const auto run = kelo_test::run([] {
        clock_on();
        unlock();
        reg_write32(flash::BASE + flash::OPTR, value);  // ignored: OPTLOCK
        reg_write32(flash::BASE + flash::OPTKEYR, flash::OPTKEYR_KEY1);
        reg_write32(flash::BASE + flash::OPTKEYR, flash::OPTKEYR_KEY2);
        // The same write as above, now accepted because OPTKEYR was unlocked after NSKEYR. OPTSTRT
        // then programs the value, and OBL_LAUNCH loads it by resetting the chip, so the run ends
        // in a reset and not in the return below.
        reg_write32(flash::BASE + flash::OPTR, value);
        reg_set32(kCr, flash::NSCR_OPTSTRT);
        wait_idle();
        reg_set32(kCr, flash::NSCR_OBL_LAUNCH);
        return 1;
    });
    EXPECT_EQ(run.run.end, sim::RunEnd::Reset);
    EXPECT_EQ(run.run.reset, sim::ResetKind::OptionByteLoad);
    EXPECT_TRUE(violated("OPTR written while the option bytes are locked"));
    EXPECT_EQ(model().option_bytes(), target);
    EXPECT_EQ(model().counters().option_programs, 1u);
    static uint32_t optr, csr;
    // The next boot sees the loaded value in OPTR and the cause of the reset in RCC's CSR.
    const auto next = kelo_test::run([] {
        optr = reg_read32(flash::BASE + flash::OPTR);
        csr = reg_read32(rcc::BASE + rcc::CSR);
        return 0;
    });
    ASSERT_TRUE(next.returned);
    EXPECT_EQ(optr, target);
    EXPECT_TRUE(csr & rcc::CSR_OBLRSTF);
}

// A power cut at operation N leaves that operation half done; the snapshot before it gives the
// untouched state back (a fault campaign branches from there).
TEST(FlashModel, APowerCutDamagesTheOperationInProgress) {
    Fresh fresh;
    // Two pages of zeros: page 1 starts fully programmed, so a half-done erase differs from the
    // old bytes as well as from 0xFF.
    model().load(std::vector<uint8_t>(16384, 0x00).data(), 16384);
    const sim::FlashController::Snapshot before = model().snapshot();
    struct Case {
        uint64_t cut_at;
        sim::FlashOpKind kind;
    };
    // The firmware below performs three operations: 1 is the erase, 2 the first quad-word, 3 the
    // second. Cutting at 3 leaves operations 1 and 2 complete.
    for (const Case c : {Case{1, sim::FlashOpKind::PageErase}, Case{3, sim::FlashOpKind::QuadWord}}) {
        // The pass before left page 1 damaged and used up its one-shot cut, so each pass restores
        // the bytes, clears the counters and arms the cut again.
        model().restore(before);
        model().clear_counters();
        model().config().power_cut_at = c.cut_at;
        const auto run = kelo_test::run([] {
            clock_on();
            unlock();
            erase(1, 1);
            program_quad_word(kMem + 8192, 0x01020304);
            program_quad_word(kMem + 8192 + 16, 0x01020304);
            return 0;
        });
        EXPECT_EQ(run.run.end, sim::RunEnd::Reset);
        EXPECT_EQ(run.run.reset, sim::ResetKind::PowerCycle);
        // Guards the back() calls below, which need a non-empty log.
        ASSERT_FALSE(model().log().empty());
        EXPECT_TRUE(model().log().back().cut);
        EXPECT_EQ(model().log().back().kind, c.kind);
        EXPECT_EQ(model().config().power_cut_at, 0u);  // one shot
        const uint8_t* page = model().contents() + 8192;
        if (c.kind == sim::FlashOpKind::PageErase) {
            // Neither the old bytes nor erased: some bits charged, some not.
            EXPECT_NE(std::vector<uint8_t>(page, page + 8192), std::vector<uint8_t>(8192, 0xFF));
            EXPECT_NE(std::vector<uint8_t>(page, page + 8192), std::vector<uint8_t>(8192, 0x00));
        } else {
            const uint32_t expected[4] = {0x01020304, 0x01020305, 0x01020306, 0x01020307};
            EXPECT_EQ(std::memcmp(page, expected, 16), 0);           // the first one completed
            EXPECT_NE(std::memcmp(page + 16, expected, 16), 0);      // the cut one is damaged
        }
    }
    // The last pass damaged the page again, so equality here shows that the snapshot brings every
    // byte back.
    model().restore(before);
    EXPECT_EQ(std::memcmp(model().contents(), before.bytes.data(), before.bytes.size()), 0);
}
