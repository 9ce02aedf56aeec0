// The flash an update run writes from a DfuSe file, against the image srecord's srec_cat builds from the
// same binaries at the same addresses with 0xFF fill.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chip.h"
#include "package_tool.h"
#include "update_test_support.h"

using namespace update_test;

namespace {

struct Binary {
    uint32_t address;
    Bytes data;
};

std::string temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/flash-peer-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return made != nullptr ? made : "";
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(UpdateFlashPeer, TheWrittenFlashEqualsSrecCatsImage) {
    // A page and a tail, a short element on its own page, the last page the updater reaches, and an
    // element whose length is not a multiple of 16.
    const std::vector<Binary> binaries = {
        {0x08000000u, pattern(8192 + 300, 1)},
        {0x08006000u, pattern(100, 2)},
        {0x08010000u, pattern(4001, 3)},
        {0x081FE000u, pattern(8192, 4)},
    };
    const std::string folder = temp_folder();
    ASSERT_FALSE(folder.empty());
    std::string command = "srec_cat '('";
    std::vector<update_pkg::DfuElement> elements;
    for (size_t i = 0; i < binaries.size(); ++i) {
        const std::string path = folder + "/part" + std::to_string(i) + ".bin";
        write_file(path, binaries[i].data);
        char offset[16];
        std::snprintf(offset, sizeof offset, "0x%08X", binaries[i].address);
        command += " " + path + " -binary -offset " + offset;
        elements.push_back({binaries[i].address, binaries[i].data});
    }
    const std::string expected_path = folder + "/expected.bin";
    command += " ')' -fill 0xFF 0x08000000 0x08400000 -offset -0x08000000 -o " + expected_path + " -binary";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Bytes expected = read_file(expected_path);
    std::system(("rm -rf " + folder).c_str());
    ASSERT_EQ(expected.size(), 4u * 1024 * 1024);

    sim::chip().flash.blank_device();
    auto card = fresh_card();
    Package package;
    package.dfu = update_pkg::make_dfuse(elements);
    package.session = session_json(true, false, false, false);
    on_card(card.get(), [&](Storage* storage) { stage(storage, package); });
    const UpdateRun run = run_update(card.get());
    ASSERT_TRUE(run.reset()) << run.status << "\n" << run.board.log;

    const uint8_t* flash = sim::chip().flash.contents();
    EXPECT_TRUE(Bytes(flash, flash + expected.size()) == expected);
    // Every page the file touches was erased once; the others not at all.
    const std::vector<uint32_t>& erases = sim::chip().flash.counters().page_erases;
    EXPECT_EQ(erases[0] + erases[1] + erases[3] + erases[8] + erases[255], 5u);
    EXPECT_EQ(erases[2] + erases[4] + erases[9] + erases[254], 0u);
}
