// The board set-up the timer, clock and TWSI tests share: a frozen hosted clock, a freshly built board and its SoC timer model.
#pragma once

#include <hosted/board.h>
#include <hosted/clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "../timer_model.h"

namespace boardtest {

// The timer unit's registers, as numbers of the SoC's memory map.
constexpr uint32_t kTimer = 0xD4014000;
constexpr uint32_t kCounter0 = kTimer + 0x28;
constexpr uint32_t kCounter1 = kTimer + 0x2C;
constexpr uint32_t kCounter2 = kTimer + 0x30;
constexpr uint32_t kLatch0 = kTimer + 0xA4;

// Time moves only when a test advances the hosted clock or steps the timer.
// A fixture that adds to SetUp calls this one first, under
// ASSERT_NO_FATAL_FAILURE.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosted::clock::SetRate(0);
        hosted::board::Build();
        timer_ = hosted::board::FindAs<hosted::board::TimerModel>("TIMER_U1");
        ASSERT_NE(timer_, nullptr) << "the board wires the timer model at unit 13";
    }

    std::shared_ptr<hosted::board::TimerModel> timer_;
};

} // namespace boardtest
