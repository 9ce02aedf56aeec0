// Identity, the persistent record in backup SRAM, the device reset (what survives it) and whether the
// system may sleep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip.h"
#include "kelo/core/log.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_flash.h"
#include "kelo_hal_nvm.h"
#include "kelo_hal_power.h"
#include "kelo_hal_version.h"
#include "kelo_test.h"

namespace {

// Views the simulated backup SRAM directly, so that tests can plant and inspect a record without
// the functions under test.
NvmData& stored() { return *reinterpret_cast<NvmData*>(sim::backup_sram_memory()); }

}  // namespace

// Each case plants a record, runs the early initialization on it, then checks both what the
// getters report and what is left in memory.
TEST(Nvm, AnInvalidRecordIsResetAndTheDebugFlagSelectsTheLogLevel) {
    struct Case {
        uint32_t magic, version, flags;
        uint8_t boot_mode;
        uint32_t flags_after;
        uint8_t boot_mode_after;
        KeloLogLevel level;  // the default level is Info
    };
    const uint32_t debug = 1u << KeloHalNvmFlagDebug;
    // The two rejected records carry the debug bit and boot mode 1, so anything that survived the
    // reset would show up as the Debug level or the Update mode.
    const Case cases[] = {
        {0xB00B0005, 2, debug, 1, 0, KeloHalNvmBootModeNormal, KeloLogLevelInfo},  // version 2: reset
        {0xB00B0004, 1, debug, 1, 0, KeloHalNvmBootModeNormal, KeloLogLevelInfo},  // wrong magic
        {0xB00B0005, 1, debug, 1, debug, KeloHalNvmBootModeUpdate, KeloLogLevelDebug},
        {0xB00B0005, 1, 1u << KeloHalNvmFlagDetailedFilename, 0, 1u << KeloHalNvmFlagDetailedFilename,
         KeloHalNvmBootModeNormal, KeloLogLevelInfo},
    };
    for (const Case& c : cases) {
        // The non-zero fill also lands in fault_data and switch_pos, so finding zeros there later
        // proves that the reset cleared them.
        std::memset(sim::backup_sram_memory(), 0x5A, sizeof(NvmData));
        stored().header = {c.magic, c.version};
        stored().flags = c.flags;
        stored().boot_mode = c.boot_mode;
        // Static variables let the lambda hand results out without a capture.
        static KeloLogLevel level;
        static bool flag_32, detailed;
        static KeloHalNvmBootMode mode;
        const auto run = kelo_test::run([] {
            kelo_hal_nvm_init_early();
            level = kelo_log_get_level();
            mode = kelo_hal_nvm_get_boot_mode();
            // Flag 32 is one past the last bit of the flags word and must read as clear.
            flag_32 = kelo_hal_nvm_is_flag_set(32);
            detailed = kelo_hal_nvm_is_flag_set(KeloHalNvmFlagDetailedFilename);
            return 0;
        });
        ASSERT_TRUE(run.returned) << run.run.reason;
        EXPECT_EQ(stored().header.magic, 0xB00B0005u);
        EXPECT_EQ(stored().header.version, 1u);
        EXPECT_EQ(stored().flags, c.flags_after);
        EXPECT_EQ(mode, c.boot_mode_after);
        EXPECT_EQ(level, c.level);
        EXPECT_FALSE(flag_32);
        EXPECT_EQ(detailed, (c.flags_after & (1u << KeloHalNvmFlagDetailedFilename)) != 0);
        // Only the two rejected records end with flags of 0; the valid ones keep the 0x5A fill in
        // these fields, so they are not checked for zero.
        if (c.flags_after == 0) {  // a reset record: all 24 bytes zero but the header
            EXPECT_EQ(stored().fault_data, 0u);
            EXPECT_EQ(stored().switch_pos, 0u);
        }
    }
}

TEST(Identity, ThisImageBelongsToHardwareTarget20) {
    static uint8_t target;
    static bool belongs;
    const auto run = kelo_test::run([] {
        target = kelo_hal_version_get_hw_target();
        belongs = kelo_hal_version_do_i_belong_here();
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(target, 20);
    EXPECT_TRUE(belongs);
}

// The device reset ends the run as a software reset; flash and the backup SRAM's record are there at
// the next boot.
TEST(Power, TheDeviceResetKeepsFlashAndTheBackupRecord) {
    // Blank flash at the start means that a match at the second boot comes from the page
    // programmed here.
    sim::chip().flash.blank_device();
    static uint8_t data[64];
    // The pattern runs 0, 3, 6 up to 189 without repeating a value, so shifted data would not
    // compare equal.
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 3);
    const auto first = kelo_test::run([] {
        kelo_hal_nvm_init_early();
        kelo_hal_flash_program_page(7, data, sizeof data);
        // Set after the early initialization, which may have just rewritten the record; set before
        // it, the flag could be wiped with an invalid header.
        reinterpret_cast<NvmData*>(sim::backup_sram_memory())->flags |= 1u << KeloHalNvmFlagDebug;
        // This call does not return; the return below only gives the lambda its result type.
        kelo_hal_power_reset();
        return 0;
    });
    EXPECT_EQ(first.run.end, sim::RunEnd::Reset);
    EXPECT_EQ(first.run.reset, sim::ResetKind::Software);
    static bool same, debug;
    const auto second = kelo_test::run([] {
        kelo_hal_nvm_init_early();
        debug = kelo_hal_nvm_is_flag_set(KeloHalNvmFlagDebug);
        // With 8192-byte pages, page 7 starts 57344 bytes above the flash base.
        same = std::memcmp(kelo_hal_flash_get_memory(kelo_hal_flash_get_base() + 7 * 8192), data, sizeof data) == 0;
        return 0;
    });
    ASSERT_TRUE(second.returned) << second.run.reason;
    EXPECT_TRUE(same);
    EXPECT_TRUE(debug);
    // Clears the record so that its debug flag does not carry over into a later test in the same
    // process.
    std::memset(sim::backup_sram_memory(), 0, sizeof(NvmData));
}

// Two enters and one exit leave the count at 1, so sleep must still be unavailable; the second
// exit brings it back to 0. A plain on/off flag would fail the middle check.
TEST(Power, SleepIsAvailableUnlessSomethingStaysAwake) {
    static bool idle, awake, again;
    const auto run = kelo_test::run([] {
        idle = kelo_hal_power_sleep_available();
        kelo_hal_power_stay_awake_enter();
        kelo_hal_power_stay_awake_enter();
        kelo_hal_power_stay_awake_exit();
        awake = kelo_hal_power_sleep_available();
        kelo_hal_power_stay_awake_exit();
        again = kelo_hal_power_sleep_available();
        return 0;
    });
    ASSERT_TRUE(run.returned);
    EXPECT_TRUE(idle);
    EXPECT_FALSE(awake);
    EXPECT_TRUE(again);
}
