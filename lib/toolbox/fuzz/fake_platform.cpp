/*
 * Stands in for the firmware's storage and runtime services with an in-memory volume, so that
 * fuzzers can run on a host. Directories are a set of paths and files a map from path to bytes,
 * both in one global volume that reset() replaces. A file handle keeps only a path and a position
 * and looks the bytes up on each access, so handles on the same path see each other's writes. A
 * crash call or a zero-size allocation aborts the process.
 */
#include "fake_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelo/core/check.h"
#include "kelo/core/kernel.h"
#include "kelo/core/log.h"
#include "kelo/core/memmgr.h"
#include "kelo/core/string.h"

namespace fake_platform {
namespace {

// A non-empty path is what marks a handle as usable for data. file.type alone does not: it says
// open even after a failed storage_file_open, until the handle is closed.
struct FakeFile {
    File file;  // first: the API hands out &file
    std::string path;
    size_t position = 0;
    bool writable = false;
};

Volume g_volume;
// Handles opened successfully and not yet closed. reset() leaves it alone, so a handle left open
// still counts afterwards.
size_t g_open = 0;
// A non-null token that callers pass around; the code here only compares or stores it and must
// never dereference it.
Storage* const g_storage = reinterpret_cast<Storage*>(static_cast<uintptr_t>(0x1000));

// Works only for handles from storage_file_alloc, which sets the storage pointer checked here and
// places the File at the start of a FakeFile.
FakeFile* fake(File* file) {
    kelo_check(file != nullptr && file->storage != nullptr);
    return reinterpret_cast<FakeFile*>(file);
}

std::string parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/ext/a/b" gives "/ext/a", while "/ext" gives an empty string, which neither reset() nor
    // storage_simply_mkdir puts in dirs.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool valid_path(const std::string& path) {
    // Anything below "/ext/" with non-empty parts; the fuzzers check where the unpacker wrote.
    if (path.rfind("/ext/", 0) != 0 || path.size() > 255) return false;
    // The prefix test has already ruled out an empty path, so back() is valid. "/ext/" itself
    // fails on its trailing slash, and ".." is a name like any other.
    return path.find("//") == std::string::npos && path.back() != '/';
}

}  // namespace

Volume& reset() {
    g_volume = Volume{};
    // Without the root directory the parent check would refuse each open and mkdir.
    g_volume.dirs.insert("/ext");
    return g_volume;
}
Volume& volume() { return g_volume; }
Storage* storage() { return g_storage; }
size_t open_count() { return g_open; }

}  // namespace fake_platform

using namespace fake_platform;

// Runtime services.
extern "C" {
void* kelo_malloc(size_t size) {
    if (size == 0) abort();  // the firmware heap stops the system on malloc(0)
    // Zero-filled like the firmware heap; the stream decoder, for one, relies on that for its
    // starting positions.
    return calloc(1, size);
}
void kelo_free(void* pointer) { free(pointer); }
char* kelo_strdup(const char* text) {
    kelo_check(text != nullptr);
    return strdup(text);
}
void kelo_delay_ms(uint32_t) {}
void kelo_log_print_format(KeloLogLevel, const char*, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // The text is dropped, but formatting still reads the arguments the format names, so a bad
    // string pointer can show up here.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
}
[[noreturn]] void __kelo_crash_with_message(uintptr_t) { abort(); }

File* storage_file_alloc(Storage* storage) {
    kelo_check(storage != nullptr);
    FakeFile* f = new FakeFile();
    f->file.storage = storage;
    return &f->file;
}

bool storage_file_close(File* file) {
    FakeFile* f = fake(file);
    const bool was_open = f->file.type != FileTypeClosed;
    // A failed open sets the type without counting, so only a handle with a path lowers the count.
    if (was_open && !f->path.empty()) --g_open;
    f->file.type = FileTypeClosed;
    f->path.clear();
    return was_open;
}

void storage_file_free(File* file) {
    // Closing first keeps g_open right when a handle is freed while open.
    if (file->type != FileTypeClosed) storage_file_close(file);
    delete fake(file);
}

FS_Error storage_file_get_error(File* file) { return file->error_id; }

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    FakeFile* f = fake(file);
    // Set before the checks, so a handle whose open failed also has to be closed and its close
    // returns true.
    f->file.type = FileTypeOpenFile;
    f->position = 0;
    const std::string p = path;
    auto set = [f](FS_Error e) {
        f->file.error_id = e;
        return e == FSE_OK;
    };
    if (!valid_path(p) || g_volume.dirs.count(p)) return set(FSE_INVALID_NAME);
    // Parents are not created on the way: "/ext/a/b" needs "/ext/a" made first.
    if (!g_volume.dirs.count(parent(p))) return set(FSE_NOT_EXIST);
    const bool present = g_volume.files.count(p) != 0;
    if (open_mode == FSOM_OPEN_EXISTING && !present) return set(FSE_NOT_EXIST);
    if (open_mode == FSOM_CREATE_NEW && present) return set(FSE_EXIST);
    // The index creates a missing entry, and clear() empties one that CREATE_ALWAYS replaces. In
    // the other modes an existing file keeps its bytes.
    if (open_mode == FSOM_CREATE_ALWAYS || !present) g_volume.files[p].clear();
    f->path = p;
    f->writable = (access_mode & FSAM_WRITE) != 0;
    ++g_open;
    return set(FSE_OK);
}

