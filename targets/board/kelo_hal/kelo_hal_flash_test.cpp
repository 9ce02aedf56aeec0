// The internal flash driver on the flash controller model: geometry, how a page goes out (bursts,
// quad-words, padding), bank selection, every time limit, the option bit at start-up, stale error
// flags and the instruction cache.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/reg.h"
#include "access/regs/flash.h"
#include "chip.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_flash.h"
#include "kelo_test.h"

using namespace regs;

namespace {

sim::FlashController& model() { return sim::chip().flash; }

struct Fresh {
    Fresh() { model().blank_device(); }
    ~Fresh() { model().config() = sim::FlashConfig{}; }
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

std::vector<uint8_t> page_bytes(uint32_t page) {
    const uint8_t* p = model().contents() + page * flash::PAGE_SIZE;
    return {p, p + flash::PAGE_SIZE};
}

// Runs the body on a fresh device with the board's early core set-up (cycle counter, instruction
// cache on).
sim::TaskRun run(const std::function<void()>& body) {
    static const std::function<void()>* current;
    current = &body;
    return kelo_test::run([] {
        kelo_hal_cortex_init_early();
        (*current)();
        return 0;
    });
}

}  // namespace

TEST(Flash, Geometry) {
    Fresh fresh;
    struct Case {
        uint16_t size_word;
        uint32_t end;
        uint32_t address;
        int16_t page;
    };
    const Case cases[] = {
        {0xFFFF, 0x08400000, 0x08000000 + 8192, 1},
        {0x0000, 0x08400000, 0x083FFFFF, 511},
        {4096, 0x08400000, 0x07FFFFFF, -1},
        {4096, 0x08400000, 0x08400000, -1},
        {2048, 0x08200000, 0x08200000, -1},
        {2048, 0x08200000, 0x081FFFFF, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size_word);
        model().config().size_word = c.size_word;
        static uint32_t base, page_size, end, address;
        static int16_t page;
        address = c.address;
        const auto r = run([] {
            base = kelo_hal_flash_get_base();
            page_size = kelo_hal_flash_get_page_size();
            end = kelo_hal_flash_get_free_end_address();
            page = kelo_hal_flash_get_page_number(address);
        });
        ASSERT_TRUE(r.returned) << r.run.reason;
        EXPECT_EQ(base, 0x08000000u);
        EXPECT_EQ(page_size, 8192u);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(page, c.page);
    }
}

// How a page goes out: whole 128-byte blocks as bursts, the rest as quad-words padded with 0xFF, the
// rest of the page erased; and where the page lies.
TEST(Flash, ProgramPage) {
    struct Case {
        uint16_t size_word;
        uint8_t page;
        uint16_t length;
        uint64_t bursts, quad_words;
        uint32_t erased_page;  // the page number the controller erased
    };
    const Case cases[] = {
        {4096, 3, 8192, 64, 0, 3},
        {4096, 4, 4000, 31, 2, 4},
        {4096, 5, 100, 0, 7, 5},
        {4096, 255, 1, 0, 1, 255},
        {2048, 130, 300, 2, 3, 130},  // page 2 of bank 2 on a 2 MiB part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Fresh fresh;
        model().config().size_word = c.size_word;
        // The page held something before: the driver erases it first.
        std::vector<uint8_t> old(model().size(), 0x00);
        model().load(old.data(), old.size());
        static std::vector<uint8_t> data;
        static const Case* current;
        static bool same;
        data = pattern(c.length, c.page);
        current = &c;
        const auto r = run([] {
            kelo_hal_flash_program_page(current->page, data.data(), current->length);
            // What the updater's compare reads, through the instruction cache.
            const uint8_t* memory = kelo_hal_flash_get_memory(kelo_hal_flash_get_base() + current->page * 8192u);
            same = std::memcmp(memory, data.data(), data.size()) == 0;
        });
        ASSERT_TRUE(r.returned) << r.run.reason << kelo_test::crash_report(r.run.console);
        EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
        EXPECT_TRUE(same);
        const sim::FlashCounters& n = model().counters();
        EXPECT_EQ(n.bursts, c.bursts);
        EXPECT_EQ(n.quad_words, c.quad_words);
        EXPECT_EQ(n.page_erases[c.erased_page], 1u);
        EXPECT_EQ(n.operations, 1 + c.bursts + c.quad_words);
        std::vector<uint8_t> expected(flash::PAGE_SIZE, 0xFF);
        std::memcpy(expected.data(), data.data(), data.size());
        EXPECT_EQ(page_bytes(c.page), expected);
        EXPECT_EQ(model().contents()[c.page * flash::PAGE_SIZE - 1], 0x00);  // the page before: untouched
        EXPECT_GT(n.longest_masked, 0);  // the work ran inside a critical section
    }
}

// Error flags left by the image that ran before must not fail the first erase.
TEST(Flash, StaleErrorFlagsAreClearedBeforeTheErase) {
    Fresh fresh;
    static std::vector<uint8_t> data;
    data = pattern(256, 9);
    const auto r = run([] {
        // A previous image's half-word store left a size error set.
        kelo_hal_flash_unlock();
        reg_set32(flash::BASE + flash::NSCR, flash::NSCR_PG);
        reg_write16(FLASH_MEMORY_BASE, 0);
        reg_clear32(flash::BASE + flash::NSCR, flash::NSCR_PG);
        kelo_hal_flash_lock();
        kelo_hal_flash_program_page(0, data.data(), 256);
    });
    ASSERT_TRUE(r.returned) << r.run.reason << kelo_test::crash_report(r.run.console);
    EXPECT_EQ(model().counters().refused, 0u);
    EXPECT_EQ(std::memcmp(model().contents(), data.data(), data.size()), 0);
}

// Each wait has its limit and its text: a status register that never gives the awaited answer in a
// given phase (the phase told by NSCR and the controller's counters) stops the system with it.
TEST(Flash, EveryTimeLimitStopsWithItsText) {
    using Fault = uint32_t (*)(uint32_t);
    struct Case {
        const char* text;
        uint16_t length;  // 0: the option-bit step at start-up
        Fault fault;
    };
    constexpr uint32_t BSY = flash::NSSR_BSY, WDW = flash::NSSR_WDW;
    static auto after_erase = [](uint32_t c) {
        return model().counters().page_erases[0] == 1 && (c & (flash::NSCR_PER | flash::NSCR_PG)) == 0;
    };
    const Case cases[] = {
        {"BSY timeout: Erase pre-op", 100, [](uint32_t s) { return s | BSY; }},
        {"erase timeout", 100,
         [](uint32_t s) { return (model().control() & flash::NSCR_PER) ? s | BSY : s; }},
        {"BSY timeout: Burst pre-op", 200, [](uint32_t s) { return after_erase(model().control()) ? s | BSY : s; }},
        {"BSY/WDW timeout: Burst write", 200,
         [](uint32_t s) {
             return (model().control() & flash::NSCR_BWR) && model().counters().bursts == 1 ? (s | WDW) & ~BSY : s;
         }},
        {"BSY clear timeout: Burst write", 200,
         [](uint32_t s) { return model().counters().bursts == 1 ? s | BSY : s; }},
        {"BSY timeout: QW pre-write", 100, [](uint32_t s) { return after_erase(model().control()) ? s | BSY : s; }},
        {"WDW timeout: QW pre-write", 100, [](uint32_t s) { return after_erase(model().control()) ? s | WDW : s; }},
        {"WDW timeout: QW write", 100,
         [](uint32_t s) { return (model().control() & flash::NSCR_PG) ? s | WDW : s; }},
        {"BSY clear timeout: QW write", 100,
         [](uint32_t s) { return model().counters().quad_words == 1 ? s | BSY : s; }},
        {"error: QW write", 100,
         [](uint32_t s) { return model().counters().quad_words == 1 ? s | flash::NSSR_PROGERR : s; }},
        {"BSY timeout", 0, [](uint32_t s) { return s | BSY; }},
        {"BSY timeout: programming option bytes", 0,
         [](uint32_t s) { return model().counters().option_programs == 1 ? s | BSY : s; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fresh fresh;
        model().config().status_fault = c.fault;
        static uint16_t length;
        length = c.length;
        if (length == 0) model().set_option_bytes(sim::FlashController::kFactoryOptionBytes);
        static sim::Nanos started;
        const auto r = run([] {
            static uint8_t data[256];
            started = sim::now();
            if (length == 0) kelo_hal_flash_init();
            else kelo_hal_flash_program_page(0, data, length);
        });
        EXPECT_EQ(r.run.end, sim::RunEnd::Halted) << r.run.reason;
        const std::string report = kelo_test::crash_report(r.run.console);
        EXPECT_NE(report.find(std::string(c.text) + "\r\n"), std::string::npos) << report;
        EXPECT_LT(r.run.time - started, 4 * sim::kSecond);
    }
}

// A device fresh from the factory has user option bit 28 set: the first start-up clears it and the
// device restarts once; later start-ups leave the options alone.
TEST(Flash, TheOptionBitIsClearedOnceWithARestart) {
    Fresh fresh;
    model().set_option_bytes(sim::FlashController::kFactoryOptionBytes);
    const auto first = run([] { kelo_hal_flash_init(); });
    EXPECT_EQ(first.run.end, sim::RunEnd::Reset);
    EXPECT_EQ(first.run.reset, sim::ResetKind::OptionByteLoad);
    EXPECT_EQ(model().option_bytes(), sim::FlashController::kFieldOptionBytes);
    const auto second = run([] { kelo_hal_flash_init(); });
    ASSERT_TRUE(second.returned) << second.run.reason;
    EXPECT_EQ(model().counters().option_programs, 1u);
    EXPECT_TRUE(sim::bus::violations().empty()) << sim::bus::violations_text();
}

TEST(Flash, OutOfRangeRequestsAreContractViolations) {
    struct Case {
        uint8_t page;
        uint16_t length;
        bool null_data;
    };
    const Case cases[] = {{0, 0, false}, {0, 8193, false}, {0, 16, true}, {128, 16, false}};
    for (const Case& c : cases) {
        Fresh fresh;
        model().config().size_word = 1024;  // 128 pages
        static const Case* current;
        current = &c;
        const auto r = run([] {
            static uint8_t data[8193];
            kelo_hal_flash_program_page(current->page, current->null_data ? nullptr : data, current->length);
        });
        EXPECT_EQ(r.run.end, sim::RunEnd::Halted);
        EXPECT_NE(kelo_test::crash_report(r.run.console).find("kelo_check failed"), std::string::npos);
        EXPECT_EQ(model().counters().operations, 0u);
    }
}
