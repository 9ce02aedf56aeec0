// The updater service in the image: booted from reset on a staged card, "UpdaterSvc" runs the update;
// success ends in the device's reset with the session file gone, failure leaves the device running and
// the session file in place.
#include <gtest/gtest.h>

#include <string>

#include "package_board.h"
#include "terminal.h"
#include "sim_board.h"
#include "update_test_support.h"

using namespace update_test;

namespace {

sim::RunResult boot_image(sim::SdCard* card) {
    sim::sdmmc_attach(card);
    sim::BootConfig config;
    config.time_limit = 60 * sim::kSecond;
    const sim::RunResult run = sim::boot_marlock(config);
    sim::sdmmc_attach(nullptr);
    return run;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

TEST(UpdaterService, SuccessfulRunResetsTheDevice) {
    auto card = fresh_card();
    Package package;
    package.resources = tar_of({{"assets/", {}}, {"assets/logo.bin", pattern(5000, 1)}});
    package.session = session_json(false, false, false, true);
    on_card(card.get(), [&](Storage* storage) { stage(storage, package); });

    const sim::RunResult run = boot_image(card.get());
    const std::string log = marlock::plain_log(run.console);
    ASSERT_EQ(run.end, sim::RunEnd::Reset) << run.reason << "\n" << log;
    EXPECT_EQ(run.reset, sim::ResetKind::Software);
    EXPECT_TRUE(has(log, "[I][UpdWorker] Stage 11, progress 0")) << log;
    EXPECT_TRUE(has(log, "[I][Updater] Update complete, restarting device"));
    // The reset comes after the session file is deleted and 10 ms have passed.
    EXPECT_GE(run.time, 10 * sim::kMilli);
    on_card(card.get(), [&](Storage* storage) {
        EXPECT_EQ(get(storage, "/ext/assets/logo.bin"), pattern(5000, 1));
        EXPECT_FALSE(exists(storage, "/ext/.update_session.json"));
    });
}

TEST(UpdaterService, FailedRunStaysWithItsErrorAndKeepsTheSessionFile) {
    auto card = fresh_card();
    Package package;
    package.target = 19;
    package.session = session_json(true, true, true, true);
    on_card(card.get(), [&](Storage* storage) { stage(storage, package); });

    const sim::RunResult run = boot_image(card.get());
    const std::string log = marlock::plain_log(run.console);
    EXPECT_NE(run.end, sim::RunEnd::Reset) << log;
    EXPECT_NE(run.end, sim::RunEnd::Halted) << log;
    EXPECT_TRUE(has(log, "[E][Updater] Target mismatch: manifest for '19', device is '20'")) << log;
    EXPECT_TRUE(has(log, "[E][Updater] Update failed: HW Target mismatch #[1-41]")) << log;
    EXPECT_TRUE(has(log, "Startup complete"));
    on_card(card.get(), [&](Storage* storage) {
        EXPECT_EQ(get(storage, "/ext/.update_session.json"), bytes(session_json(true, true, true, true)));
    });
}

}  // namespace
