// Shared set-up of the fastnic tests: the adapter's registry keys, the miniport loaded by the NDIS wrapper, the bench bound to it and the board's MAC and PHY models.
#pragma once

#include <windows.h>
#include <ndis.h>

#include <hosted/board.h>
#include <hosted/clock.h>
#include <hosted/debug.h>
#include <hosted/ndis.h>
#include <hosted/oal.h>
#include <hosted/registry.h>

#include <gtest/gtest.h>

#include "mfu_model.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace nictest {

using hosted::ndis::Bench;

// PHY register 17, bit 13: energy-detect power-down.
constexpr unsigned kPhyPower = 17;
constexpr uint16_t kEnergyDetect = 1u << 13;

inline void LoadRegistry(const std::string &text)
{
    std::string error;
    ASSERT_TRUE(hosted::registry::LoadText(text, "test.reg", &error)) << error;
}

// The driver's key and the adapter's keywords, with extra lines
// ("\"EnergyPowerDown\"=dword:0\n").
inline void AdapterKeys(const std::string &parms = "", bool busNumber = true)
{
    LoadRegistry("[HKEY_LOCAL_MACHINE\\Comm\\FASTNIC]\n\"ImagePath\"=\"fastnic.dll\"\n"
                 "[HKEY_LOCAL_MACHINE\\Comm\\FASTNIC1\\Parms]\n\"BusType\"=dword:0\n" +
                 std::string(busNumber ? "\"BusNumber\"=dword:0\n" : "") + "\"InterruptNumber\"=dword:16\n" +
                 parms);
}

// An Ethernet frame of size bytes: broadcast destination, the given
// source's last byte, type 0x0800 and a counting payload from seed.
inline std::vector<BYTE> Frame(size_t size, BYTE seed = 0)
{
    std::vector<BYTE> f(size);
    for (size_t i = 0; i < size; ++i)
        f[i] = BYTE(seed + i * 7);
    std::memset(f.data(), 0xFF, 6);
    if (size >= 14) {
        f[12] = 0x08;
        f[13] = 0x00;
    }
    return f;
}

class NicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver's millisecond sleeps pass in microseconds of real time.
        hosted::clock::SetRate(1000);
        hosted::board::Build();
        mac_ = hosted::board::FindAs<hosted::board::MfuModel>("MFU");
        ASSERT_NE(mac_, nullptr);
        phy_ = mac_->Phy(31);
        ASSERT_NE(phy_, nullptr);
        phy_->SetLink(true);
    }

    void TearDown() override { bench_.reset(); }

    // Loads the miniport and opens the adapter; the bench's records start
    // empty unless keepRecords.
    Bench *Open(const std::string &parms = "", bool keepRecords = false)
    {
        AdapterKeys(parms);
        NDIS_STATUS status = hosted::ndis::LoadMiniport(u"FASTNIC");
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS) << hosted::debug::Text();
        bench_ = Bench::Open(u"FASTNIC", u"FASTNIC1", &status);
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS) << hosted::debug::Text();
        if (bench_) {
            EXPECT_TRUE(bench_->WaitForInterruptIdle());
            if (!keepRecords)
                bench_->ClearRecords();
        }
        return bench_.get();
    }

    std::vector<BYTE> Query(NDIS_OID oid, ULONG length = 1024, NDIS_STATUS *status = nullptr)
    {
        std::vector<BYTE> buffer(length, 0xBD);
        ULONG written = 0xdeadbeef, needed = 0xdeadbeef;
        NDIS_STATUS s = bench_->Query(oid, buffer.data(), length, &written, &needed);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, NDIS_STATUS_SUCCESS) << std::hex << oid;
        buffer.resize(written == 0xdeadbeef ? 0 : written);
        return buffer;
    }

    DWORD QueryDword(NDIS_OID oid)
    {
        auto b = Query(oid);
        DWORD v = 0;
        std::memcpy(&v, b.data(), std::min<size_t>(4, b.size()));
        return v;
    }

    NDIS_STATUS SetPower(DWORD state)
    {
        ULONG read = 0, needed = 0;
        NDIS_STATUS s = bench_->Set(OID_PNP_SET_POWER, &state, 4, &read, &needed);
        EXPECT_TRUE(bench_->WaitForInterruptIdle());
        return s;
    }

    // Lets both DMA engines run and waits for the interrupt path to finish.
    // The DMA also runs on every register access the driver makes, so
    // frames meant to be taken together are injected only after this.
    void Deliver()
    {
        mac_->Pump();
        EXPECT_TRUE(bench_->WaitForInterruptIdle());
    }

    std::shared_ptr<hosted::board::MfuModel> mac_;
    std::shared_ptr<hosted::board::PhyModel> phy_;
    std::unique_ptr<Bench> bench_;
};

} // namespace nictest
