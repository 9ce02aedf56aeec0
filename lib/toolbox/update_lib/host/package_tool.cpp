/*
 * Builds an update package folder from host files and checks DfuSe images against the layout the
 * updater accepts. build_package drives the rest: it settles options, inputs, destination and file
 * names first, then writes the parts into a PackageDraft beside the destination and swaps that
 * folder into place at the end. Resources pass through add_folder into microtar, whose write
 * callback feeds an ArchiveSink that stores the bytes plainly or compresses them with heatshrink.
 * make_dfuse and inspect_dfuse write and read the same byte layout, so a change to one needs the
 * matching change in the other.
 */
#include "package_tool.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "heatshrink/heatshrink_encoder.h"
#include "host_files.h"
#include "microtar/microtar.h"
#include "package_board.h"
#include "toolbox/crc32_calc.h"
#include "toolbox/update_lib/dfu_file.h"
#include "toolbox/update_lib/update_config.h"

namespace fs = std::filesystem;

namespace update_pkg {

namespace {

std::string hex32(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", value);
    return buf;
}

// Little-endian, low byte first, as get16 reads it back: 0x011A is stored as 1A 01.
void put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The bytes are widened before shifting because a byte promotes to int, and 0x80 or more shifted
// left by 24 does not fit a signed 32-bit int.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool read_host_file(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    std::error_code ec;
    // Checked before opening, so that a folder or a device gets a clear message instead of
    // whatever opening and reading it would give.
    if (!fs::is_regular_file(path, ec)) {
        *error = path + ": " + (fs::exists(path, ec) ? "not a regular file" : "no such file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = path + ": read error";
        return false;
    }
    return true;
}

std::string json_escape(const std::string& text) {
    std::string out;
    // The unsigned type matters: with a signed char, UTF-8 bytes would be negative and fall into
    // the control character branch.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Characters the card's FAT/exFAT volumes refuse in a name, so the updater could not create the entry.
bool fat_name_ok(const std::string& component, std::string* why) {
    if (component.empty() || component == "." || component == "..") {
        *why = "empty, \".\" or \"..\" path component";
        return false;
    }
    for (const unsigned char c : component) {
        // The control character test has to come first, because strchr given a zero byte matches
        // the terminator of the list. "/" is not in the list since entry_name_ok has already split
        // the name on it.
        if (c < 0x20 || std::strchr("\"*:<>?\\|", c) != nullptr) {
            *why = std::string("character ") + (c < 0x20 ? "0x" + std::to_string(c) : std::string(1, static_cast<char>(c))) +
                   " is not allowed in a file name on the card";
            return false;
        }
    }
    if (component.back() == ' ' || component.back() == '.') {
        *why = "a name ending in a space or a dot is changed by the card's file system";
        return false;
    }
    return true;
}

// A tar entry name (relative, "/" separated, a trailing "/" for folders) checked as the updater needs it.
bool entry_name_ok(const std::string& name, std::string* why) {
    // The trailing "/" of a folder counts towards the limit, so a folder's path can be one
    // character shorter than a file's.
    if (name.size() > MTAR_NAME_MAX) {
        *why = "name of " + std::to_string(name.size()) + " characters; tar entries hold at most 100";
        return false;
    }
    std::string rest = name;
    // One trailing "/" marks a folder and is dropped. A second one stays and yields an empty
    // component, so "a/b/" passes while "a/b//" is refused.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t start = 0;
    // The test is <= so that an empty last component is still looked at. For "a//b" the components
    // are "a" and then "", which fat_name_ok refuses; a leading "/" or an empty name fails in the
    // same way.
    while (start <= rest.size()) {
        const size_t slash = rest.find('/', start);
        const std::string component = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!fat_name_ok(component, why)) return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// ---- The resources archive, streamed to a file ----

// Where the archive's bytes go: straight to the file, or through the heatshrink encoder.
class ArchiveSink {
public:
    // Neither pointer is owned: the caller closes the file and frees the encoder, and both must
    // outlive the sink. A null encoder means plain storage.
    ArchiveSink(FILE* out, heatshrink_encoder* encoder) : out_(out), encoder_(encoder) {}
    bool put(const uint8_t* data, size_t size) {
        if (encoder_ == nullptr) return write(data, size);
        // The encoder takes no more than its input buffer has room for and reports the amount in
        // `taken`. It must be drained before the next piece, as heatshrink refuses new input while
        // it still has buffered data to process.
        while (size > 0) {
            size_t taken = 0;
            if (heatshrink_encoder_sink(encoder_, const_cast<uint8_t*>(data), size, &taken) < 0) return false;
            data += taken;
            size -= taken;
            if (!drain()) return false;
        }
        return true;
    }
    // Call once, after the last put(): the encoder holds back input until it is told that no more
    // follows, so without this the end of the archive would be missing. HSER_FINISH_MORE means
    // output is still waiting, so the loop alternates finishing and draining until the encoder is
    // done. Plain storage has nothing to flush.
    bool finish() {
        if (encoder_ == nullptr) return true;
        for (;;) {
            const HSE_finish_res r = heatshrink_encoder_finish(encoder_);
            if (r < 0) return false;
            if (r != HSER_FINISH_MORE) return true;
            if (!drain()) return false;
        }
    }
    uint64_t bytes() const { return bytes_; }

private:
    // Counts what goes to the file, which is the compressed size when an encoder is used. The
    // count is raised before the write, so it is meaningful only if the write succeeded.
    bool write(const uint8_t* data, size_t size) {
        bytes_ += size;
        return size == 0 || std::fwrite(data, 1, size, out_) == size;
    }
    // Polls until the encoder has no more output. The last poll may return bytes together with its
    // "empty" result, so the buffer is written before the result is examined.
    bool drain() {
        uint8_t buffer[4096];
        for (;;) {
            size_t produced = 0;
            const HSE_poll_res r = heatshrink_encoder_poll(encoder_, buffer, sizeof buffer, &produced);
            if (r < 0 || !write(buffer, produced)) return false;
            if (r != HSER_POLL_MORE) return true;
        }
    }
    FILE* out_;
    heatshrink_encoder* encoder_;
    uint64_t bytes_ = 0;
};

int sink_write(void* stream, const void* data, unsigned size) {
    return static_cast<ArchiveSink*>(stream)->put(static_cast<const uint8_t*>(data), size) ? static_cast<int>(size)
                                                                                            : MTAR_EWRITEFAIL;
}
// Closing the archive leaves the file open: it belongs to the caller, which still has to check the
// result of closing it.
int sink_close(void*) { return MTAR_ESUCCESS; }
// There is no read or seek callback, so the archive can only be written from front to back. That
// is what lets the bytes pass through a compressor.
const mtar_ops_t kSinkOps = {nullptr, sink_write, nullptr, sink_close};

// Bytes done of all the package's inputs, for the progress line.
struct Counter {
    const ProgressFn* progress = nullptr;
    uint64_t done = 0;
    uint64_t total = 0;
    void add(uint64_t n) {
        done += n;
        // Both a null pointer and an empty function mean that nobody listens; the count is kept
        // either way.
        if (progress != nullptr && *progress) (*progress)("building", done, total);
    }
};

constexpr size_t kChunk = 64 * 1024;

// Packs one folder level and calls itself for subfolders. Entry names are taken relative to
// `root`, which stays the same through the recursion, while `folder` is the level being read. The
// first failure ends the whole walk with its reason in *error.
bool add_folder(mtar_t* tar, const fs::path& root, const fs::path& folder, Counter* counter, std::string* error) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry);
    if (ec) {
        *error = folder.string() + ": " + ec.message();
        return false;
    }
    // Directory iteration has no defined order; sorting gives the same entry order for the same
    // tree on each run.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        struct stat st {};
        // lstat does not follow links, so a symbolic link reaches the last branch and is refused
        // instead of being packed as its target.
        if (::lstat(entry.path().c_str(), &st) != 0) {
            *error = entry.path().string() + ": " + std::strerror(errno);
            return false;
        }
        mtar_header_t header{};
        // The header field is unsigned, so a time before 1970 is stored as 0 instead of wrapping
        // to a far future one.
        header.mtime = static_cast<unsigned>(st.st_mtime > 0 ? st.st_mtime : 0);
        std::string why;
        if (S_ISDIR(st.st_mode)) {
            const std::string name = relative + "/";
            if (!entry_name_ok(name, &why)) {
                *error = "resources: " + name + ": " + why;
                return false;
            }
            header.type = MTAR_TDIR;
            header.mode = 0755;
            std::snprintf(header.name, sizeof header.name, "%s", name.c_str());
            if (mtar_write_header(tar, &header) != MTAR_ESUCCESS) {
                *error = "resources: " + name + ": writing the archive failed";
                return false;
            }
            // The folder's own entry is already written here, so an unpacker that reads in order
            // meets a folder before its contents. An empty folder still gets its entry.
            if (!add_folder(tar, root, entry.path(), counter, error)) return false;
        } else if (S_ISREG(st.st_mode)) {
            if (!entry_name_ok(relative, &why)) {
                *error = "resources: " + relative + ": " + why;
                return false;
            }
            // The size field of the microtar header is an unsigned int, so a larger size would be
            // cut down by the cast below and no longer match the data.
            if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
                *error = "resources: " + relative + ": files of 4 GiB or more do not fit the archive";
                return false;
            }
            FILE* in = std::fopen(entry.path().c_str(), "rb");
            if (in == nullptr) {
                *error = entry.path().string() + ": " + std::strerror(errno);
                return false;
            }
            header.type = MTAR_TREG;
            header.mode = 0644;
            // The header goes out before the data and cannot be corrected afterwards, so the size
            // read by lstat is binding for the copy loop.
            header.size = static_cast<unsigned>(st.st_size);
            std::snprintf(header.name, sizeof header.name, "%s", relative.c_str());
            bool ok = mtar_write_header(tar, &header) == MTAR_ESUCCESS;
            uint64_t left = static_cast<uint64_t>(st.st_size);
            // Static, to keep 64 KiB off the stack of a recursive function. The recursion happens
            // in the folder branch, so no caller has data in the buffer at that time.
            static uint8_t chunk[kChunk];
            while (ok && left > 0) {
                // Reading is capped by what the header announced, so a file that grows meanwhile
                // is cut at its old size. One that shrinks leaves `left` above 0 and fails below,
                // since a record shorter than its header says would misplace the entries after it.
                const size_t n = std::fread(chunk, 1, std::min<uint64_t>(left, kChunk), in);
                if (n == 0) break;
                ok = mtar_write_data(tar, chunk, static_cast<unsigned>(n)) == MTAR_ESUCCESS;
                left -= n;
                counter->add(n);
            }
            const bool read_error = std::ferror(in) != 0;
            std::fclose(in);
            if (!ok || read_error || left > 0) {
                *error = "resources: " + relative + ": " +
                         (!ok ? "writing the archive failed" : read_error ? "read error" : "the file shrank while it was read");
                return false;
            }
        } else {
            *error = "resources: " + relative +
                     ": not a regular file or folder (links and special files are skipped by the updater, "
                     "so the installed set would miss it)";
            return false;
        }
    }
    return true;
}

