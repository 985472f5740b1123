// Helpers of the colour engine tests: a model with an open driver handle, shadow field readers and the unit's fixed-point codes.
#pragma once

#include "icr_model.h"
#include "icr_os.h"

#include <hosted/display.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <vector>

namespace icrtest {

// Escape numbers as the display driver defines them.
constexpr int kEscOpen = 100201;
constexpr int kEscClose = 100202;
constexpr int kEscWriteRegs = 100203;
constexpr int kEscReadRegs = 100204;
constexpr int kEscProcess = 100205;
constexpr int kEscControl = 100206;

inline uint32_t Get16(const IcrModel &model, uint32_t offset)
{
    return model.shadow[offset] | model.shadow[offset + 1] << 8;
}

inline uint32_t Get32(const IcrModel &model, uint32_t offset)
{
    return Get16(model, offset) | Get16(model, offset + 2) << 16;
}

// A model with a driver handle from the display driver, initialised.
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = IcrDrvOpen(1);
        ASSERT_NE(handle, 0u);
        model->driverHandle = handle;
        ASSERT_EQ(IcrModelInit(model.get(), 0), ICR_STATUS_OK);
        hosted::display::ClearEscapes();
    }

    std::vector<uint8_t> Shadow() const
    {
        return std::vector<uint8_t>(model->shadow, model->shadow + ICR_SHADOW_SIZE);
    }

    std::unique_ptr<IcrModel> model = std::make_unique<IcrModel>();
    IcrModel &m = *model;
    DWORD handle = 0;
};

} // namespace icrtest

#include "icr_engine_internal.h"

namespace icrtest {

// An engine opened on the display driver's stand-in, its escapes cleared.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(IcrOpen(0, 0x1234, &context), ICR_OK);
        ASSERT_NE(context, nullptr);
        hosted::display::ClearEscapes();
    }

    void TearDown() override
    {
        if (context) {
            EXPECT_EQ(IcrClose(context), ICR_OK);
        }
    }

    // The register-file offsets of the block writes sent since the last
    // ClearEscapes.
    static std::vector<int> BlockWrites()
    {
        std::vector<int> offsets;
        for (const hosted::display::Escape &escape : hosted::display::Escapes()) {
            EXPECT_EQ(escape.code, kEscWriteRegs);
            offsets.push_back(escape.regOffset);
        }
        return offsets;
    }

    const IcrModel &Model() const
    {
        return context->model;
    }

    IcrContext *context = nullptr;
};

} // namespace icrtest
