// fit.cpp - the fit of a block of pixels against the map model: per pixel
// one pass over its channels accumulates the projections and the variances,
// the shared inverse gives the amplitudes, and where one comes out negative
// the non-negative solve on the shared Gram matrix takes over.
#include <algorithm>
#include <cmath>
#include <string>

#include "../nnls.h"
#include "map_model.h"
#include "maps_internal.h"

namespace velmarin::analysis {
namespace {

// Pixels per unit of work handed to a thread.
constexpr std::size_t kBlockPixels = 64;

// What a thread keeps between pixels, so that a pixel allocates nothing.
struct FitScratch {
    std::vector<double> counts, projections, variances;
    std::unique_ptr<NnlsWorkspace> nnls;
    void reserve(const MapModel::Impl& m) {
        if (nnls) return;
        counts.resize(m.hi - m.lo);
        projections.resize(m.kPadded);
        variances.resize(m.kPadded);
        nnls = std::make_unique<NnlsWorkspace>(m.kCount);
    }
};

// b = sum_i y_i P_i and s = sum_i y_i V_i over the rows of the two tables,
// four amplitudes at a time; the sums run over the channels in order. Where
// the toolchain can, a second copy for AVX2 is chosen at load time: the
// same additions and multiplications in the same order (no fused
// multiply-add), so the same bits, at twice the width.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
void accumulate(const MapModel::Impl& m, const double* y, double* b, double* s) {
    const std::size_t len = m.hi - m.lo, kp = m.kPadded;
    for (std::size_t k = 0; k < kp; k += MapModel::Impl::kLanes) {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        const double* p = m.projection.data() + k;
        const double* v = m.varianceShare.data() + k;
        for (std::size_t i = 0; i < len; ++i, p += kp, v += kp) {
            const double yi = y[i];
            b0 += yi * p[0];
            b1 += yi * p[1];
            b2 += yi * p[2];
            b3 += yi * p[3];
            s0 += yi * v[0];
            s1 += yi * v[1];
            s2 += yi * v[2];
            s3 += yi * v[3];
        }
        b[k] = b0, b[k + 1] = b1, b[k + 2] = b2, b[k + 3] = b3;
        s[k] = s0, s[k + 1] = s1, s[k + 2] = s2, s[k + 3] = s3;
    }
}

void fitPixel(const MapModel::Impl& m, FitScratch& w, double* x, double* sigma) {
    const std::size_t k = m.kCount;
    accumulate(m, w.counts.data(), w.projections.data(), w.variances.data());
    bool negative = false;
    for (std::size_t a = 0; a < k; ++a) {
        double v = 0.0;
        for (std::size_t b = 0; b < k; ++b) v += m.inverse[a * k + b] * w.projections[b];
        x[a] = v;
        negative = negative || v < 0.0;
        sigma[a] = std::sqrt(std::max(w.variances[a], 0.0));
    }
    if (negative) w.nnls->solve(m.gram.data(), w.projections.data(), x);
}

}  // namespace

void MapModel::fitInto(const CubeView& block, double* amplitudes, double* sigmas, unsigned threads,
                       const std::function<void(std::size_t)>& progress) const {
    const Impl& m = *m_impl;
    if (block.channels != m.channelCount)
        throw AnalysisError("the map has " + std::to_string(block.channels) + " channels, the model " +
                            std::to_string(m.channelCount));
    if (block.pixels == 0) return;
    if (!block.data) throw AnalysisError("the map has no samples");
    const std::size_t k = m.kCount, blocks = (block.pixels + kBlockPixels - 1) / kBlockPixels;
    std::function<void(std::size_t)> after;
    if (progress) after = [&](std::size_t done) { progress(std::min(block.pixels, done * kBlockPixels)); };
    runBlocks<FitScratch>(
        blocks, threadCount(threads),
        [&](std::size_t b, FitScratch& w) {
            w.reserve(m);
            const std::size_t end = std::min(block.pixels, (b + 1) * kBlockPixels);
            for (std::size_t p = b * kBlockPixels; p < end; ++p) {
                convertSamples(block, p * block.channels + m.lo, m.hi - m.lo, w.counts.data());
                fitPixel(m, w, amplitudes + p * k, sigmas + p * k);
            }
        },
        after);
}

PixelFits MapModel::fit(const CubeView& block, unsigned threads, const std::function<void(std::size_t)>& progress) const {
    PixelFits f;
    f.pixels = block.pixels;
    f.components = m_impl->kCount;
    f.amplitudes.assign(f.pixels * f.components, 0.0);
    f.sigmas.assign(f.pixels * f.components, 0.0);
    fitInto(block, f.amplitudes.data(), f.sigmas.data(), threads, progress);
    return f;
}

}  // namespace velmarin::analysis
