// Virtual-board control of the RTC model (the backup domain's clock).
#pragma once

namespace sim {

// The backup domain loses power: clock source, calendar and backup registers are cleared. Until then
// they are kept across boots of the process, and the calendar counts the simulated time of each run.
void rtc_power_loss();

}  // namespace sim
