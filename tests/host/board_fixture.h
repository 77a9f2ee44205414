// A fresh simulated board for each test, installed as the one the firmware's
// register accesses and processor operations go to.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>

#include "sim/board.h"

class BoardTest : public ::testing::Test {
protected:
    BoardTest() { sim::set_current_board(&board); }
    ~BoardTest() override { sim::set_current_board(nullptr); }

    sim::Board board;
};

// Runs `stmt` and expects the firmware to stop in its tight loop.
#define EXPECT_HANGS(stmt)                                      \
    do {                                                        \
        std::jmp_buf hang_trap_;                                \
        board.cpu.trap = &hang_trap_;                           \
        bool hung_ = setjmp(hang_trap_) != 0;                   \
        if (!hung_) {                                           \
            stmt;                                               \
        }                                                       \
        board.cpu.trap = nullptr;                               \
        EXPECT_TRUE(hung_) << #stmt " did not stop the program"; \
    } while (0)
