// File work under the image stages: sizes, byte sums, header insertion and copies.
#pragma once

#include <cstdint>
#include <string>

#include "boot_block.h"

namespace bootwrap {

// Refuses (fatal) a file the run patches in place that is not a regular
// file: a device or a pipe can be neither summed to its end nor moved up.
void RequireRegularFile(int fd, const std::string& path);

// Size of an open file; fatal when it cannot be taken.
std::uint64_t FileSize(int fd, const std::string& path);

// Byte sum, modulo 2^32, of the file from `offset` to its end, each byte
// taken as 0..255; read in 128 KiB blocks. A read error is fatal.
std::uint32_t FileByteSum(int fd, const std::string& path, std::uint64_t offset);

// Puts the header in front of the file's `size` bytes in place: the content
// moves up by 512 bytes, last block first, so every byte is read before
// anything is written over it. On a read or write failure the file is put
// back as it was, and the run ends with a fatal error.
void InsertHeader(int fd, const std::string& path, std::uint64_t size, const BootBlockBytes& header);

// Writes the header and then the whole of `sourceFd` to `targetFd`; fatal on failure.
void WriteHeaderAndCopy(int targetFd, const std::string& targetPath, const BootBlockBytes& header,
                        int sourceFd, const std::string& sourcePath);

}  // namespace bootwrap
