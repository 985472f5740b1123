// RAM of the simulated board: one sparse memfd at physical 0, and physical reads and writes that reach RAM or the bus.
#include <hosted/board.h>
#include <hosted/physmem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace hosted::phys {

namespace {

struct Ram {
    int fd = -1;
    uint8_t *view = nullptr; // the platform's own mapping of all of RAM
};

// Made on first use and kept for the life of the process.  Without RAM
// the platform cannot run at all, so a failure here ends the process.
const Ram &TheRam()
{
    static const Ram ram = [] {
        Ram r;
        r.fd = memfd_create("pxa-ram", MFD_CLOEXEC);
        if (r.fd < 0 || ftruncate(r.fd, kRamSize) != 0) {
            std::perror("hosted: cannot create the RAM memfd");
            std::abort();
        }
        void *view = mmap(nullptr, kRamSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE,
                          r.fd, 0);
        if (view == MAP_FAILED) {
            std::perror("hosted: cannot map RAM");
            std::abort();
        }
        r.view = static_cast<uint8_t *>(view);
        return r;
    }();
    return ram;
}

} // namespace

bool IsRam(uint32_t phys, uint32_t size)
{
    uint64_t end = uint64_t(phys) + size;
    return phys >= kRamBase && end <= uint64_t(kRamBase) + kRamSize && end >= phys;
}

void *RamPointer(uint32_t phys, uint32_t size)
{
    if (!IsRam(phys, size))
        return nullptr;
    return TheRam().view + (phys - kRamBase);
}

bool ReadRam(uint32_t phys, void *dst, uint32_t size)
{
    void *p = RamPointer(phys, size);
    if (!p)
        return false;
    std::memcpy(dst, p, size);
    return true;
}

bool WriteRam(uint32_t phys, const void *src, uint32_t size)
{
    void *p = RamPointer(phys, size);
    if (!p)
        return false;
    std::memcpy(p, src, size);
    return true;
}

int RamFd()
{
    return TheRam().fd;
}

uint32_t Read(uint32_t phys, unsigned width)
{
    if (IsRam(phys, width) && (width == 1 || width == 2 || width == 4)) {
        uint32_t value = 0;
        std::memcpy(&value, RamPointer(phys, width), width);
        return value;
    }
    return board::BusRead(phys, width);
}

void Write(uint32_t phys, uint32_t value, unsigned width)
{
    if (IsRam(phys, width) && (width == 1 || width == 2 || width == 4)) {
        std::memcpy(RamPointer(phys, width), &value, width);
        return;
    }
    board::BusWrite(phys, value, width);
}

} // namespace hosted::phys