// Sums the regular files below a folder for the progress total, leaving out links as add_folder
// does not pack them. Errors are not reported here; add_folder walks the same tree later and gives
// the reason.
uint64_t folder_bytes(const std::string& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
    return total;
}

// Copies a host file into `out` in pieces, continuing the CRC-32 in *crc.
bool copy_into(const std::string& path, FILE* out, uint32_t* crc, Counter* counter, std::string* error) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    static uint8_t chunk[kChunk];
    bool ok = true;
    // fread returns 0 both at the end of the file and on an error, so ferror decides after the
    // loop. A failed write ends the loop through `ok`. With a null `crc` the bytes are copied
    // without a checksum.
    for (size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        if (crc != nullptr) *crc = crc32_calc_buffer(*crc, chunk, n);
        ok = std::fwrite(chunk, 1, n, out) == n;
        counter->add(n);
    }
    if (std::ferror(in)) {
        *error = path + ": read error";
        ok = false;
    } else if (!ok) {
        *error = "writing the package failed: " + std::string(std::strerror(errno));
    }
    std::fclose(in);
    return ok;
}

// A folder this tool built: manifest.json and only files its manifest names.
bool is_built_package(const fs::path& folder, std::string* why) {
    std::error_code ec;
    const fs::path manifest = folder / kManifestName;
    // symlink_status makes a link named like the manifest fail the test. The 1 MiB limit comes
    // before the text is read into memory.
    if (!fs::is_regular_file(fs::symlink_status(manifest, ec)) || fs::file_size(manifest, ec) > (1u << 20)) {
        *why = "it holds no manifest.json";
        return false;
    }
    std::ifstream in(manifest, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == kManifestName) continue;
        if (!fs::is_regular_file(entry.symlink_status(ec))) {
            *why = "it holds " + name + ", which is not a file of a package";
            return false;
        }
        // The manifest is searched as text, not parsed. Including both quotes makes the match
        // exact: a file resources.tar is not accepted because the manifest names
        // "resources.tar.hs".
        if (text.find("\"" + json_escape(name) + "\"") == std::string::npos) {
            *why = "it holds " + name + ", which its manifest does not name";
            return false;
        }
    }
    return true;
}

