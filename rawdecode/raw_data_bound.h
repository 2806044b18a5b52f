// How many bytes of file a loader needs at the least to fill its picture,
// and whether a file is too short for its picture, both known before
// anything of the picture's size is allocated.
#pragma once

#include <cstdint>

#include "rawdecode/raw_context.h"

// The fewest bytes the chosen loader must read to fill the visible picture:
// exact where the storage fixes them (uncompressed samples of known width,
// fixed-rate codes), otherwise the least its coding can spend (a bit a
// sample for Huffman codes, the block, run and gain codes of the coders that
// can spend less). Every loader has such a floor.
uint64_t raw_least_data_bytes(const raw_decode_context* ctx);

// True when a file of `file_bytes` cannot hold the picture identification
// announced: it has fewer bytes than one for every 16 visible pixels (the
// fraction below which a decode that met the end of its data is refused)
// and fewer than the loader needs for the whole picture, so its loader is
// bound to run out of data and the decode to be refused. A file cut in
// transfer with more than that left is decoded and shown damaged.
bool raw_file_cannot_hold_picture(const raw_decode_context* ctx, uint64_t file_bytes);
