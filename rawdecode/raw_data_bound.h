// How many bytes of file a loader needs at the least to fill its picture,
// known before anything of the picture's size is allocated.
#pragma once

#include <cstdint>

#include "rawdecode/raw_context.h"

// The fewest bytes the chosen loader must read to fill the visible picture,
// where its storage fixes them: uncompressed samples of known width,
// fixed-rate codes, and at least one bit a sample for lossless JPEG. 0 where
// the loader's coding gives no such bound (the picture limit alone holds).
uint64_t raw_least_data_bytes(const raw_decode_context* ctx);
