/*
 * Takes the hardware target from the image's version record and compares it with this device's
 * own.
 */
#include "kelo_hal_version.h"

namespace {

constexpr uint8_t kDeviceHwTarget = 20;

}  // namespace

extern "C" {

const Version* kelo_hal_version_get_firmware_version(void) { return version_get(); }

uint8_t kelo_hal_version_get_hw_target(void) {
    const Version* version = kelo_hal_version_get_firmware_version();
    // A null record yields 20, so kelo_hal_version_do_i_belong_here then returns true.
    return version != nullptr ? version_get_target(version) : kDeviceHwTarget;
}

bool kelo_hal_version_do_i_belong_here(void) { return kelo_hal_version_get_hw_target() == kDeviceHwTarget; }

}  // extern "C"
