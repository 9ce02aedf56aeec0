// The release that `marlock demo` installs: every input generated from fixed seeds, so that the demo
// writes the same bytes on every machine and every run.
#pragma once

#include <cstdint>
#include <string>

namespace marlock {

struct DemoRelease {
    std::string stage;             // the updater stage image the package names
    std::string firmware;          // the microcontroller's firmware binary (about 1 MiB)
    uint32_t firmware_address = 0x08000000u;
    std::string radio_stack;       // SiWx917 radio stack image
    std::string coprocessor_fw;    // SiWx917 firmware image
    std::string resources;         // the new resource set, its Manifest at the top
    std::string old_resources;     // the set already on the card, its Manifest at the top
    uint32_t resource_files = 0;   // files in the new set (the Manifest not counted)
    uint32_t old_resource_files = 0;
};

// Writes the release's inputs into `folder` (which must exist and be empty) and fills `*release` with
// their paths. False with the reason in *error.
bool write_demo_release(const std::string& folder, DemoRelease* release, std::string* error);

}  // namespace marlock
