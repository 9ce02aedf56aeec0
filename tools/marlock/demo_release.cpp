/*
 * Generates the demo's input files from fixed seeds: two firmware-like images, two blocks of plain
 * generated bytes and two resource folders with their Manifest files. write_demo_release fills in
 * the paths and then writes each item with a generator of its own, so changing one item leaves the
 * others alone. Within a resource set a single generator supplies sizes and contents in turn, so
 * there the order of the calls decides the bytes. Writing stops at the first failure, with the
 * reason in *error.
 */
#include "demo_release.h"

#include <nettle/md5.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace marlock {

namespace {

namespace fs = std::filesystem;

// xorshift64*: the same bytes everywhere, whatever the standard library.
class Bytes {
public:
    // The final "| 1" keeps the state from being zero, where the shifts and XORs would stay stuck
    // for ever.
    explicit Bytes(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull | 1) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    std::vector<uint8_t> block(size_t size) {
        std::vector<uint8_t> out(size);
        // Takes the top byte of each output, as the low bits of this kind of generator are the
        // weakest. Each byte costs one step of the state.
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(next() >> 56);
        return out;
    }

private:
    uint64_t state_;
};

// An error in making the parent folders is not reported here, but shows up when fopen fails.
bool write_file(const fs::path& path, const std::vector<uint8_t>& data, std::string* error) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered data may reach the disk only at fclose, so a full disk can first show here.
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) *error = path.string() + ": " + std::strerror(errno != 0 ? errno : EIO);
    return ok;
}

std::string md5_hex(const std::vector<uint8_t>& data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), data.data());
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    std::string hex;
    char pair[3];
    for (uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

// Both size bounds are inclusive, and largest must not be below smallest.
struct FolderPlan {
    const char* name;
    const char* extension;
    int files;
    size_t smallest, largest;
};

// A resource set: the folders with their files, and the Manifest that lists them (folders first, as
// the updater removes files forwards and folders backwards).
bool write_resource_set(const fs::path& root, const char* version, const std::vector<FolderPlan>& plan,
                        uint64_t seed, uint32_t* count, std::string* error) {
    Bytes random(seed);
    // Folder and file lines are gathered in two strings because they are produced together, yet
    // every D: line must come before the first F: line.
    std::string folders = std::string("V:") + version + "\nT:1796083200\n", files;
    *count = 0;
    for (const FolderPlan& folder : plan) {
        // Parents before their children.
        for (const char* slash = std::strchr(folder.name, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
            const std::string parent(folder.name, slash);
            // "anims/boot" first adds D:anims; "anims/lock" then finds that line and does not
            // repeat it. The folder itself is added below without such a test, so a plan must name
            // it once and not after one of its children.
            if (folders.find("D:" + parent + "\n") == std::string::npos) folders += "D:" + parent + "\n";
        }
        folders += std::string("D:") + folder.name + "\n";
        for (int i = 0; i < folder.files; ++i) {
            // For bounds 200 and 3000 the remainder is 0..2800, which gives sizes 200..3000.
            const size_t size = folder.smallest + random.next() % (folder.largest - folder.smallest + 1);
            const std::vector<uint8_t> data = random.block(size);
            const char* last = std::strrchr(folder.name, '/');
            char name[96];
            // File 7 of "anims/boot" becomes "anims/boot/boot_007.bin", and file 7 of "icons"
            // becomes "icons/icons_007.png". Names must fit in the 96 bytes, or they are cut.
            std::snprintf(name, sizeof name, "%s/%s_%03d.%s", folder.name, last != nullptr ? last + 1 : folder.name, i,
                          folder.extension);
            if (!write_file(root / name, data, error)) return false;
            files += "F:" + md5_hex(data) + ":" + std::to_string(size) + ":" + name + "\n";
            ++*count;
        }
    }
    const std::string manifest = folders + files;
    return write_file(root / "Manifest", std::vector<uint8_t>(manifest.begin(), manifest.end()), error);
}

// A Cortex-M image: the initial stack pointer and the reset vector first, then code-like bytes.
std::vector<uint8_t> firmware_image(size_t size, uint32_t address, uint64_t seed) {
    // The size must be at least 8 bytes, as two words are copied over the start.
    std::vector<uint8_t> image = Bytes(seed).block(size);
    // The reset vector points 0x200 bytes into the image, with bit 0 set for Thumb code: a base of
    // 0x08000000 gives 0x08000201.
    const uint32_t words[2] = {0x200C0000u, address + 0x201u};
    std::memcpy(image.data(), words, sizeof words);
    return image;
}

}  // namespace

// The paths are set before any file is written, so after a failure they may name files that do not
// exist.
bool write_demo_release(const std::string& folder, DemoRelease* release, std::string* error) {
    const fs::path root(folder);
    *release = DemoRelease{};
    release->stage = (root / "updater_stage.bin").string();
    release->firmware = (root / "marlock_fw.bin").string();
    release->radio_stack = (root / "siwx917_nwp.rps").string();
    release->coprocessor_fw = (root / "siwx917_m4.rps").string();
    release->resources = (root / "resources").string();
    release->old_resources = (root / "resources_old").string();

    if (!write_file(release->stage, firmware_image(96 * 1024, 0x20000000u, 1), error) ||
        !write_file(release->firmware, firmware_image(1024 * 1024 + 37 * 1024, release->firmware_address, 2), error) ||
        !write_file(release->radio_stack, Bytes(3).block(640 * 1024), error) ||
        !write_file(release->coprocessor_fw, Bytes(4).block(256 * 1024), error))
        return false;

    const std::vector<FolderPlan> fresh = {
        {"fonts", "bin", 12, 2048, 24576},      {"icons", "png", 80, 200, 3000},
        {"anims/boot", "bin", 40, 1024, 8192},  {"anims/lock", "bin", 40, 1024, 8192},
        {"sounds", "wav", 30, 4096, 32768},     {"lang", "json", 24, 300, 6000},
        {"scenes/setup", "bin", 50, 500, 4000}, {"scenes/status", "bin", 50, 500, 4000},
    };
    // In the folders both sets share, the old set has fewer files under the same names, so the new
    // set covers them all. Only "legacy" and its 40 files have no counterpart, and these are what
    // the update has to remove.
    const std::vector<FolderPlan> old = {
        {"fonts", "bin", 10, 2048, 24576},   {"icons", "png", 70, 200, 3000}, {"anims/boot", "bin", 30, 1024, 8192},
        {"sounds", "wav", 25, 4096, 32768},  {"lang", "json", 20, 300, 6000}, {"legacy", "bin", 40, 500, 4000},
    };
    return write_resource_set(release->resources, "2.4.0", fresh, 5, &release->resource_files, error) &&
           write_resource_set(release->old_resources, "2.3.1", old, 6, &release->old_resource_files, error);
}

}  // namespace marlock
