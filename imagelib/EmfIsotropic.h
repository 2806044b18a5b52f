// The viewport an enhanced metafile draws into under MM_ISOTROPIC, made
// explicit for the playback library. The system keeps one logical unit as
// wide as it is tall there: each time the window or viewport extent changes,
// it shrinks the viewport extent along the axis that would stretch more
// (window 100 x 100, viewport 200 x 120: the viewport becomes 120 x 120).
// libemf2svg maps every window as MM_ANISOTROPIC does, so a record that
// changes an extent in isotropic mode is followed by the window and the
// viewport the system leaves in force.
//
// The mapping is known only once the file has stated both extents since it
// chose the mode: choosing MM_ISOTROPIC gives extents of the reference
// device's own size, which the file does not record.
#pragma once

#include <cstdint>
#include <vector>

// `bytes`: the enhanced metafile from its header record to its end-of-file
// record, the records already checked to lie inside it. Left unchanged when
// the file never draws under an isotropic mapping, or when the result would
// grow past twice the file or not fit a metafile.
void KeepIsotropicAspect(std::vector<uint8_t>* bytes);
