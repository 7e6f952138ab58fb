// hspy.h - HyperSpy's .hspy spectrum images (HDF5), read through the HDF5
// C library. Built where HDF5 is found (target Velmarin::hspy).
#ifndef VELMARIN_HSPY_H
#define VELMARIN_HSPY_H

#include <string>

#include "velmarin/maps.h"

namespace velmarin::analysis {

// The first signal of the file (Experiments/<title>) whose data has three
// axes, the last the energy: its counts, the energy axis's offset and scale
// (keV or eV, as its units say), the beam energy and the sample's elements
// from its metadata. Throws MapFileError for a file that is not HDF5 or holds
// no such signal, and for a signal whose type is not a number type.
SpectrumImage readHspyCube(const std::string& path);

}  // namespace velmarin::analysis

#endif
