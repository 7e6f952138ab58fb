// filter_fit.h - the filter fit of Schamber and Statham: an unknown's
// top-hat-filtered spectrum fitted, by weighted linear least squares, with
// filtered references (standards' measured spectra over their regions of
// interest, or spectra the model computes), with the covariance of the
// fitted scales from the counting statistics of every channel.
#ifndef VELMARIN_ANALYSIS_QUANT_FILTER_FIT_H
#define VELMARIN_ANALYSIS_QUANT_FILTER_FIT_H

#include <Eigen/Dense>
#include <vector>

#include "catalogue.h"
#include "spectral.h"

namespace velmarin::analysis::quant {

// A region of interest: channels lo .. hi - 1.
struct Roi {
    std::size_t lo = 0, hi = 0;
};

// Where a family's lines (and their escape peaks) put counts, each line
// within kRoiFwhm of the detector width, overlapping regions merged; the
// lines that matter are those of at least kMinLineShare of the family.
std::vector<Roi> familyRois(const Axis& axis, const Catalogue& catalogue, const CatalogueElement& e, int shell,
                            double beamEv, Detector detector);
// The regions of the families fitted together. A family's lines and escape
// peaks too weak for regions of their own get them where they lie under
// another element's region: cut there, a reference leaves its counts to the
// other one's scale. Families of one element do not widen each other's (their
// references come from one standard, which holds both).
struct FamilyRegions {
    const CatalogueElement* element = nullptr;
    int shell = 0;
    std::vector<Roi> rois;  // familyRois', widened in place
};
void shareRegions(const Axis& axis, const Catalogue& catalogue, std::vector<FamilyRegions>& families, double beamEv,
                  Detector detector);
// The share of the counts of element E2's family SHELL2 (its lines and their
// escape peaks, Gaussians of the detector's width) that falls in ROIS: what a
// standard holding E2 adds to another element's reference there.
double overlap(const Axis& axis, const Catalogue& catalogue, const std::vector<Roi>& rois, const CatalogueElement& e2,
               int shell2, double beamEv, Detector detector);

// A spectrum made ready for the fit: its counts, filtered, and the variance
// of the filtered values (Poisson counts, independent channels).
struct Filtered {
    std::vector<double> counts, filtered, variance;
};
Filtered filterSpectrum(const TopHat& filter, const std::vector<double>& counts);
// The filtered values of F over ROIS, zero elsewhere: a measured reference.
Shape restrictTo(const std::vector<double>& filtered, const std::vector<Roi>& rois);

struct FitScales {
    Eigen::VectorXd scale;       // per column
    Eigen::MatrixXd covariance;  // of the scales, from the unknown's counting statistics
    double chiSquare = 0.0;      // weighted, over the channels the columns reach
    std::size_t channels = 0;    // those channels
};

// Fits UNKNOWN's filtered values with COLUMNS over the analysed channels
// (axis.first up to the beam energy), weights 1 / variance. The scales are
// not constrained (a trace can come out slightly negative; its sigma says
// so). The covariance is that of the linear estimator: with M the fit's
// matrix acting on the filtered data and F the filter, cov = M F D F' M',
// D the Poisson variances of the unknown's channels.
// COVARIANCEFROM: the covariance only of the columns from this one on (the
// others' rows and columns 0), where only those are wanted.
FitScales filterFit(const Axis& axis, const TopHat& filter, const Filtered& unknown, double beamEv,
                    const std::vector<Shape>& columns, std::size_t covarianceFrom = 0);

// A measured reference: column COLUMN of a fit holds the filtered counts of
// standard STANDARD over ROIS (elsewhere the model's lines or nothing).
struct MeasuredColumn {
    std::size_t column = 0;
    std::size_t standard = 0;
    std::vector<Roi> rois;
};
// The covariance the standards' own counting statistics add to the scales of
// COLUMNS fitted (as filterFit does) to UNKNOWN with scales SCALE: a count
// more in a standard's channel raises each of its references there, which the
// fit answers with every scale at once, dS = -M sum_j S_j R_j F dn (M the
// fit's matrix, R_j column j's measured regions, F the filter). Where two
// references share a peak this is more than each standard's own relative
// noise: the split between them moves with either's noise. Only the measured
// columns' rows and columns are filled (the others 0). STANDARDCOUNTS: each
// standard's counts on the unknown's channels.
Eigen::MatrixXd referenceCovariance(const Axis& axis, const TopHat& filter, const Filtered& unknown, double beamEv,
                                    const std::vector<Shape>& columns, const Eigen::VectorXd& scale,
                                    const std::vector<std::vector<double>>& standardCounts,
                                    const std::vector<MeasuredColumn>& measured);

// The fit's response to changes of the unknown: column d is the change of the
// scales of COLUMNS (fitted as filterFit does) when the unknown's filtered
// values change by DEVIATIONS[d]. The estimator is linear, so this is exact.
Eigen::MatrixXd fitResponse(const Axis& axis, const Filtered& unknown, double beamEv, const std::vector<Shape>& columns,
                            const std::vector<Shape>& deviations);

}  // namespace velmarin::analysis::quant

#endif
