// maps.h - element maps from a spectrum image: one fixed set of components
// (the line families of the map's elements, the detector's own fluorescence
// and the continuum) fitted to every pixel's spectrum, and the readers of
// spectrum-image files (Lispix RPL/RAW; HyperSpy .hspy in velmarin/hspy.h).
//
// The fit is the single-spectrum fit's, made linear and shared: the columns
// are built once from the sum spectrum, filtered by the top-hat filter and
// weighted by the filtered variance of the mean pixel, so that every pixel is
// solved against one factorisation. Per pixel it costs one pass over the
// channels for the projections and a small non-negative solve.
#ifndef VELMARIN_MAPS_H
#define VELMARIN_MAPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmarin/analysis.h"
#include "velmarin/spectrum.h"

namespace velmarin::analysis {

// The number type of a cube's samples.
enum class SampleType { UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Float32, Float64 };
std::size_t sampleSize(SampleType type);
const char* toString(SampleType type);

// Spectra in memory with the channel axis contiguous: channel c of pixel p
// is sample p * channels + c. The view does not own the samples.
struct CubeView {
    const void* data = nullptr;
    SampleType type = SampleType::Float64;
    std::size_t pixels = 0;
    std::size_t channels = 0;
    // The pixels FIRST .. FIRST + COUNT - 1 of this view.
    CubeView slice(std::size_t first, std::size_t count) const;
};

// The sum over the pixels of CUBE per channel, as a spectrum with the given
// calibration. The sum is formed in blocks of a fixed size reduced in order,
// so it does not depend on THREADS (0: the hardware's).
Spectrum sumSpectrum(const CubeView& cube, double offsetEv, double evPerChannel, unsigned threads = 0);

struct MapOptions {
    // Beam energy in eV; absent: the sum spectrum's.
    std::optional<double> beamEv;
    // Detector FWHM at Mn K-alpha in eV; absent: estimated on the sum spectrum.
    std::optional<double> resolutionEv;
    Detector detector = Detector::Si;
    // Elements (Z) to map; empty: those identify finds in the sum spectrum,
    // its traces (IdentifyOptions::traceShare) with them unless INCLUDETRACES is false.
    std::vector<int> elements;
    bool includeTraces = true;
    // Channels below this energy are not fitted; absent: found on the sum spectrum.
    std::optional<double> lowCutoffEv;
    // A pile-up component (the sums of the families' lines, in proportion to
    // the products of their counts in the mean pixel): true or false, or
    // absent: where the identification of the sum spectrum found sum peaks.
    std::optional<bool> pileUp;
    // For the identification of the sum spectrum when ELEMENTS is empty.
    double thresholdSigma = 3.0;
    std::vector<int> exclude;
};

enum class MapComponentKind {
    Family,        // the lines of one shell of an element, with their escape peaks
    Fluorescence,  // the detector's own K-alpha (Si detectors)
    Continuum,     // the sum spectrum's background, scaled per pixel
    PileUp,        // two photons counted as one: the sums of the families' lines
};

struct MapComponent {
    MapComponentKind kind = MapComponentKind::Family;
    int z = 0;           // Family
    int shell = 0;       // Family: 0 K, 1 L, 2 M
    std::string name;    // "Fe K", "Pt M", "Si Ka (detector)", "pile-up", "continuum"
    double energyEv = 0.0;  // its strongest line (0 for the continuum)
};

// What the fit of one set of pixels gives, pixel-major: the amplitude of
// component k in pixel p is amplitudes[p * components + k]. A family's
// amplitude is its net counts (the counts of its lines, not of their escape
// peaks); the continuum's is the pixel's share of the sum spectrum's
// background (1 / pixels for the mean pixel). Sigma is the standard deviation
// of the amplitude from the pixel's Poisson noise: that of the linear fit
// with every component free, the estimate the non-negative one equals
// wherever no amplitude is held at zero.
struct PixelFits {
    std::size_t pixels = 0, components = 0;
    std::vector<double> amplitudes, sigmas;
};

// The components and their shared factorisation, built once per map. A
// model is immutable after construction; fit() may run on several threads.
class MapModel {
public:
    // From the sum spectrum SUM of PIXELS spectra. Throws AnalysisError when
    // no beam energy is known, an element is unknown, the resolution gives no
    // width, or more components than kMaxComponents would be needed.
    MapModel(const Spectrum& sum, std::size_t pixels, const MapOptions& options = {});
    ~MapModel();
    MapModel(MapModel&&) noexcept;
    MapModel& operator=(MapModel&&) noexcept;

