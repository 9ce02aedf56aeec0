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

void put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool read_host_file(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    std::error_code ec;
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

bool write_host_file(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
        *error = path + ": write failed";
        return false;
    }
    return true;
}

std::string json_escape(const std::string& text) {
    std::string out;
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
    if (name.size() > MTAR_NAME_MAX) {
        *why = "name of " + std::to_string(name.size()) + " characters; tar entries hold at most 100";
        return false;
    }
    std::string rest = name;
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t slash = rest.find('/', start);
        const std::string component = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!fat_name_ok(component, why)) return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// ---- tar writing into memory ----

struct MemoryTar {
    std::vector<uint8_t> data;
};

int memory_write(void* stream, const void* data, unsigned size) {
    auto* tar = static_cast<MemoryTar*>(stream);
    const auto* bytes = static_cast<const uint8_t*>(data);
    tar->data.insert(tar->data.end(), bytes, bytes + size);
    return static_cast<int>(size);
}

int memory_close(void*) { return MTAR_ESUCCESS; }

const mtar_ops_t kMemoryTarOps = {nullptr, memory_write, nullptr, memory_close};

bool add_folder(mtar_t* tar, const fs::path& root, const fs::path& folder, std::string* error) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry);
    if (ec) {
        *error = folder.string() + ": " + ec.message();
        return false;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : entries) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        const fs::file_status status = entry.symlink_status();
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        mtar_header_t header{};
        header.mtime = static_cast<unsigned>(st.st_mtime > 0 ? st.st_mtime : 0);
        std::string why;
        if (fs::is_directory(status)) {
            const std::string name = relative + "/";
            if (!entry_name_ok(name, &why)) {
                *error = "resources: " + name + ": " + why;
                return false;
            }
            header.type = MTAR_TDIR;
            header.mode = 0755;
            std::snprintf(header.name, sizeof header.name, "%s", name.c_str());
            if (mtar_write_header(tar, &header) != MTAR_ESUCCESS ||
                !add_folder(tar, root, entry.path(), error)) {
                if (error->empty()) *error = "resources: " + name + ": tar write failed";
                return false;
            }
        } else if (fs::is_regular_file(status)) {
            if (!entry_name_ok(relative, &why)) {
                *error = "resources: " + relative + ": " + why;
                return false;
            }
            std::vector<uint8_t> data;
            if (!read_host_file(entry.path().string(), &data, error)) return false;
            if (data.size() > 0xFFFFFFFFull) {
                *error = "resources: " + relative + ": files of 4 GiB or more do not fit the archive";
                return false;
            }
            header.type = MTAR_TREG;
            header.mode = 0644;
            header.size = static_cast<unsigned>(data.size());
            std::snprintf(header.name, sizeof header.name, "%s", relative.c_str());
            if (mtar_write_header(tar, &header) != MTAR_ESUCCESS ||
                (!data.empty() && mtar_write_data(tar, data.data(), static_cast<unsigned>(data.size())) != MTAR_ESUCCESS)) {
                *error = "resources: " + relative + ": tar write failed";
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
    out.insert(out.end(), {'T', 'a', 'r', 'g', 'e', 't', 0, 1, 0, 0, 0});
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

DfuLayout inspect_dfuse(const std::vector<uint8_t>& file) {
    DfuLayout layout;
    auto problem = [&layout](const std::string& text) { layout.problems.push_back(text); };
    const size_t size = file.size();
    if (size < DFU_FILE_PREFIX_SIZE + DFU_FILE_SUFFIX_SIZE) {
        problem("file of " + std::to_string(size) + " bytes is shorter than a prefix and a suffix (27 bytes)");
        return layout;
    }
    if (crc32_calc_buffer(0, file.data(), size) != 0xFFFFFFFFu)
        problem("file CRC does not match the suffix's dwCRC (stored " + hex32(get32(&file[size - 4])) + ", computed " +
                hex32(~crc32_calc_buffer(0, file.data(), size - 4)) + ")");
    const uint8_t* p = file.data();
    if (std::memcmp(p, "DfuSe", 5) != 0) problem("prefix signature is not \"DfuSe\"");
    if (p[5] != 1) problem("prefix bVersion is " + std::to_string(p[5]) + ", not 1");
    const uint32_t image_size = get32(p + 6);
    if (static_cast<uint64_t>(image_size) + DFU_FILE_SUFFIX_SIZE != size)
        problem("prefix DFUImageSize is " + std::to_string(image_size) + ", the file without its suffix is " +
                std::to_string(size - DFU_FILE_SUFFIX_SIZE) + " bytes");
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
        target.name.assign(name, strnlen(name, 255));
        const uint32_t target_size = get32(p + at + 266);
        const uint32_t elements = get32(p + at + 270);
        at += DFU_FILE_TARGET_PREFIX_SIZE;
        const uint64_t target_start = at;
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
            target.elements.push_back(element);
            const std::string where = which + " at " + hex32(element.address) + " (" + std::to_string(element.size) + " bytes)";
            if (at > body_end) {
                problem(where + ": data runs past the end of the image");
                layout.targets.push_back(target);
                return layout;
            }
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
                for (uint32_t page = (element.address - kFlashBase) / kFlashPage;
                     page <= static_cast<uint32_t>((end - 1 - kFlashBase) / kFlashPage); ++page) {
                    auto [it, fresh] = page_owner.emplace(page, element.address);
                    if (!fresh)
                        problem(where + ": shares flash page " + std::to_string(page) + " with the element at " +
                                hex32(it->second) + "; each page is erased before it is written, so one would be lost");
                }
            } else {
                layout.notes.push_back(where + ": empty element");
            }
        }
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

bool pack_resources(const std::string& folder, std::vector<uint8_t>* out, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = folder + ": not a folder";
        return false;
    }
    MemoryTar memory;
    mtar_t tar;
    mtar_open(&tar, &kMemoryTarOps, &memory, "w");
    error->clear();
    const bool ok = add_folder(&tar, fs::path(folder), fs::path(folder), error);
    if (ok && mtar_finalize(&tar) != MTAR_ESUCCESS) {
        *error = "resources: tar write failed";
        return false;
    }
    mtar_close(&tar);
    if (!ok) return false;
    *out = std::move(memory.data);
    return true;
}

