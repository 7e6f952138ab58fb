// robustness_survey.cpp - how identify() holds up when the measured spectra
// are changed as another instrument or another acquisition would have
// recorded them:
//
//   velmarin_robustness_survey [SPECTRA_DIR [MAPS_DIR]]
//   velmarin_robustness_survey write FILE TRANSFORM SEED OUT.msa
//                                  one transformed spectrum (FILE a spectrum, or
//                                  a .hspy image: its sum), as EMSA, to look at
//
// Every spectrum of the manifest (SPECTRA_DIR/MANIFEST.csv) is identified as
// measured and transformed:
//   thin P     each count kept with probability P (binomial thinning, the
//              live and real times scaled by P): the same acquisition P times
//              as long, for P = 0.3, 0.1, 0.03, 0.01, over three fixed seeds;
//   rebin 2x, 4x  neighbouring channels summed: 2 or 4 times the eV per channel;
//   first 2048, first 1024  the spectrum cut to its first channels;
//   offset +100, offset -200  channels below 100 eV dropped, or 200 eV of
//              empty channels put below the first (a zero-offset);
//   broaden 150  each count moved by the extra electronic noise that takes the
//              detector's FWHM at Mn K-alpha to 150 eV (a slower detector);
// and the summed spectrum of the FePt TEM image of MAPS_DIR at 200 kV.
// Each row: the elements found (with how many seeds found them, where not
// all), the stated elements missing (with the significance their strongest
// line had as measured, scaled by the square root of P: what thinning leaves
// of it), the elements found that the sample does not have, the peaks left
// unexplained above 1 % of the characteristic counts, and the slowest time.
// A measuring tool, not a test (tests/analysis/identify_test.cpp holds the
// invariants that hold); not installed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velmarin/analysis.h"
#include "velmarin/spectrum.h"

#include "manifest.h"
#ifdef VELMARIN_HSPY
#include "velmarin/hspy.h"
#include "velmarin/maps.h"
#endif

using namespace velmarin::analysis;

