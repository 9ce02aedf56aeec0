// Device identity: the image's version record and the hardware target it is built for.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

const Version* kelo_hal_version_get_firmware_version(void);
uint8_t kelo_hal_version_get_hw_target(void);
// True exactly when the image is built for this device's hardware target (20).
bool kelo_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