std::string file_name_of(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

// ---- DfuSe ----

std::vector<uint8_t> make_dfuse(const std::vector<DfuElement>& elements) {
    std::vector<uint8_t> out;
    uint32_t target_size = 0;
    for (const DfuElement& e : elements) target_size += DFU_FILE_ELEMENT_HEADER_SIZE + static_cast<uint32_t>(e.data.size());
    const uint32_t image_size = DFU_FILE_PREFIX_SIZE + DFU_FILE_TARGET_PREFIX_SIZE + target_size;
    out.insert(out.end(), {'D', 'f', 'u', 'S', 'e', 1});
    put32(&out, image_size);
    out.push_back(1);  // targets
    const char kTargetName[] = "Internal Flash";
    const size_t target_at = out.size();
    // These 11 bytes are the signature, the alternate setting 0 and a four-byte little-endian 1
    // that marks the target as named. inspect_dfuse reads the alternate setting at offset 6 and
    // the name at offset 11.
    out.insert(out.end(), {'T', 'a', 'r', 'g', 'e', 't', 0, 1, 0, 0, 0});
    // The name field has a fixed 255 bytes. Filling it with zeros first also terminates the name,
    // which is copied without its own terminator.
    out.resize(target_at + 11 + 255, 0);
    std::memcpy(out.data() + target_at + 11, kTargetName, sizeof kTargetName - 1);
    put32(&out, target_size);
    put32(&out, static_cast<uint32_t>(elements.size()));
    for (const DfuElement& e : elements) {
        put32(&out, e.address);
        put32(&out, static_cast<uint32_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    put16(&out, pqv_dfu_params.device);
    put16(&out, pqv_dfu_params.product);
    put16(&out, pqv_dfu_params.vendor);
    put16(&out, DFU_FILE_BCD_DFU);
    out.insert(out.end(), {'U', 'F', 'D', DFU_FILE_SUFFIX_SIZE});
    // The stored value is the CRC register before the final complement.
    put32(&out, ~crc32_calc_buffer(0, out.data(), out.size()));
    return out;
}

// Gathers findings instead of stopping at the first. `problems` make build_package refuse the
// image, while `notes` do not. An early return happens only where the walk has lost its place and
// further offsets would mean nothing.
DfuLayout inspect_dfuse(const std::vector<uint8_t>& file) {
    DfuLayout layout;
    auto problem = [&layout](const std::string& text) { layout.problems.push_back(text); };
    const size_t size = file.size();
    // The fixed offsets into the prefix and suffix below depend on this minimum length.
    if (size < DFU_FILE_PREFIX_SIZE + DFU_FILE_SUFFIX_SIZE) {
        problem("file of " + std::to_string(size) + " bytes is shorter than a prefix and a suffix (27 bytes)");
        return layout;
    }
    // Running the CRC over the stored register value brings the register to 0, and the final
    // complement turns that into 0xFFFFFFFF. One pass over the complete file therefore checks it
    // without cutting off the last four bytes.
    if (crc32_calc_buffer(0, file.data(), size) != 0xFFFFFFFFu)
        problem("file CRC does not match the suffix's dwCRC (stored " + hex32(get32(&file[size - 4])) + ", computed " +
                hex32(~crc32_calc_buffer(0, file.data(), size - 4)) + ")");
    const uint8_t* p = file.data();
    if (std::memcmp(p, "DfuSe", 5) != 0) problem("prefix signature is not \"DfuSe\"");
    if (p[5] != 1) problem("prefix bVersion is " + std::to_string(p[5]) + ", not 1");
    const uint32_t image_size = get32(p + 6);
    // Widened to 64 bits, since a damaged size close to 4 GiB would wrap when the suffix length is
    // added and could match by accident.
    if (static_cast<uint64_t>(image_size) + DFU_FILE_SUFFIX_SIZE != size)
        problem("prefix DFUImageSize is " + std::to_string(image_size) + ", the file without its suffix is " +
                std::to_string(size - DFU_FILE_SUFFIX_SIZE) + " bytes");
    // Offsets in the suffix: device 0, product 2, vendor 4, DFU version 6, signature 8, length 11,
    // CRC 12.
    const uint8_t* s = p + size - DFU_FILE_SUFFIX_SIZE;
    if (s[11] != DFU_FILE_SUFFIX_SIZE) problem("suffix bLength is " + std::to_string(s[11]) + ", not 16");
    if (get16(s + 6) != DFU_FILE_BCD_DFU) problem("suffix bcdDFU is " + hex32(get16(s + 6)) + ", not 0x011A (DfuSe)");
    if (get16(s + 4) != pqv_dfu_params.vendor || get16(s + 2) != pqv_dfu_params.product ||
        get16(s) != pqv_dfu_params.device) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "suffix identifiers %04X:%04X device %04X, the updater expects %04X:%04X device %04X",
                      get16(s + 4), get16(s + 2), get16(s), pqv_dfu_params.vendor, pqv_dfu_params.product,
                      pqv_dfu_params.device);
        problem(buf);
    }
    const uint8_t targets = p[10];
    if (targets == 0) problem("the prefix lists no targets");
    // Walking stops before the suffix. The positions are 64-bit so that adding a 32-bit element
    // size cannot wrap and slip past the bounds checks.
    const uint64_t body_end = size - DFU_FILE_SUFFIX_SIZE;
    uint64_t at = DFU_FILE_PREFIX_SIZE;
    std::map<uint32_t, uint32_t> page_owner;  // page -> element address, to find pages written twice
    for (unsigned t = 0; t < targets; ++t) {
        if (at + DFU_FILE_TARGET_PREFIX_SIZE > body_end) {
            problem("target " + std::to_string(t) + " runs past the end of the image: the updater stops its walk there");
            return layout;
        }
        DfuLayoutTarget target;
        target.alternate = p[at + 6];
        const char* name = reinterpret_cast<const char*>(p + at + 11);
        // The field may be filled to its last byte with no terminator, so the length is capped at
        // 255.
        target.name.assign(name, strnlen(name, 255));
        const uint32_t target_size = get32(p + at + 266);
        const uint32_t elements = get32(p + at + 270);
        at += DFU_FILE_TARGET_PREFIX_SIZE;
        const uint64_t target_start = at;
        // The element count comes straight from the file, but the loop stays bounded by the file's
        // size: a pass moves `at` on by at least the element header, and a header that does not
        // fit ends the walk.
        for (uint32_t e = 0; e < elements; ++e) {
            const std::string which = "target " + std::to_string(t) + " element " + std::to_string(e);
            if (at + DFU_FILE_ELEMENT_HEADER_SIZE > body_end) {
                problem(which + ": header runs past the end of the image: the updater stops its walk there");
                layout.targets.push_back(target);
                return layout;
            }
            DfuLayoutElement element;
            element.address = get32(p + at);
            element.size = get32(p + at + 4);
            element.offset = at + DFU_FILE_ELEMENT_HEADER_SIZE;
            at = element.offset + element.size;
            // Stored before the data is checked, so that the layout also lists the element whose
            // data runs past the end.
            target.elements.push_back(element);
            const std::string where = which + " at " + hex32(element.address) + " (" + std::to_string(element.size) + " bytes)";
            if (at > body_end) {
                problem(where + ": data runs past the end of the image");
                layout.targets.push_back(target);
                return layout;
            }
            // First byte after the element, in 64 bits because address plus size may exceed 4 GiB.
            // The checks below form one chain, so an element reports just its first failure, and
            // pages are recorded only for elements that passed the earlier ones.
            const uint64_t end = static_cast<uint64_t>(element.address) + element.size;
            if (element.address % kFlashPage != 0) {
                problem(where + ": address is not on a flash page boundary (8192 bytes); the updater refuses it");
            } else if (element.address < kFlashBase || end >= kFlashEnd) {
                problem(where + ": outside the flash " + hex32(kFlashBase) + ".." + hex32(kFlashEnd) +
                        " (the end must lie below the flash end); the updater skips it");
            } else if (end > kFlashReachEnd) {
                problem(where + ": ends beyond " + hex32(kFlashReachEnd) +
                        "; the updater's page index reaches the first 256 pages only");
            } else if (element.size > 0) {
                // `end - 1` is the last byte written, so an element ending exactly on a boundary
                // does not claim the next page. With 8192-byte pages, one at kFlashBase + 8192
                // covers page 1 if it has 8192 bytes and pages 1 and 2 if it has 8193.
                for (uint32_t page = (element.address - kFlashBase) / kFlashPage;
                     page <= static_cast<uint32_t>((end - 1 - kFlashBase) / kFlashPage); ++page) {
                    // emplace keeps the existing entry, so later elements on a page are reported
                    // against the first one there. The map lives outside the target loop and so
                    // finds overlaps between targets too.
                    auto [it, fresh] = page_owner.emplace(page, element.address);
                    if (!fresh)
                        problem(where + ": shares flash page " + std::to_string(page) + " with the element at " +
                                hex32(it->second) + "; each page is erased before it is written, so one would be lost");
                }
            } else {
                layout.notes.push_back(where + ": empty element");
            }
        }
        // Elements are walked by their count and own sizes, so a wrong total here does not shift
        // the next target; hence a note and not a problem.
        if (at - target_start != target_size)
            layout.notes.push_back("target " + std::to_string(t) + ": dwTargetSize " + std::to_string(target_size) +
                                   " differs from its elements' " + std::to_string(at - target_start) + " bytes (not used)");
        layout.targets.push_back(target);
    }
    if (at != body_end)
        layout.notes.push_back(std::to_string(body_end - at) + " bytes between the last element and the suffix are not walked");
    return layout;
}

// ---- Resources ----

bool write_resources_archive(const std::string& folder, FILE* out, bool compress, uint8_t window_sz2,
                             uint8_t lookahead_sz2, const ProgressFn& progress, uint64_t* bytes, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = folder + ": not a folder";
        return false;
    }
    heatshrink_encoder* encoder = nullptr;
    if (compress) {
        // This header tells a reader the window and lookahead sizes needed for decompression. It
        // is written directly to the file, past the sink, which is why its 7 bytes are added to
        // *bytes separately at the end.
        const uint8_t head[] = {'H', 'S', 'D', 'S', 1, window_sz2, lookahead_sz2};
        if (std::fwrite(head, 1, sizeof head, out) != sizeof head) {
            *error = "writing the archive failed: " + std::string(std::strerror(errno));
            return false;
        }
        encoder = heatshrink_encoder_alloc(window_sz2, lookahead_sz2);
    }
    ArchiveSink sink(out, encoder);
    Counter counter{&progress, 0, folder_bytes(folder)};
    mtar_t tar;
    // The archive keeps a pointer to `sink`, which therefore has to live until mtar_close.
    mtar_open(&tar, &kSinkOps, &sink, "w");
    error->clear();
    bool ok = add_folder(&tar, fs::path(folder), fs::path(folder), &counter, error);
    // The order matters: mtar_finalize still writes the end-of-archive records through the sink,
    // and finish() then flushes the encoder. The other way round, those records would arrive at an
    // encoder that no longer takes input.
    if (ok && (mtar_finalize(&tar) != MTAR_ESUCCESS || !sink.finish())) {
        *error = "resources: writing the archive failed";
        ok = false;
    }
    mtar_close(&tar);
    if (encoder != nullptr) heatshrink_encoder_free(encoder);
    *bytes = sink.bytes() + (compress ? 7 : 0);
    return ok;
}

