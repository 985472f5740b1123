// The two copies trimpad makes: with a run of bytes cut out, or padded to a length.
#pragma once

#include <cstdint>
#include <string>

namespace trimpad {

// Why a copy stopped; errno-style code in `error`.
struct CopyFailure {
  bool reading = false;  // the source could not be read (else the destination not written)
  int error = 0;
};

// Copies `source` to `dest` without the bytes at positions p with
// offset <= p < offset + length; a length of 0 or less cuts nothing.
bool CopyCut(int source, int dest, std::uint64_t offset, std::int64_t length, CopyFailure& failure);

// Copies `source` to `dest` and fills it up to `length` bytes with `fill`.
// `copied` receives the source's size; nothing is added when it exceeds `length`.
bool CopyPad(int source, int dest, std::int64_t length, std::uint8_t fill, std::uint64_t& copied,
             CopyFailure& failure);

}  // namespace trimpad
