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
// Two pixels at a time: each row of the tables, once loaded, serves both.
struct FitScratch {
    std::vector<double> counts, projections, variances;  // two pixels, one after the other
    std::unique_ptr<NnlsWorkspace> nnls;
    void reserve(const MapModel::Impl& m) {
        if (nnls) return;
        counts.resize(2 * (m.hi - m.lo));
        projections.resize(2 * m.kPadded);
        variances.resize(2 * m.kPadded);
        nnls = std::make_unique<NnlsWorkspace>(m.kCount);
    }
};

// b = sum_i y_i P_i and s = sum_i y_i V_i over the rows of the two tables,
// four amplitudes at a time, for two pixels Y and Z at once (each row loaded
// once serves both); each pixel's sums run over the channels in order, so
// a pixel's result does not depend on its partner. Where the toolchain can,
// a second copy for AVX2 is chosen at load time: the same additions and
// multiplications in the same order (no fused multiply-add), so the same
// bits, at twice the width.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
void accumulate(const MapModel::Impl& m, const double* y, const double* z, double* b, double* s, double* bz,
                double* sz) {
    const std::size_t len = m.hi - m.lo, kp = m.kPadded;
    for (std::size_t k = 0; k < kp; k += MapModel::Impl::kLanes) {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0, t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
        const double* p = m.projection.data() + k;
        const double* v = m.varianceShare.data() + k;
        for (std::size_t i = 0; i < len; ++i, p += kp, v += kp) {
            const double yi = y[i], zi = z[i];
            b0 += yi * p[0];
            b1 += yi * p[1];
            b2 += yi * p[2];
            b3 += yi * p[3];
            s0 += yi * v[0];
            s1 += yi * v[1];
            s2 += yi * v[2];
            s3 += yi * v[3];
            c0 += zi * p[0];
            c1 += zi * p[1];
            c2 += zi * p[2];
            c3 += zi * p[3];
            t0 += zi * v[0];
            t1 += zi * v[1];
            t2 += zi * v[2];
            t3 += zi * v[3];
        }
        b[k] = b0, b[k + 1] = b1, b[k + 2] = b2, b[k + 3] = b3;
        s[k] = s0, s[k + 1] = s1, s[k + 2] = s2, s[k + 3] = s3;
        bz[k] = c0, bz[k + 1] = c1, bz[k + 2] = c2, bz[k + 3] = c3;
        sz[k] = t0, sz[k + 1] = t1, sz[k + 2] = t2, sz[k + 3] = t3;
    }
}

// The amplitudes and their sigmas of one pixel from its projections B and
// variances S.
void solvePixel(const MapModel::Impl& m, NnlsWorkspace& nnls, const double* b, const double* s, double* x,
                double* sigma) {
    const std::size_t k = m.kCount;
    bool negative = false;
    for (std::size_t a = 0; a < k; ++a) {
        double v = 0.0;
        for (std::size_t c = 0; c < k; ++c) v += m.inverse[a * k + c] * b[c];
        x[a] = v;
        negative = negative || v < 0.0;
        sigma[a] = std::sqrt(std::max(s[a], 0.0));
    }
    if (negative) nnls.solve(m.gram.data(), b, x);
}

// Pixels P and Q of BLOCK (Q is P again for the last of an odd count: its
// second result is not kept).
void fitPixels(const MapModel::Impl& m, FitScratch& w, const CubeView& block, std::size_t p, std::size_t q,
               double* amplitudes, double* sigmas) {
    const std::size_t len = m.hi - m.lo, kp = m.kPadded, k = m.kCount;
    double* y = w.counts.data();
    double* z = y + len;
    convertSamples(block, p * block.channels + m.lo, len, y);
    if (q != p) convertSamples(block, q * block.channels + m.lo, len, z);
    accumulate(m, y, q != p ? z : y, w.projections.data(), w.variances.data(), w.projections.data() + kp,
               w.variances.data() + kp);
    solvePixel(m, *w.nnls, w.projections.data(), w.variances.data(), amplitudes + p * k, sigmas + p * k);
    if (q != p)
        solvePixel(m, *w.nnls, w.projections.data() + kp, w.variances.data() + kp, amplitudes + q * k,
                   sigmas + q * k);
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
    const std::size_t blocks = (block.pixels + kBlockPixels - 1) / kBlockPixels;
    std::function<void(std::size_t)> after;
    if (progress) after = [&](std::size_t done) { progress(std::min(block.pixels, done * kBlockPixels)); };
    runBlocks<FitScratch>(
        blocks, threadCount(threads),
        [&](std::size_t b, FitScratch& w) {
            w.reserve(m);
            const std::size_t end = std::min(block.pixels, (b + 1) * kBlockPixels);
            for (std::size_t p = b * kBlockPixels; p < end; p += 2)
                fitPixels(m, w, block, p, std::min(p + 1, end - 1), amplitudes, sigmas);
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
