// `marlock flash`: a device's flash image (as `marlock demo --flash` keeps it) against a DfuSe file.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "host_files.h"
#include "package_tool.h"

namespace marlock {

namespace {

using update_pkg::kFlashBase;
using update_pkg::kFlashPage;

// The size of the whole flash in bytes: the read limit for the image and the length it is padded
// to.
constexpr uint64_t kFlashBytes = update_pkg::kFlashEnd - kFlashBase;

// The page as the updater leaves it: the file's bytes for it, erased (0xFF) around them.
struct ExpectedPage {
    // Counted from kFlashBase, not an address: page 0 starts at kFlashBase.
    uint32_t page = 0;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kFlashPage, 0xFF);
};

// Builds the pages the DfuSe file describes, then compares each with the same page of the image.
// Pages the file doesn't write are neither compared nor counted. Both files stay locked for
// reading until the function returns.
int compare(const std::string& image_path, const std::string& dfu_path) {
    std::vector<uint8_t> image, dfu;
    std::string error;
    FileLock image_lock, dfu_lock;
    if (!image_lock.acquire(image_path, LockMode::Shared, &error) || !read_whole_file(image_path, kFlashBytes, &image, &error))
        return fail(error);
    // A DfuSe file for this flash is not larger than the flash plus its headers.
    if (!dfu_lock.acquire(dfu_path, LockMode::Shared, &error) || !read_whole_file(dfu_path, 2 * kFlashBytes, &dfu, &error))
        return fail(error);
    // The layout is checked before any offset in it is used: the loops below copy from the file
    // and index pages without testing bounds again.
    const update_pkg::DfuLayout layout = update_pkg::inspect_dfuse(dfu);
    if (!layout.problems.empty()) {
        std::string text = dfu_path + ": the updater would refuse it:";
        for (const std::string& p : layout.problems) text += "\n  " + p;
        return fail(text);
    }
    // Flash beyond the end of a shorter image reads as erased, as the virtual board loads it.
    image.resize(kFlashBytes, 0xFF);

    std::vector<ExpectedPage> pages;
    // Cuts each element at page boundaries. An element of 40 bytes that starts 16 bytes before the
    // end of a page is copied in two turns: n is 16, then 24 at offset 0 of the next page.
    for (const update_pkg::DfuLayoutTarget& target : layout.targets)
        for (const update_pkg::DfuLayoutElement& e : target.elements)
            for (uint32_t done = 0; done < e.size;) {
                const uint32_t at = e.address + done;
                const uint32_t page = (at - kFlashBase) / kFlashPage, in_page = (at - kFlashBase) % kFlashPage;
                const uint32_t n = std::min(e.size - done, kFlashPage - in_page);
                // A piece in the same page as the one before it goes into that entry, so two
                // neighbouring elements that share a page are compared as one page. {page} sets
                // the number and leaves the bytes at 0xFF.
                if (pages.empty() || pages.back().page != page) pages.push_back({page});
                std::copy_n(dfu.begin() + static_cast<long>(e.offset + done), n, pages.back().bytes.begin() + in_page);
                done += n;
            }
    // Elements may come in any order in the file; the report goes by ascending page.
    std::sort(pages.begin(), pages.end(), [](const ExpectedPage& a, const ExpectedPage& b) { return a.page < b.page; });

    size_t differing = 0;
    for (const ExpectedPage& p : pages) {
        const uint8_t* have = image.data() + static_cast<size_t>(p.page) * kFlashPage;
        // kFlashPage is above every index in the page, so the first difference always replaces it.
        // It is read only when count is not 0.
        size_t first = kFlashPage, count = 0;
        for (size_t i = 0; i < kFlashPage; ++i)
            if (have[i] != p.bytes[i]) {
                first = std::min(first, i);
                ++count;
            }
        const uint32_t address = kFlashBase + p.page * kFlashPage;
        if (count == 0) {
            std::printf("page %3u 0x%08X: same\n", p.page, address);
            continue;
        }
        ++differing;
        std::printf("page %3u 0x%08X: differs: %zu bytes, the first at 0x%08X (flash 0x%02X, file 0x%02X)\n", p.page,
                    address, count, static_cast<unsigned>(address + first), have[first], p.bytes[first]);
    }
    std::printf("%zu of %zu pages differ\n", differing, pages.size());
    // Differing pages give a failure status, so a script can test the result without reading the
    // text.
    return differing == 0 ? 0 : kExitFailure;
}

}  // namespace

// The strings are static because the callback reads them after this function has returned.
void add_flash_command(CLI::App& app) {
    CLI::App* flash = app.add_subcommand("flash", "look at a device's flash image");
    flash->require_subcommand(1);
    static std::string image, dfu;
    CLI::App* c = flash->add_subcommand("compare", "print a flash image's pages against a DfuSe file");
    c->add_option("IMAGE", image, "the flash from 0x08000000 (as 'marlock demo --flash' saves it)")->required();
    c->add_option("DFUSE", dfu, "the DfuSe file the updater wrote from")->required();
    c->footer("One line for each page the DfuSe file writes: 'same', or how many bytes differ and the first of\n"
              "them. A page holds the file's bytes and 0xFF around them, as the updater leaves it. Exit status\n"
              "1 when a page differs or the updater would refuse the file.");
    on_run(c, [] { return compare(image, dfu); });
}

}  // namespace marlock
