// A whole machine in the test process for the save-state tests: the bus with a ROM image of
// its own, the real timing devices, the software renderer and every device at power-on, then
// filled with a pattern so that every chunk of a state holds something.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "tests/support/temp_env.h"

class StateMachineTest : public ::testing::Test {
protected:
    CpuContext ctx{};
    TempFolder dir{"korv_state_"};

    void SetUp() override;
    void TearDown() override;

    // Fills RAM, scratchpad, VRAM, sound RAM, the CPU registers and a few device registers
    // from a seed.
    void fill(uint32_t seed);
    // An image of the machine as it is now, raw or compressed (what a slot file holds).
    std::vector<uint8_t> image(bool raw);
    // The raw image: equal snapshots mean an unchanged machine.
    std::vector<uint8_t> snapshot() { return image(true); }
    std::vector<uint8_t> compressed() { return image(false); }

    // The raw image as the writer returned it, without the copy into a vector: for a test that
    // takes hundreds of them (each is as large as the machine's memories).
    struct RawImage {
        uint8_t* data = nullptr;
        size_t size = 0;
        RawImage() = default;
        RawImage(const RawImage&) = delete;
        RawImage& operator=(const RawImage&) = delete;
        ~RawImage();
        bool operator==(const RawImage& other) const;
        std::vector<uint8_t> copy() const { return std::vector<uint8_t>(data, data + size); }
    };
    void raw_image(RawImage* out);
};

// The ids of the chunks in which two raw images differ ("" when they are equal), for failure
// messages.
std::string differing_chunks(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// The identity every test state carries.
constexpr uint32_t k_test_bios_id = 0x1234ABCDu;
constexpr uint32_t k_test_entry = 0x80010000u;