std::vector<uint8_t> compress_archive(const std::vector<uint8_t>& tar, uint8_t window_sz2, uint8_t lookahead_sz2) {
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', 1, window_sz2, lookahead_sz2};
    heatshrink_encoder* encoder = heatshrink_encoder_alloc(window_sz2, lookahead_sz2);
    uint8_t buffer[4096];
    auto drain = [&] {
        for (;;) {
            size_t produced = 0;
            const HSE_poll_res poll = heatshrink_encoder_poll(encoder, buffer, sizeof buffer, &produced);
            out.insert(out.end(), buffer, buffer + produced);
            if (poll != HSER_POLL_MORE) break;
        }
    };
    size_t done = 0;
    while (done < tar.size()) {
        size_t taken = 0;
        heatshrink_encoder_sink(encoder, const_cast<uint8_t*>(tar.data()) + done, tar.size() - done, &taken);
        done += taken;
        drain();
    }
    while (heatshrink_encoder_finish(encoder) == HSER_FINISH_MORE) drain();
    heatshrink_encoder_free(encoder);
    return out;
}

// ---- Build ----

bool build_package(const BuildOptions& o, std::string* summary, std::string* error) {
    if (o.out_dir.empty()) return *error = "no output folder given", false;
    if (o.stage.empty()) return *error = "no updater stage given (--stage FILE); the updater refuses a manifest without one", false;
    if (!o.dfu.empty() && !o.binaries.empty()) return *error = "give either --dfu or --bin, not both", false;
    if (o.target < 0 || o.target > 255) return *error = "--target must be 0..255", false;
    if (o.compress && (o.window_sz2 < 4 || o.window_sz2 > 15 || o.lookahead_sz2 < 3 || o.lookahead_sz2 >= o.window_sz2))
        return *error = "--compress: window 4..15 and lookahead 3..window-1 bits", false;
    std::error_code ec;
    if (fs::exists(o.out_dir, ec) && !o.force) return *error = o.out_dir + ": exists (use --force to replace it)", false;

    struct Part {
        std::string name;
        std::vector<uint8_t> data;
    };
    std::vector<Part> parts;
    std::ostringstream text;
    std::set<std::string> names;
    auto add = [&](const std::string& name, std::vector<uint8_t> data) -> bool {
        if (name == kManifestName || !names.insert(name).second) {
            *error = name + ": two parts of the package would have this file name";
            return false;
        }
        parts.push_back({name, std::move(data)});
        return true;
    };

    std::vector<uint8_t> stage;
    if (!read_host_file(o.stage, &stage, error)) return false;
    if (stage.empty()) return *error = o.stage + ": the updater stage is empty", false;
    const uint32_t stage_crc = crc32_calc_buffer(0, stage.data(), stage.size());
    const std::string stage_name = file_name_of(o.stage);
    if (!add(stage_name, std::move(stage))) return false;

    std::string dfu_name;
    std::vector<uint8_t> dfu;
    if (!o.dfu.empty()) {
        if (!read_host_file(o.dfu, &dfu, error)) return false;
        dfu_name = file_name_of(o.dfu);
    } else if (!o.binaries.empty()) {
        std::vector<DfuElement> elements;
        for (const auto& [path, address] : o.binaries) {
            DfuElement element;
            element.address = address;
            if (!read_host_file(path, &element.data, error)) return false;
            elements.push_back(std::move(element));
        }
        dfu = make_dfuse(elements);
        dfu_name = "firmware.dfu";
    }
    if (!dfu_name.empty()) {
        const DfuLayout layout = inspect_dfuse(dfu);
        if (!layout.problems.empty()) {
            *error = "DfuSe file: " + layout.problems.front();
            for (size_t i = 1; i < layout.problems.size(); ++i) *error += "\n  DfuSe file: " + layout.problems[i];
            return false;
        }
        size_t count = 0;
        for (const auto& t : layout.targets) count += t.elements.size();
        text << "  " << dfu_name << ": DfuSe, " << layout.targets.size() << " target(s), " << count << " element(s), "
             << dfu.size() << " bytes\n";
        if (!add(dfu_name, std::move(dfu))) return false;
    }
    for (const auto& [path, what] : {std::pair{o.sil_fw, "SiWx917 firmware"}, std::pair{o.sil_radio_fw, "SiWx917 radio stack"}}) {
        if (path.empty()) continue;
        std::vector<uint8_t> data;
        if (!read_host_file(path, &data, error)) return false;
        if (data.empty()) return *error = path + ": the " + what + " image is empty", false;
        text << "  " << file_name_of(path) << ": " << what << ", " << data.size() << " bytes\n";
        if (!add(file_name_of(path), std::move(data))) return false;
    }
    std::string resources_name;
    if (!o.resources.empty()) {
        std::vector<uint8_t> tar;
        if (!pack_resources(o.resources, &tar, error)) return false;
        resources_name = "resources.tar";
        if (o.compress) {
            tar = compress_archive(tar, o.window_sz2, o.lookahead_sz2);
            resources_name = "resources.tar.hs";
            text << "  warning: the updater's worker opens the resources archive as plain tar; a compressed archive\n"
                    "  fails to unpack on it (marlock pkg verify reports this)\n";
        }
        text << "  " << resources_name << ": resources archive" << (o.compress ? " (heatshrink)" : "") << ", "
             << tar.size() << " bytes\n";
        if (!add(resources_name, std::move(tar))) return false;
    }

    std::ostringstream json;
    json << "{\n\t\"version\":\t" << UPDATE_MANIFEST_VERSION << ",\n\t\"target\":\t" << o.target
         << ",\n\t\"update_name\":\t\"" << json_escape(o.name) << "\",\n\t\"updater_stage\":\t\""
         << json_escape(stage_name) << "\",\n\t\"updater_stage_crc32\":\t" << stage_crc;
    auto key = [&json](const char* k, const std::string& v) {
        if (!v.empty()) json << ",\n\t\"" << k << "\":\t\"" << json_escape(v) << "\"";
    };
    key("updater_dfu", dfu_name);
    key("updater_sil_fw", o.sil_fw.empty() ? "" : file_name_of(o.sil_fw));
    key("updater_sil_radio_fw", o.sil_radio_fw.empty() ? "" : file_name_of(o.sil_radio_fw));
    key("updater_resources", resources_name);
    json << "\n}\n";
    const std::string manifest = json.str();
    parts.push_back({kManifestName, std::vector<uint8_t>(manifest.begin(), manifest.end())});

    // Written next to the destination and renamed at the end, so a failure leaves nothing half-made.
    const fs::path out(o.out_dir);
    const fs::path temp = out.parent_path() / (out.filename().string() + ".partial");
    fs::remove_all(temp, ec);
    if (!fs::create_directories(temp, ec) && ec) return *error = temp.string() + ": " + ec.message(), false;
    for (const Part& part : parts) {
        if (!write_host_file((temp / part.name).string(), part.data, error)) {
            fs::remove_all(temp, ec);
            return false;
        }
    }
    if (fs::exists(out, ec)) fs::remove_all(out, ec);
    fs::rename(temp, out, ec);
    if (ec) {
        *error = o.out_dir + ": " + ec.message();
        fs::remove_all(temp, ec);
        return false;
    }
    std::ostringstream head;
    head << o.out_dir << ": update package \"" << o.name << "\" for target " << o.target << "\n  " << kManifestName
         << ": manifest version " << UPDATE_MANIFEST_VERSION << "\n  " << stage_name << ": updater stage, CRC-32 "
         << hex32(stage_crc) << "\n";
    if (o.target != kDeviceTarget)
        head << "  warning: this device's hardware target is " << int{kDeviceTarget} << "; its updater refuses target "
             << o.target << "\n";
    *summary = head.str() + text.str();
    return true;
}

}  // namespace update_pkg
