// `marlock demo` without a card: a real update on the virtual board. A release made from generated
// inputs is packed with `pkg build`, staged on a new card that already holds an older resource set, the
// updater image boots and installs it while the terminal shows the stage and its progress, and at the end
// the result is checked against the release and the simulated time of each stage is printed.
#pragma once

#include <string>

namespace marlock {

struct UpdateDemoOptions {
    std::string keep;     // a folder that keeps the release, the package and the card (empty: TMPDIR, removed)
    double pacing = 0.0;  // simulated seconds per wall second (0: as fast as it goes)
};

// Exit status: 0 when the update was installed and every check holds, 1 otherwise.
int run_update_demo(const UpdateDemoOptions& options);

}  // namespace marlock