    static constexpr std::size_t kMaxComponents = 64;

    const std::vector<MapComponent>& components() const;
    std::size_t channels() const;
    double offsetEv() const;
    double evPerChannel() const;
    // The settings the model was built with, resolved: the elements mapped,
    // the beam, the resolution and the low cut-off (to build the same model
    // elsewhere, e.g. on another process of a cluster).
    const std::vector<int>& elements() const;
    double beamEv() const;
    double fwhmMnKaEv() const;
    double lowCutoffEv() const;
    Detector detector() const;
    bool pileUp() const;  // whether a pile-up component is fitted
    // The identification of the sum spectrum (when the elements were not given).
    const std::optional<Identification>& identification() const;
    // The sum spectrum's background (SNIP) per channel.
    const std::vector<double>& background() const;

    // Fits every pixel of BLOCK (whose channels must equal channels()) on
    // THREADS threads (0: the hardware's). The result of each pixel does not
    // depend on the number of threads or on the block it came in, bit for bit.
    // PROGRESS, when given, is called on the calling thread with the pixels
    // done so far.
    PixelFits fit(const CubeView& block, unsigned threads = 0,
                  const std::function<void(std::size_t done)>& progress = {}) const;
    // The same into caller-owned arrays of block.pixels * components() values.
    void fitInto(const CubeView& block, double* amplitudes, double* sigmas, unsigned threads = 0,
                 const std::function<void(std::size_t done)>& progress = {}) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Why a spectrum image could not be read.
class MapFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a Lispix .rpl header lays out its .raw file.
enum class RecordBy { Vector, Image, DontCare };

struct RplHeader {
    std::size_t width = 0, height = 0, depth = 0;  // x pixels, y pixels, channels
    std::size_t offset = 0;                         // bytes before the data in the .raw
    std::size_t dataLength = 0;                     // bytes per sample
    SampleType type = SampleType::UInt16;
    bool bigEndian = false;
    RecordBy recordBy = RecordBy::Vector;
    // Calibration: ev-per-chan (0 there: not known) or depth-scale, and
    // depth-origin, in depth-units (eV unless keV); absent when not given.
    std::optional<double> evPerChannel, offsetEv;
    std::optional<double> beamEv;  // beam-energy (kV)
};

// Parses the text of a .rpl header (tab or blank separated key-value lines,
// keys in any case, key "key value" pairs). Throws MapFileError naming the
// line and the fault: an unknown data type, a missing or zero size, a
// data-length that the data type does not have, sizes whose product overflows.
RplHeader parseRplHeader(std::string_view text);

// A spectrum image held in memory, channel axis contiguous, pixel p = y * width + x.
struct SpectrumImage {
    std::size_t width = 0, height = 0, channels = 0;
    SampleType type = SampleType::Float64;
    std::vector<unsigned char> samples;  // native byte order
    double offsetEv = 0.0, evPerChannel = 0.0;
    std::optional<double> beamEv;
    std::vector<std::string> elements;  // as the file names them (HyperSpy's Sample.elements)
    CubeView view() const { return {samples.data(), type, width * height, channels}; }
};

// Reads RPLPATH and the .raw beside it (same name, extension .raw, either
// case): any data type, byte order and record-by, reordered to spectra
// contiguous. Throws MapFileError.
SpectrumImage readRplCube(const std::string& rplPath);

}  // namespace velmarin::analysis

#endif