namespace {

// ---------------------------------------------------------------- manifest
using Row = testing::ManifestRow;

std::vector<Row> manifest(const std::string& dir) { return testing::readManifest(dir); }

// ---------------------------------------------------------------- transforms
enum class Kind { Measured, Thin, Rebin, Cut, OffsetUp, OffsetDown, Broaden };
struct Transform {
    std::string label;
    Kind kind;
    double value;  // P, the factor, the channels, eV, or the FWHM
    int seeds;     // how many seeds (random transforms)
};
const Transform kTransforms[] = {
    {"as measured", Kind::Measured, 0, 1},   {"thin 0.3", Kind::Thin, 0.3, 3},
    {"thin 0.1", Kind::Thin, 0.1, 3},        {"thin 0.03", Kind::Thin, 0.03, 3},
    {"thin 0.01", Kind::Thin, 0.01, 3},      {"rebin 2x", Kind::Rebin, 2, 1},
    {"rebin 4x", Kind::Rebin, 4, 1},         {"first 2048", Kind::Cut, 2048, 1},
    {"first 1024", Kind::Cut, 1024, 1},      {"offset +100", Kind::OffsetUp, 100, 1},
    {"offset -200", Kind::OffsetDown, 200, 1}, {"broaden 150", Kind::Broaden, 150, 1},
};

std::uint64_t whole(double c) { return c > 0.0 ? static_cast<std::uint64_t>(std::floor(c + 0.5)) : 0; }

Spectrum thinned(const Spectrum& s, double p, std::uint64_t seed) {
    Spectrum out = s;
    std::mt19937_64 rng(seed);
    for (double& c : out.counts) {
        std::binomial_distribution<std::uint64_t> keep(whole(c), p);
        c = static_cast<double>(keep(rng));
    }
    if (out.liveTimeS) *out.liveTimeS *= p;
    if (out.realTimeS) *out.realTimeS *= p;
    return out;
}

Spectrum rebinned(const Spectrum& s, std::size_t factor) {
    Spectrum out = s;
    out.counts.assign(s.size() / factor, 0.0);
    for (std::size_t j = 0; j < out.counts.size(); ++j)
        for (std::size_t k = 0; k < factor; ++k) out.counts[j] += s.counts[j * factor + k];
    // Channel j of the new spectrum spans the old channels j*f .. j*f + f-1.
    out.offsetEv = s.offsetEv + 0.5 * static_cast<double>(factor - 1) * s.evPerChannel;
    out.evPerChannel = s.evPerChannel * static_cast<double>(factor);
    return out;
}

Spectrum cut(const Spectrum& s, std::size_t channels) {
    Spectrum out = s;
    out.counts.resize(std::min(channels, s.size()));
    return out;
}

Spectrum startingAt(const Spectrum& s, double ev) {
    Spectrum out = s;
    const double first = std::ceil(s.channelOf(ev));
    const std::size_t drop = first > 0 ? static_cast<std::size_t>(first) : 0;
    out.counts.assign(s.counts.begin() + static_cast<std::ptrdiff_t>(std::min(drop, s.size())), s.counts.end());
    out.offsetEv = s.energyEv(static_cast<double>(drop));
    return out;
}

Spectrum emptyBelow(const Spectrum& s, double ev) {
    Spectrum out = s;
    const std::size_t add = static_cast<std::size_t>(std::ceil(ev / s.evPerChannel));
    out.counts.insert(out.counts.begin(), add, 0.0);
    out.offsetEv = s.offsetEv - static_cast<double>(add) * s.evPerChannel;
    return out;
}

// Every count moved by a Gaussian of the extra noise that takes the FWHM at
// Mn K-alpha from FROM to TO (noise adds in quadrature at every energy), as
// a multinomial split of each channel's counts over its neighbours.
Spectrum broadened(const Spectrum& s, double fromEv, double toEv, std::uint64_t seed) {
    Spectrum out = s;
    if (toEv <= fromEv) return out;
    const double sigma = std::sqrt(toEv * toEv - fromEv * fromEv) / 2.3548200450309493 / s.evPerChannel;
    const int reach = static_cast<int>(std::ceil(4.0 * sigma));
    std::vector<double> kernel;
    for (int d = -reach; d <= reach; ++d) kernel.push_back(std::exp(-0.5 * d * d / (sigma * sigma)));
    double total = 0.0;
    for (double k : kernel) total += k;
    for (double& k : kernel) k /= total;
    std::mt19937_64 rng(seed);
    std::fill(out.counts.begin(), out.counts.end(), 0.0);
    const long n = static_cast<long>(s.size());
    for (long i = 0; i < n; ++i) {
        std::uint64_t left = whole(s.counts[static_cast<std::size_t>(i)]);
        double rest = 1.0;
        for (int d = -reach; d <= reach && left > 0; ++d) {
            const double k = kernel[static_cast<std::size_t>(d + reach)];
            std::binomial_distribution<std::uint64_t> take(left, rest > 0.0 ? std::min(1.0, k / rest) : 1.0);
            const std::uint64_t moved = d == reach ? left : take(rng);
            left -= moved;
            rest -= k;
            const long j = i + d;
            if (j >= 0 && j < n) out.counts[static_cast<std::size_t>(j)] += static_cast<double>(moved);
        }
    }
    return out;
}

// ---------------------------------------------------------------- one case
std::set<std::string> symbols(const std::vector<ElementFound>& list) {
    std::set<std::string> out;
    for (const ElementFound& e : list) out.insert(e.symbol);
    return out;
}

// The significance of E's strongest line in R (0 where E is not found).
double strongestLine(const Identification& r, const std::string& symbol) {
    double best = 0.0;
    for (const std::vector<ElementFound>* list : {&r.elements, &r.traces})
        for (const ElementFound& e : *list)
            if (e.symbol == symbol)
                for (const FamilyFound& f : e.families)
                    for (const LineFound& l : f.lines) best = std::max(best, l.significance);
    return best;
}

struct Outcome {
    std::set<std::string> elements;
    std::vector<double> unexplainedEv;  // above 1 % of the characteristic counts
    double ms = 0.0;
    std::string error;
};

Outcome run(const Spectrum& s, const IdentifyOptions& o = {}) {
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    try {
        const Identification r = identify(s, o);
        out.elements = symbols(r.elements);
        const double characteristic = r.characteristicCounts();
        for (const Peak& p : r.unexplained)
            if (p.netCounts > 0.01 * characteristic) out.unexplainedEv.push_back(p.energyEv);
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    out.ms = 1000.0 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

Spectrum transformed(const Spectrum& s, const Transform& t, int seed, double fwhmMnKaEv) {
    switch (t.kind) {
        case Kind::Measured: return s;
        case Kind::Thin: return thinned(s, t.value, 1000u + static_cast<std::uint64_t>(seed));
        case Kind::Rebin: return rebinned(s, static_cast<std::size_t>(t.value));
        case Kind::Cut: return cut(s, static_cast<std::size_t>(t.value));
        case Kind::OffsetUp: return startingAt(s, t.value);
        case Kind::OffsetDown: return emptyBelow(s, t.value);
        case Kind::Broaden: return broadened(s, fwhmMnKaEv, t.value, 2000u + static_cast<std::uint64_t>(seed));
    }
    return s;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& x : parts) out += (out.empty() ? "" : " ") + x;
    return out.empty() ? "-" : out;
}

// Rows with a stated element missing, an element not in the sample, a large
// unexplained peak; and all rows.
struct Tally {
    int missing = 0, foreign = 0, unexplained = 0, rows = 0;
};

// One table row from the seeds' outcomes.
void printRow(Tally& tally, const std::string& name, const std::string& label, const Row& row, const std::vector<Outcome>& seeds,
              const Identification& measured, double p) {
    const int n = static_cast<int>(seeds.size());
    std::map<std::string, int> found;
    std::string errors;
    std::vector<std::string> unexplained;
    double ms = 0.0;
    for (const Outcome& o : seeds) {
        for (const std::string& e : o.elements) ++found[e];
        if (!o.error.empty()) errors = o.error;
        for (double ev : o.unexplainedEv) {
            char text[32];
            std::snprintf(text, sizeof text, "%.0f", ev);
            unexplained.push_back(text);
        }
        ms = std::max(ms, o.ms);
    }
    std::sort(unexplained.begin(), unexplained.end());
    unexplained.erase(std::unique(unexplained.begin(), unexplained.end()), unexplained.end());
    const auto counted = [n](const std::string& e, int k) {
        return k == n ? e : e + "(" + std::to_string(k) + "/" + std::to_string(n) + ")";
    };
    std::vector<std::string> foundText, missing, foreign;
    for (const auto& [e, k] : found) {
        foundText.push_back(counted(e, k));
        if (!row.composition.count(e) && !row.alsoPresent.count(e)) foreign.push_back(counted(e, k));
    }
    for (const std::string& e : row.composition) {
        const int k = found.count(e) ? found[e] : 0;
        if (k == n) continue;
        std::string text = counted(e, n - k);
        char sigma[48];
        std::snprintf(sigma, sizeof sigma, " [%.1f sd]", strongestLine(measured, e) * std::sqrt(p));
        missing.push_back(text + sigma);
    }
    ++tally.rows;
    tally.missing += missing.empty() ? 0 : 1;
    tally.foreign += foreign.empty() ? 0 : 1;
    tally.unexplained += unexplained.empty() ? 0 : 1;
    std::printf("| %s | %s | %s | %s | %s | %s | %.0f |\n", name.c_str(), label.c_str(),
                errors.empty() ? joined(foundText).c_str() : ("ERROR " + errors).c_str(), joined(missing).c_str(),
                joined(foreign).c_str(), joined(unexplained).c_str(), ms);
}

// The transformed spectrum as an EMSA file with the header's analysis fields.
// A spectrum file, or a spectrum image's summed spectrum (.hspy).
Spectrum readCase(const std::string& path) {
#ifdef VELMARIN_HSPY
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".hspy") == 0) {
        const SpectrumImage img = readHspyCube(path);
        Spectrum sum = sumSpectrum(img.view(), img.offsetEv, img.evPerChannel, 3);
        sum.beamEv = img.beamEv;
        return sum;
    }
#endif
    return readSpectrumFile(path);
}

