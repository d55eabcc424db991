// Fixture of the guestrun tests: boots the test BIOS with one guest program and runs it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_machine.h"
#include "program_checks.h"
#include "tests/guest/guest.h"

class GuestRunTest : public ::testing::Test {
protected:
    void TearDown() override { guest_machine_shutdown(); }

    // Boots the BIOS with the named program ("" = none) and runs up to budget instructions.
    GuestRunStats run(const std::string& exe_name, uint64_t budget = 20000000)
    {
        std::vector<uint8_t> exe;
        if (!exe_name.empty()) {
            exe = guest_read_file(guest_image_path(exe_name));
            EXPECT_FALSE(exe.empty()) << "guest program " << exe_name << " was not built";
        }
        return run_image(exe, budget);
    }
    GuestRunStats run_image(const std::vector<uint8_t>& exe, uint64_t budget = 20000000)
    {
        std::string error;
        const bool booted = guest_machine_boot(guest_image_path("testbios.rom"), exe, &error);
        EXPECT_TRUE(booted) << error;
        if (!booted) return {};
        return guest_machine_run(budget);
    }
    // The program ran to its end and filled its result block.
    void expect_completed(const GuestRunStats& st)
    {
        EXPECT_TRUE(st.finished) << st.error << " at PC " << std::hex << st.pc << "\nTTY:\n" << guest_tty_text();
        EXPECT_EQ(guest_read32(GUEST_KSTATE_BOOT_STATUS), GUEST_BOOT_RUNNING);
        EXPECT_EQ(guest_result(0), GUEST_RESULT_MAGIC);
    }
    // Runs the program to its end and applies its shared check (program_checks.h).
    GuestRunStats run_checked(const char* exe, uint64_t budget = 20000000)
    {
        const GuestRunStats st = run(exe, budget);
        expect_completed(st);
        const GuestProgramCheck check = guest_program_check(exe);
        EXPECT_NE(check, nullptr) << exe;
        if (check) check();
        return st;
    }
};
