// calibrate.cpp - the calibration refined on the spectrum's strong peaks:
// where the fitted model puts each strong peak against where the data has
// it, through the same filter; a straight line through the differences is the
// offset and gain correction, within stated bounds.
#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "identify/stages.h"

namespace velmarin::analysis::stages {
namespace {

// Peaks used: at least this significant in the data, and modelled with
// counts within this factor of the data's (a peak the model does not carry
// says nothing of where the model puts it).
constexpr double kStrongSigma = 30.0;
constexpr double kCountsAgreement = 1.5;
// Soft peaks say little of the calibration: incomplete charge collection
// moves them down by a fraction of their width, the continuum's curvature
// under them moves their filtered centroid; only peaks above this are used.
constexpr double kLowestEv = 1000.0;
// A model peak answers a data peak within this many FWHM.
constexpr double kPairFwhm = 0.4;
// The centroid of a peak is uncertain by at least this share of its FWHM
// (line energies, blends, the shape of soft lines): no peak dominates the fit.
constexpr double kCentroidFloorFwhm = 0.02;

}  // namespace

CalibrationShift measureCalibration(const Prepared& pr, const Model& model) {
    CalibrationShift out;
    // The model with every family's amount on its catalogue column alone:
    // its shape columns (soft lines moved by a fraction of a FWHM) would
    // otherwise follow the data's shift.
    const std::size_t n = pr.netF.size();
    std::vector<double> modelF(n, 0.0);
    const std::vector<Component>& cs = model.components();
    for (std::size_t k = 0; k < cs.size() && k < model.amplitudes().size(); ++k) {
        if (cs[k].kind == ComponentKind::Shape) continue;
        addFilteredTo(modelF, cs[k], cs[k].kind == ComponentKind::Family ? model.familyAmplitude(k) : model.amplitudes()[k]);
    }
    const std::vector<Peak> modelled = pr.filter->peaks(modelF, pr.varianceF, kStrongSigma);
    // Weighted straight line through (E, data - model).
    Eigen::Matrix2d a = Eigen::Matrix2d::Zero();
    Eigen::Vector2d b = Eigen::Vector2d::Zero();
    double lo = 0.0, hi = 0.0;
    for (const Peak& d : pr.peaks) {
        if (d.significance < kStrongSigma || d.energyEv < kLowestEv) continue;
        const Peak* m = nullptr;
        for (const Peak& q : modelled)
            if (std::abs(q.energyEv - d.energyEv) <= kPairFwhm * d.fwhmEv &&
                (!m || std::abs(q.energyEv - d.energyEv) < std::abs(m->energyEv - d.energyEv)))
                m = &q;
        if (!m || !(m->netCounts > 0.0) || !(d.netCounts > 0.0)) continue;
        const double ratio = d.netCounts / m->netCounts;
        if (ratio > kCountsAgreement || ratio < 1.0 / kCountsAgreement) continue;
        const double sd = d.fwhmEv * std::max(1.0 / d.significance, kCentroidFloorFwhm);
        const double w = 1.0 / (sd * sd);
        const Eigen::Vector2d v(1.0, d.energyEv);
        a += w * v * v.transpose();
        b += w * (d.energyEv - m->energyEv) * v;
        lo = out.peaksUsed == 0 ? d.energyEv : std::min(lo, d.energyEv);
        out.lowEv = lo;
        hi = out.peaksUsed == 0 ? d.energyEv : std::max(hi, d.energyEv);
        out.highEv = hi;
        ++out.peaksUsed;
    }
    if (out.peaksUsed == 0) return out;
    // A gain needs two peaks a keV or more apart; else the shift is an offset.
    if (out.peaksUsed >= 2 && hi - lo >= 1000.0) {
        const Eigen::Vector2d p = a.ldlt().solve(b);
        out.offsetEv = p(0);
        out.gain = p(1);
    } else {
        out.offsetEv = b(0) / a(0, 0);
    }
    return out;
}

}  // namespace velmarin::analysis::stages