// ---- Build ----

namespace {

// The folder the package is built in, beside its destination, and the files written into it; all of them
// are removed on failure and on Ctrl-C.
class PackageDraft {
public:
    bool create(const fs::path& destination, std::string* error) {
        const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
        // For a destination out/pkg the pattern is out/.pkg.partial-XXXXXX. mkdtemp replaces the
        // X's in place, so `pattern` holds the real name afterwards.
        std::string pattern = (parent / ("." + destination.filename().string() + ".partial-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            *error = parent.string() + ": cannot make a folder beside the package: " + std::strerror(errno);
            return false;
        }
        folder_ = marlock::TempPath(pattern, true);
        return true;
    }
    // A new file in the draft, open for writing.
    FILE* add(const std::string& name, std::string* error) {
        const std::string path = folder_.path() + "/" + name;
        // The "x" mode fails if the file already exists, so two parts with the same name cannot
        // overwrite each other.
        FILE* f = std::fopen(path.c_str(), "wbx");
        if (f == nullptr) {
            *error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        // Registered only after the open succeeded, so cleanup does not touch a file that add()
        // did not create. The caller must close the returned file.
        files_.emplace_back(path, false);
        return f;
    }
    const std::string& path() const { return folder_.path(); }
    void keep() {
        for (marlock::TempPath& f : files_) f.keep();
        folder_.keep();
    }
    ~PackageDraft() { files_.clear(); }  // files before their folder

private:
    marlock::TempPath folder_;
    std::vector<marlock::TempPath> files_;
};

// Closes the file whether or not the writing went well, so callers can return at once on false.
// Data may still sit in the stream's buffer until fclose, and a full disk may show up only there.
// A reason already set by a failed write is not overwritten.
bool close_checked(FILE* f, bool ok, const std::string& name, std::string* error) {
    const bool closed = std::fclose(f) == 0;
    if (ok && !closed) *error = name + ": writing the package failed: " + std::strerror(errno);
    return ok && closed;
}

// Refuses a destination that would lose an input or anything that is not a package built before.
bool check_destination(const BuildOptions& o, const fs::path& out, const std::vector<std::string>& inputs, bool* exists,
                       std::string* error) {
    const std::string name = out.filename().string();
    if (name.empty() || name == "." || name == "..") {
        *error = o.out_dir + ": give the package a folder of its own (a new name)";
        return false;
    }
    // Replacing the destination would delete an input stored inside it, so this is tested before
    // --force is looked at.
    for (const std::string& input : inputs) {
        if (marlock::path_within(input, out.string())) {
            *error = o.out_dir + ": holds the input " + input + "; write the package to a folder of its own";
            return false;
        }
    }
    // The opposite nesting: the draft is created beside the destination, so it could lie in the
    // folder being packed and end up in its own archive.
    if (!o.resources.empty() && marlock::path_within(out.string(), o.resources)) {
        *error = o.out_dir + ": lies inside the resources folder " + o.resources + ", which is packed into it";
        return false;
    }
    std::error_code ec;
    if (marlock::path_within(fs::current_path(ec).string(), out.string())) {
        *error = o.out_dir + ": holds the current folder; write the package to a folder of its own";
        return false;
    }
    // symlink_status does not follow a link, so a link to a folder counts as something other than
    // a folder and is refused below, even with --force.
    const fs::file_status status = fs::symlink_status(out, ec);
    *exists = fs::exists(status);
    if (!*exists) return true;
    if (!fs::is_directory(status)) {
        *error = o.out_dir + ": exists and is not a package folder; left as it is";
        return false;
    }
    if (!o.force) {
        *error = o.out_dir + ": exists (--force replaces a package built before)";
        return false;
    }
    std::string why;
    if (!is_built_package(out, &why)) {
        *error = o.out_dir + ": not a package built before (" + why + "); left as it is";
        return false;
    }
    return true;
}

}  // namespace

bool build_package(const BuildOptions& o, std::string* summary, std::string* error) {
    // In these returns the assignment binds tighter than the comma: the message is stored first
    // and false is the value returned.
    if (o.out_dir.empty()) return *error = "no output folder given", false;
    if (o.stage.empty()) return *error = "no updater stage given (--stage FILE); the updater refuses a manifest without one", false;
    if (!o.dfu.empty() && !o.binaries.empty()) return *error = "give either --dfu or --bin, not both", false;
    if (o.target < 0 || o.target > 255) return *error = "--target must be 0..255", false;
    // These are heatshrink's own limits: a window of 8 bits allows a lookahead of 3 to 7. The
    // values also go into the archive's header.
    if (o.compress && (o.window_sz2 < 4 || o.window_sz2 > 15 || o.lookahead_sz2 < 3 || o.lookahead_sz2 >= o.window_sz2))
        return *error = "--compress: window 4..15 and lookahead 3..window-1 bits", false;

    // Every input must be there before anything is written.
    std::vector<std::string> inputs = {o.stage};
    if (!o.dfu.empty()) inputs.push_back(o.dfu);
    for (const auto& bin : o.binaries) inputs.push_back(bin.first);
    for (const std::string* p : {&o.sil_fw, &o.sil_radio_fw, &o.resources})
        if (!p->empty()) inputs.push_back(*p);
    uint64_t total = 0;
    std::error_code ec;
    for (const std::string& input : inputs) {
        const fs::file_status status = fs::status(input, ec);
        if (input == o.resources) {
            if (!fs::is_directory(status)) return *error = input + ": not a folder", false;
            total += folder_bytes(input);
        } else if (!fs::is_regular_file(status)) {
            return *error = input + ": " + (fs::exists(status) ? "not a regular file" : "no such file"), false;
        } else {
            total += fs::file_size(input, ec);
        }
    }
    // Normalising turns "out/./pkg/" into "out/pkg/", whose file name is empty because of the
    // slash, so the parent "out/pkg" is taken. For "/" the name stays empty and check_destination
    // refuses it.
    fs::path out = fs::path(o.out_dir).lexically_normal();
    if (out.filename().empty()) out = out.parent_path();
    bool exists = false;
    if (!check_destination(o, out, inputs, &exists, error)) return false;

    std::set<std::string> names;
    // Parts are stored flat under their file names, so a/fw.bin and b/fw.bin would collide and the
    // second claim fails. The manifest's name is reserved.
    auto claim = [&](const std::string& name) -> bool {
        if (name == kManifestName || !names.insert(name).second) {
            *error = name + ": two parts of the package would have this file name";
            return false;
        }
        return true;
    };
    const std::string stage_name = file_name_of(o.stage);
    if (!claim(stage_name)) return false;

    // The DfuSe file is checked as a whole; it is small (the flash it fills is 2 MiB).
    constexpr uint64_t kDfuLimit = 16u << 20;
    std::string dfu_name;
    std::vector<uint8_t> dfu;
    if (!o.dfu.empty()) {
        // Tested before the file is read into memory.
        if (fs::file_size(o.dfu, ec) > kDfuLimit) return *error = o.dfu + ": far larger than the flash the updater writes", false;
        if (!read_host_file(o.dfu, &dfu, error)) return false;
        dfu_name = file_name_of(o.dfu);
    } else if (!o.binaries.empty()) {
        std::vector<DfuElement> elements;
        for (const auto& [path, address] : o.binaries) {
            if (fs::file_size(path, ec) > kFlashEnd - kFlashBase) return *error = path + ": larger than the flash", false;
            DfuElement element;
            element.address = address;
            if (!read_host_file(path, &element.data, error)) return false;
            elements.push_back(std::move(element));
        }
        dfu = make_dfuse(elements);
        dfu_name = "firmware.dfu";
    }
    std::ostringstream text;
    if (!dfu_name.empty()) {
        // An image made from --bin goes through the same checks as a given one. This is where a
        // misaligned address or two binaries on one flash page are caught.
        const DfuLayout layout = inspect_dfuse(dfu);
        if (!layout.problems.empty()) {
            const std::string which = o.dfu.empty() ? "the DfuSe file made from --bin" : o.dfu;
            *error = which + ": " + layout.problems.front();
            for (size_t i = 1; i < layout.problems.size(); ++i) *error += "\n  " + which + ": " + layout.problems[i];
            return false;
        }
        size_t count = 0;
        for (const auto& t : layout.targets) count += t.elements.size();
        text << "  " << dfu_name << ": DfuSe, " << layout.targets.size() << " target(s), " << count << " element(s), "
             << dfu.size() << " bytes\n";
        if (!claim(dfu_name)) return false;
    }
    for (const std::string* p : {&o.sil_fw, &o.sil_radio_fw})
        if (!p->empty() && !claim(file_name_of(*p))) return false;
    const std::string resources_name = o.resources.empty() ? "" : o.compress ? "resources.tar.hs" : "resources.tar";
    if (!resources_name.empty() && !claim(resources_name)) return false;

    // From here on an early return destroys the draft and removes what it has written, so no
    // branch below needs cleanup of its own beyond closing its open file.
    PackageDraft draft;
    if (!draft.create(out, error)) return false;
    Counter counter{&o.progress, 0, total};

    FILE* f = draft.add(stage_name, error);
    if (f == nullptr) return false;
    uint32_t stage_crc = 0;
    // The copy runs as an argument and is therefore complete before close_checked closes the file.
    // The CRC is calculated in the same pass and goes into the manifest.
    if (!close_checked(f, copy_into(o.stage, f, &stage_crc, &counter, error), stage_name, error)) return false;
    if (fs::file_size(o.stage, ec) == 0) return *error = o.stage + ": the updater stage is empty", false;

    if (!dfu_name.empty()) {
        if ((f = draft.add(dfu_name, error)) == nullptr) return false;
        if (!close_checked(f, std::fwrite(dfu.data(), 1, dfu.size(), f) == dfu.size(), dfu_name, error)) return false;
    }
    for (const auto& [path, what] : {std::pair{o.sil_fw, "SiWx917 firmware"}, std::pair{o.sil_radio_fw, "SiWx917 radio stack"}}) {
        if (path.empty()) continue;
        const uint64_t size = fs::file_size(path, ec);
        if (size == 0) return *error = path + ": the " + what + " image is empty", false;
        if ((f = draft.add(file_name_of(path), error)) == nullptr) return false;
        if (!close_checked(f, copy_into(path, f, nullptr, &counter, error), file_name_of(path), error)) return false;
        text << "  " << file_name_of(path) << ": " << what << ", " << size << " bytes\n";
    }
    if (!resources_name.empty()) {
        if ((f = draft.add(resources_name, error)) == nullptr) return false;
        uint64_t bytes = 0;
        // write_resources_archive reports a running count that starts at 0, so it is set on top of
        // what was done before it. With base 1000 and reports of 100 and then 300, the package
        // shows 1100 and 1300; without the reset the second would show 1400.
        const ProgressFn progress = [&counter, base = counter.done](const std::string&, uint64_t done, uint64_t) {
            counter.done = base;
            counter.add(done);
        };
        const bool ok = write_resources_archive(o.resources, f, o.compress, o.window_sz2, o.lookahead_sz2, progress, &bytes, error);
        if (!close_checked(f, ok, resources_name, error)) return false;
        if (o.compress)
            text << "  warning: the updater's worker opens the resources archive as plain tar; a compressed archive\n"
                    "  fails to unpack on it (marlock pkg verify reports this)\n";
        text << "  " << resources_name << ": resources archive" << (o.compress ? " (heatshrink)" : "") << ", " << bytes
             << " bytes\n";
    }

    std::ostringstream json;
    json << "{\n\t\"version\":\t" << UPDATE_MANIFEST_VERSION << ",\n\t\"target\":\t" << o.target
         << ",\n\t\"update_name\":\t\"" << json_escape(o.name) << "\",\n\t\"updater_stage\":\t\""
         << json_escape(stage_name) << "\",\n\t\"updater_stage_crc32\":\t" << stage_crc;
    // Leaves out the key when the part is absent, so the manifest names only files that the
    // package holds.
    auto key = [&json](const char* k, const std::string& v) {
        if (!v.empty()) json << ",\n\t\"" << k << "\":\t\"" << json_escape(v) << "\"";
    };
    // A new kind of package file needs its key here as well: is_built_package accepts a folder
    // only if the manifest names its files, so an unnamed one would make a later --force refuse
    // the package.
    key("updater_dfu", dfu_name);
    key("updater_sil_fw", o.sil_fw.empty() ? "" : file_name_of(o.sil_fw));
    key("updater_sil_radio_fw", o.sil_radio_fw.empty() ? "" : file_name_of(o.sil_radio_fw));
    key("updater_resources", resources_name);
    json << "\n}\n";
    const std::string manifest = json.str();
    // Written after the other parts because it contains the CRC gathered while the updater stage
    // was copied.
    if ((f = draft.add(kManifestName, error)) == nullptr) return false;
    if (!close_checked(f, std::fwrite(manifest.data(), 1, manifest.size(), f) == manifest.size(), kManifestName, error))
        return false;

    // If this fails, the draft is still responsible for its files and removes them on return.
    // keep() must follow the successful swap and not come before it.
    if (!marlock::replace_folder(draft.path(), out.string(), exists, error)) return false;
    draft.keep();

    std::ostringstream head;
    head << o.out_dir << ": update package \"" << o.name << "\" for target " << o.target << "\n  " << kManifestName
         << ": manifest version " << UPDATE_MANIFEST_VERSION << "\n  " << stage_name << ": updater stage, CRC-32 "
         << hex32(stage_crc) << "\n";
    // A different target gives a warning and not an error; the package has already been put in
    // place by now.
    if (o.target != kDeviceTarget)
        head << "  warning: this device's hardware target is " << int{kDeviceTarget} << "; its updater refuses target "
             << o.target << "\n";
    *summary = head.str() + text.str();
    return true;
}

}  // namespace update_pkg