size_t storage_file_read(File* file, void* buff, size_t to_read) {
    FakeFile* f = fake(file);
    if (f->path.empty()) {
        f->file.error_id = FSE_INVALID_PARAMETER;
        return 0;
    }
    const std::vector<uint8_t>& data = g_volume.files[f->path];
    // A seek may leave the position beyond the end. With 10 bytes and position 12 the subtraction
    // would wrap to a huge count, hence the test first. Reading at the end returns 0 with FSE_OK.
    const size_t n = f->position >= data.size() ? 0 : std::min(to_read, data.size() - f->position);
    if (n > 0) memcpy(buff, data.data() + f->position, n);
    f->position += n;
    f->file.error_id = FSE_OK;
    return n;
}

size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    FakeFile* f = fake(file);
    if (f->path.empty() || !f->writable) {
        f->file.error_id = FSE_DENIED;
        return 0;
    }
    size_t n = to_write;
    // Acts as a full card. With a limit of 100 and 90 written, a write of 20 stores 10, returns 10
    // and sets FSE_DENIED. Overwrites count too, and neither removing nor truncating a file gives
    // anything back.
    if (g_volume.bytes_written + n > g_volume.bytes_limit) n = g_volume.bytes_limit - g_volume.bytes_written;
    std::vector<uint8_t>& data = g_volume.files[f->path];
    // Grows only when the write passes the end; after a seek beyond it, resize fills the gap with
    // zeros.
    if (data.size() < f->position + n) data.resize(f->position + n);
    if (n > 0) memcpy(data.data() + f->position, buff, n);
    f->position += n;
    g_volume.bytes_written += n;
    f->file.error_id = n == to_write ? FSE_OK : FSE_DENIED;
    return n;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    FakeFile* f = fake(file);
    if (f->path.empty()) return false;
    // The offset is unsigned, so a relative seek moves forward only.
    const size_t target = from_start ? offset : f->position + offset;
    f->position = target;  // beyond the end reads nothing, as in FatFs for a read-only file
    return true;
}

uint64_t storage_file_tell(File* file) { return fake(file)->position; }
uint64_t storage_file_size(File* file) {
    FakeFile* f = fake(file);
    return f->path.empty() ? 0 : g_volume.files[f->path].size();
}
bool storage_file_eof(File* file) { return storage_file_tell(file) >= storage_file_size(file); }
bool storage_file_truncate(File* file) {
    FakeFile* f = fake(file);
    if (f->path.empty() || !f->writable) return false;
    // Cuts the file at the current position, or extends it with zeros if the position lies beyond
    // the end.
    g_volume.files[f->path].resize(f->position);
    return true;
}

bool storage_simply_mkdir(Storage*, const char* path) {
    const std::string p = path;
    if (g_volume.dirs.count(p)) return true;
    // Makes one level at a time, and a file of the same name blocks it. A directory that already
    // exists counted as success above.
    if (!valid_path(p) || g_volume.files.count(p) || !g_volume.dirs.count(parent(p))) return false;
    g_volume.dirs.insert(p);
    return true;
}

FS_Error storage_common_remove(Storage*, const char* path) {
    // Looks at files only, so a directory path gives FSE_NOT_EXIST.
    return g_volume.files.erase(path) != 0 ? FSE_OK : FSE_NOT_EXIST;
}

FS_Error storage_common_stat(Storage*, const char* path, FileInfo* info) {
    const std::string p = path;
    if (g_volume.dirs.count(p)) {
        if (info != nullptr) *info = FileInfo{FILE_INFO_FLAG_DIR, 0};
        return FSE_OK;
    }
    auto it = g_volume.files.find(p);
    if (it == g_volume.files.end()) return FSE_NOT_EXIST;
    if (info != nullptr) *info = FileInfo{0, it->second.size()};
    return FSE_OK;
}
}

extern "C" void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                                          const char* fileextension, KeloString* nextfilename, uint8_t max_len) {
    std::string path = std::string(dirname) + "/" + filename + fileextension;
    uint16_t counter = 0;
    // Tries the plain name, then 1, 2 and so on until a path is free. With a.txt and a1.txt
    // present it stops at a2.txt and hands back "a2", without directory or extension.
    while (storage_common_stat(storage, path.c_str(), nullptr) == FSE_OK) {
        ++counter;
        path = std::string(dirname) + "/" + filename + std::to_string(counter) + fileextension;
    }
    std::string name = filename;
    if (counter != 0 && max_len > name.size()) name += std::to_string(counter);
    kelo_string_set_str(nextfilename, name.c_str());
}
