// model_lines.h - the lines identification models beside the catalogue's: those
// the physical model's atomic data (xraylib) has and the class's catalogue
// lacks, where they carry a share of their family (analysis/data/model_lines.csv,
// written by tools/gen_model_lines.py): the M-zeta lines of cadmium to barium,
// K-beta3, L-alpha2 and M-alpha2 where the catalogue lists them as one with
// K-beta1, L-alpha1 and M-alpha1.
#ifndef VELMARIN_ANALYSIS_IDENTIFY_MODEL_LINES_H
#define VELMARIN_ANALYSIS_IDENTIFY_MODEL_LINES_H

#include "catalogue.h"
#include "velmarin/physics.h"

namespace velmarin::analysis {

// The catalogue as identification reads it: every element's catalogue lines,
// then its model lines (CatalogueLine::model), built once (thread-safe
// initialisation). Built without the physical model, a line the catalogue's
// intensity of a neighbour already carries (merged into it) is left out: the
// families then have the catalogue's ratios, which count it.
const Catalogue& identificationCatalogue();

// The physical model's view of line L of element Z: the catalogue's lines
// through physics::findLine, a model line from its own transition. Throws
// physics::PhysicsError where the model does not know the line. Defined
// where the analysis is built with its physical model.
physics::XrayLine xrayLineOf(int z, const CatalogueLine& l);

}  // namespace velmarin::analysis

#endif
