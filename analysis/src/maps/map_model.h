// map_model.h - the state of a MapModel: its components and the tables
// every pixel's fit reads.
#ifndef VELMARIN_ANALYSIS_MAP_MODEL_H
#define VELMARIN_ANALYSIS_MAP_MODEL_H

#include <vector>

#include "../model.h"
#include "../spectral.h"
#include "velmarin/maps.h"

namespace velmarin::analysis {

struct MapModel::Impl {
    // Amplitudes are accumulated this many at a time (the tables' rows are padded to it).
    static constexpr std::size_t kLanes = 4;

    std::vector<MapComponent> components;
    std::vector<int> elements;
    std::optional<Identification> identification;
    std::vector<double> background;
    std::size_t pixels = 0, channelCount = 0;
    double offset = 0.0, width = 0.0, beamEv = 0.0, fwhmMnKaEv = 0.0, lowCutoffEv = 0.0;
    Detector detector = Detector::Si;
    bool pileUp = false;

    // Channels lo .. hi - 1 are the only ones any amplitude depends on.
    std::size_t lo = 0, hi = 0, kCount = 0, kPadded = 0;
    std::vector<double> projection;     // (hi - lo) x kPadded: A'W(F y) = sum_i y_i row_i
    std::vector<double> varianceShare;  // (hi - lo) x kPadded: var(x_k) = sum_i y_i row_i[k]
    std::vector<double> gram, inverse;  // kCount x kCount, row-major

    void build(const Spectrum& sum, std::size_t pixels, const MapOptions& options);
    void factorise(const Spectrum& sum, const Axis& axis, std::vector<Component>& columns);
    Component pileUpComponent(const Spectrum& sum, const Axis& axis, const std::vector<Component>& families);
};

}  // namespace velmarin::analysis

#endif
