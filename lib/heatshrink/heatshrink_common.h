// heatshrink: LZSS compression for small memories. Our own implementation of the library's documented
// interface and bit stream, so a chip build may swap in the upstream library.
//
// Bit stream (most significant bit first, last byte padded with zero bits):
//   literal:        1, then the byte (8 bits)
//   back-reference: 0, then distance - 1 (window_sz2 bits), then length - 1 (lookahead_sz2 bits)
// A back-reference copies `length` bytes starting `distance` bytes back in the output, byte by byte (so it
// may overlap the bytes it produces). The decoder's window starts zero-filled.
#pragma once

#define HEATSHRINK_VERSION_MAJOR 0
#define HEATSHRINK_VERSION_MINOR 4
#define HEATSHRINK_VERSION_PATCH 1

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

#define HEATSHRINK_LITERAL_MARKER 0x01
#define HEATSHRINK_BACKREF_MARKER 0x00