int writeCase(const std::string& path, const std::string& label, int seed, const std::string& out) {
    loadCatalogue();
    const Spectrum s = readCase(path);
    const auto t = std::find_if(std::begin(kTransforms), std::end(kTransforms),
                                [&](const Transform& x) { return x.label == label; });
    if (t == std::end(kTransforms)) throw std::runtime_error("no transform \"" + label + "\"");
    const Spectrum x = transformed(s, *t, seed, identify(s).resolution.fwhmMnKaEv);
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (!f) throw std::runtime_error(out + " cannot be written");
    std::fprintf(f, "#FORMAT      : EMSA/MAS Spectral Data File\n#VERSION     : 1.0\n#TITLE       : %s %s\n",
                 path.c_str(), label.c_str());
    std::fprintf(f, "#NPOINTS     : %zu\n#NCOLUMNS    : 1\n#XUNITS      : eV\n#YUNITS      : counts\n", x.size());
    std::fprintf(f, "#DATATYPE    : Y\n#XPERCHAN    : %.6f\n#OFFSET      : %.6f\n", x.evPerChannel, x.offsetEv);
    if (x.beamEv) std::fprintf(f, "#BEAMKV      : %.4f\n", *x.beamEv / 1000.0);
    if (x.liveTimeS) std::fprintf(f, "#LIVETIME    : %.6f\n", *x.liveTimeS);
    if (x.realTimeS) std::fprintf(f, "#REALTIME    : %.6f\n", *x.realTimeS);
    if (x.elevationDeg) std::fprintf(f, "#ELEVANGLE   : %.3f\n", *x.elevationDeg);
    std::fprintf(f, "#SPECTRUM    :\n");
    for (double c : x.counts) std::fprintf(f, "%.17g\n", c);
    std::fprintf(f, "#ENDOFDATA   :\n");
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "write") {
        try {
            return writeCase(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmarin_robustness_survey: %s\n", e.what());
            return 1;
        }
    }
    const std::string spectra = argc > 1 ? argv[1] : VELMARIN_SPECTRA_DIR;
    const std::string maps = argc > 2 ? argv[2] : VELMARIN_MAPS_DIR;
    try {
        loadCatalogue();
        const std::vector<Row> rows = manifest(spectra);
        std::vector<Spectrum> measured(rows.size());
        std::vector<Identification> truth(rows.size());
        for (std::size_t f = 0; f < rows.size(); ++f) {
            measured[f] = readSpectrumFile(spectra + "/" + rows[f].file);
            truth[f] = identify(measured[f]);
        }
        // The cases: (file, transform, seed), on three threads; each case's
        // result depends on it alone, and the table is printed in order.
        struct Case {
            std::size_t file, transform;
            int seed;
        };
        std::vector<Case> cases;
        for (std::size_t f = 0; f < rows.size(); ++f)
            for (std::size_t t = 0; t < std::size(kTransforms); ++t)
                for (int seed = 0; seed < kTransforms[t].seeds; ++seed) cases.push_back({f, t, seed});
        std::vector<Outcome> outcomes(cases.size());
        std::size_t next = 0;
        std::mutex lock;
        const auto work = [&] {
            for (;;) {
                std::size_t k;
                {
                    std::lock_guard<std::mutex> g(lock);
                    if (next >= cases.size()) return;
                    k = next++;
                }
                const Case& c = cases[k];
                const Spectrum s = transformed(measured[c.file], kTransforms[c.transform], c.seed,
                                               truth[c.file].resolution.fwhmMnKaEv);
                outcomes[k] = run(s);
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < 3; ++t) pool.emplace_back(work);
        for (std::thread& t : pool) t.join();

        Tally tally;
        std::printf("| spectrum | transform | elements | stated, missing [its strongest line, sd] | not in the sample "
                    "| unexplained > 1 %% (eV) | ms |\n|---|---|---|---|---|---|---:|\n");
        for (std::size_t k = 0; k < cases.size();) {
            const Case& c = cases[k];
            const Transform& t = kTransforms[c.transform];
            const std::vector<Outcome> seeds(outcomes.begin() + static_cast<std::ptrdiff_t>(k),
                                             outcomes.begin() + static_cast<std::ptrdiff_t>(k + t.seeds));
            const std::string name = rows[c.file].file.substr(0, rows[c.file].file.size() - 4);
            printRow(tally, name, t.label, rows[c.file], seeds, truth[c.file], t.kind == Kind::Thin ? t.value : 1.0);
            k += static_cast<std::size_t>(t.seeds);
        }
#ifdef VELMARIN_HSPY
        // The TEM image at 200 kV: Fe and Pt, with the support film's C, the
        // grid's Cu and the O and Si that show beside them.
        const SpectrumImage img = readHspyCube(maps + "/fept_bare_core_tem_200kv.hspy");
        Spectrum sum = sumSpectrum(img.view(), img.offsetEv, img.evPerChannel, 3);
        sum.beamEv = img.beamEv;
        Row fept{"", {"Fe", "Pt"}, {"C", "Cu", "O", "Si"}};
        const Identification r = identify(sum);
        for (const Transform& t : {kTransforms[0], kTransforms[2], kTransforms[5]}) {
            std::vector<Outcome> seeds;
            for (int seed = 0; seed < t.seeds; ++seed) seeds.push_back(run(transformed(sum, t, seed, r.resolution.fwhmMnKaEv)));
            printRow(tally, "fept_bare_core_tem_200kv (sum)", t.label, fept, seeds, r, t.kind == Kind::Thin ? t.value : 1.0);
        }
#else
        (void)maps;
        std::printf("\n(the FePt TEM image is not read: built without HDF5)\n");
#endif
        std::printf("\n%d rows: %d with a stated element missing, %d with an element not in the sample, %d with a "
                    "peak above 1 %% unexplained\n",
                    tally.rows, tally.missing, tally.foreign, tally.unexplained);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmarin_robustness_survey: %s\n", e.what());
        return 1;
    }
    return 0;
}
