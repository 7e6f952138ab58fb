// calibration_survey.cpp - how identify() fares on measured spectra whose
// file calibration is wrong, and what each measured spectrum costs:
//
//   velmarin_calibration_survey recovery [DIR [FILE...]]   the shifted-calibration table
//   velmarin_calibration_survey times [DIR]      identify() time per spectrum
//   velmarin_calibration_survey case FILE OFFSET GAIN   one spectrum so relabelled
//
// recovery: each spectrum of the set below has its channels relabelled by a
// known offset and gain (the counts stay in their channels; the file says a
// channel of true energy E lies at gain x E + offset) and is identified.
// A cell is the worst error, in eV, of the corrected energy of each found
// element's principal line above 1 keV against the unshifted file's result,
// where the elements are those of the unshifted file; else the elements
// found, in italics. times: every .msa file of DIR, the median of five runs.
// DIR defaults to the fixtures' spectra. Timing is shown, never asserted.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velmarin/analysis.h"
#include "velmarin/spectrum.h"

using namespace velmarin::analysis;

namespace {

struct Shift {
    const char* label;
    double offsetEv, gain;
};
// The file's offset and gain errors: offsets alone up to 50 eV, gain alone
// by 1 %, and the two together in the same sense (the largest moves).
const Shift kShifts[] = {
    {"-50 eV", -50.0, 1.0},          {"-25 eV", -25.0, 1.0},          {"+25 eV", 25.0, 1.0},
    {"+50 eV", 50.0, 1.0},           {"+0 eV x0.99", 0.0, 0.99},      {"+0 eV x1.01", 0.0, 1.01},
    {"+40 eV x1.01", 40.0, 1.01},    {"-40 eV x0.99", -40.0, 0.99},
};
// Spectra of one to six elements, pure standards, glasses and minerals, at
// 10 to 25 kV, from two detectors.
const char* const kFiles[] = {
    "nist_k412_glass_20kv.msa", "nist_k412_glass_15kv.msa", "nist_fe_20kv.msa",  "nist_mgo_20kv.msa",
    "edax_albite_15kv.msa",     "edax_spinel_15kv.msa",     "nist_ag_25kv.msa",  "nist_zn_15kv.msa",
    "edax_titanite_15kv.msa",   "nist_ti_10kv.msa",
};

std::set<std::string> symbols(const Identification& r) {
    std::set<std::string> out;
    for (const ElementFound& e : r.elements) out.insert(e.symbol);
    return out;
}

double seconds(const std::chrono::steady_clock::time_point& from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// One cell: the error in eV, or the elements in italics.
std::string cell(const Identification& right, const Identification& r, const Shift& s, bool& same) {
    same = symbols(r) == symbols(right);
    if (!same) {
        std::string out;
        for (const std::string& x : symbols(r)) out += (out.empty() ? "" : " ") + x;
        return "*" + (out.empty() ? std::string("none") : out) + "*";
    }
    double worst = 0.0;
    for (const ElementFound& e : right.elements)
        for (const FamilyFound& f : e.families) {
            const auto principal = std::max_element(f.lines.begin(), f.lines.end(), [](const LineFound& a, const LineFound& b) {
                return a.netCounts < b.netCounts;
            });
            if (principal == f.lines.end() || principal->energyEv < 1000) continue;
            const double fileEv = s.gain * principal->energyEv + s.offsetEv;
            const double corrected = r.calibration.gain * fileEv + r.calibration.offsetEv;
            worst = std::max(worst, std::abs(corrected - principal->energyEv));
        }
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", worst);
    return text;
}

int recovery(const std::string& dir, const std::vector<std::string>& names) {
    loadCatalogue();
    const std::size_t files = names.size(), shifts = std::size(kShifts);
    std::vector<std::string> cells(files * shifts);
    std::vector<double> times(files * shifts);
    std::vector<char> same(files * shifts, 0);
    std::vector<Identification> truth(files);
    std::vector<Spectrum> spectra(files);
    for (std::size_t f = 0; f < files; ++f) {
        spectra[f] = readSpectrumFile(dir + "/" + names[f]);
        truth[f] = identify(spectra[f]);
    }
    // Cases on three threads; each case's result depends on it alone.
    std::size_t next = 0;
    std::mutex lock;
    const auto work = [&] {
        for (;;) {
            std::size_t k;
            {
                std::lock_guard<std::mutex> g(lock);
                if (next >= cells.size()) return;
                k = next++;
            }
            const std::size_t f = k / shifts;
            const Shift& s = kShifts[k % shifts];
            Spectrum wrong = spectra[f];
            wrong.offsetEv = s.gain * spectra[f].offsetEv + s.offsetEv;
            wrong.evPerChannel = s.gain * spectra[f].evPerChannel;
            const auto start = std::chrono::steady_clock::now();
            const Identification r = identify(wrong);
            times[k] = seconds(start);
            bool ok = false;
            cells[k] = cell(truth[f], r, s, ok);
            same[k] = ok;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 3; ++t) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();

    std::printf("| spectrum |");
    for (const Shift& s : kShifts) std::printf(" %s |", s.label);
    std::printf("\n|---|");
    for (std::size_t s = 0; s < shifts; ++s) std::printf("---|");
    std::printf("\n");
    int right = 0;
    double slowest = 0.0;
    for (std::size_t f = 0; f < files; ++f) {
        const std::string& name = names[f];
        std::printf("| %s |", name.substr(0, name.size() - 4).c_str());
        for (std::size_t s = 0; s < shifts; ++s) {
            std::printf(" %s |", cells[f * shifts + s].c_str());
            right += same[f * shifts + s];
            slowest = std::max(slowest, times[f * shifts + s]);
        }
        std::printf("\n");
    }
    std::printf("\n%d of %zu keep the unshifted elements; slowest case %.2f s\n", right, cells.size(), slowest);
    std::printf("\nSeconds per case (three cases at a time):\n\n| spectrum |");
    for (const Shift& s : kShifts) std::printf(" %s |", s.label);
    std::printf("\n|---|");
    for (std::size_t s = 0; s < shifts; ++s) std::printf("---:|");
    std::printf("\n");
    for (std::size_t f = 0; f < files; ++f) {
        const std::string& name = names[f];
        std::printf("| %s |", name.substr(0, name.size() - 4).c_str());
        for (std::size_t s = 0; s < shifts; ++s) std::printf(" %.2f |", times[f * shifts + s]);
        std::printf("\n");
    }
    return 0;
}

int timing(const std::string& dir) {
    loadCatalogue();
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".msa") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    std::printf("| spectrum | ms (median of 5) | calibration | elements |\n|---|---:|---|---|\n");
    for (const std::string& path : paths) {
        const Spectrum s = readSpectrumFile(path);
        std::vector<double> ms;
        Identification r;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            r = identify(s);
            ms.push_back(1000.0 * seconds(start));
        }
        std::sort(ms.begin(), ms.end());
        std::string elements;
        for (const std::string& x : symbols(r)) elements += (elements.empty() ? "" : " ") + x;
        char calibration[64] = "file's";
        if (r.calibration.applied)
            std::snprintf(calibration, sizeof calibration, "%+.1f eV at 0, %+.1f eV at 5 keV", r.calibration.offsetEv,
                          (r.calibration.gain - 1.0) * 5000.0 + r.calibration.offsetEv);
        const std::string name = std::filesystem::path(path).stem().string();
        std::printf("| %s | %.1f | %s | %s |\n", name.c_str(), ms[2], calibration, elements.c_str());
    }
    return 0;
}

// One spectrum relabelled: the elements, the correction and the time.
int oneCase(const std::string& path, double offsetEv, double gain) {
    loadCatalogue();
    const Spectrum truth = readSpectrumFile(path);
    const Identification right = identify(truth);
    Spectrum wrong = truth;
    wrong.offsetEv = gain * truth.offsetEv + offsetEv;
    wrong.evPerChannel = gain * truth.evPerChannel;
    const auto start = std::chrono::steady_clock::now();
    const Identification r = identify(wrong);
    const double took = seconds(start);
    bool same = false;
    const Shift s{"", offsetEv, gain};
    const std::string result = cell(right, r, s, same);
    std::printf("%s: %s (correction %+.1f eV, gain %.5f, %s) in %.3f s\n", same ? "same elements, worst eV" : "elements",
                result.c_str(), r.calibration.offsetEv, r.calibration.gain,
                r.calibration.applied ? "applied" : "not applied", took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string dir = argc > 2 ? argv[2] : VELMARIN_SPECTRA_DIR;
    try {
        if (mode == "recovery") {
            // The ten spectra above, or the files named after the directory.
            std::vector<std::string> names(std::begin(kFiles), std::end(kFiles));
            if (argc > 3) names.assign(argv + 3, argv + argc);
            return recovery(dir, names);
        }
        if (mode == "times") return timing(dir);
        if (mode == "case" && argc == 5) return oneCase(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmarin_calibration_survey: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: velmarin_calibration_survey recovery [DIR [FILE...]] | times [DIR] | case FILE OFFSET GAIN\n");
    return 2;
}
