// The firmware's tar walk (plain or heatshrink-compressed archive, filter, unpack into a folder) over an
// in-memory storage. Nothing may stop the system, every file must be closed again, and nothing may be
// written outside the destination.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_platform.h"
#include "toolbox/tar/tar_archive.h"

namespace {

// Unpacks arbitrary bytes as an archive into "/ext/out" and then inspects the whole volume for
// anything created elsewhere. The entry point stores the input as a file, runs open, unpack and
// free, and checks open handles only after the free. The path helper then rejects any name with a
// parent-folder component.
bool has_dotdot(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("/\\", start);
        // Only a whole component counts: "/ext/out/a/../b" matches, "/ext/out/..b" does not.
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0 &&
            (end == std::string::npos ? path.size() - start : end - start) == 2)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool filter(const char* name, bool, void*) { return strstr(name, "skip") == nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (256u << 10)) return 0;
    fake_platform::Volume& volume = fake_platform::reset();
    volume.files["/ext/in.tar"].assign(data, data + size);
    volume.dirs.insert("/ext/out");
    const bool compressed = size >= 4 && memcmp(data, "HSDS", 4) == 0;

    TarArchive* archive = tar_archive_alloc(fake_platform::storage());
    tar_archive_set_file_callback(archive, filter, nullptr);
    if (tar_archive_open(archive, "/ext/in.tar", compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead)) {
        // The result is ignored because damaged archives may fail; only the effects on the volume
        // count.
        tar_archive_unpack_to(archive, "/ext/out", nullptr);
        int32_t processed = 0, total = 0;
        // The total must equal the stored file's size, for compressed input too.
        if (!tar_archive_get_read_progress(archive, &processed, &total) || total != static_cast<int32_t>(size)) abort();
    }
    tar_archive_free(archive);

    if (fake_platform::open_count() != 0) abort();
    // The reset left only "/ext", so apart from the input and the destination folder, everything
    // found here came from unpacking.
    for (const auto& [path, bytes] : volume.files) {
        if (path == "/ext/in.tar") continue;
        if (path.rfind("/ext/out/", 0) != 0 || has_dotdot(path)) abort();
    }
    for (const std::string& dir : volume.dirs) {
        if (dir == "/ext" || dir == "/ext/out") continue;
        if (dir.rfind("/ext/out/", 0) != 0 || has_dotdot(dir)) abort();
    }
    return 0;
}
