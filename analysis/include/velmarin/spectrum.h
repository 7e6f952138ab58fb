// spectrum.h - a measured EDS spectrum and its readers: EMSA/MSA files
// (ISO 22029) and plain two-column text (energy, counts).
#ifndef VELMARIN_ANALYSIS_SPECTRUM_H
#define VELMARIN_ANALYSIS_SPECTRUM_H

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::analysis {

// Why a spectrum could not be read.
enum class SpectrumErrorKind {
    FileNotFound,  // no file at the path (Python: FileNotFoundError)
    Unreadable,    // the file exists but cannot be read: a directory, a FIFO, a device, a read error (Python: OSError)
    PermissionDenied,  // the file may not be read (Python: PermissionError)
    Malformed,     // the contents are not a valid spectrum (Python: ValueError)
};

// A spectrum that cannot be read. what() is one line a user can act on, e.g.
// "spectrum.msa: line 42: \"1.5e\" is not a number"; line() is 0 where the
// fault is not on one line (a missing #SPECTRUM, a missing file).
class SpectrumError : public std::runtime_error {
public:
    SpectrumError(SpectrumErrorKind kind, const std::string& message, std::size_t line = 0)
        : std::runtime_error(message), m_kind(kind), m_line(line) {}
    SpectrumErrorKind kind() const noexcept { return m_kind; }
    std::size_t line() const noexcept { return m_line; }

private:
    SpectrumErrorKind m_kind;
    std::size_t m_line;
};

// One element's share of a material, as a fraction of 1 by mass.
struct ElementMassFraction {
    std::string symbol;   // "Fe", as the file wrote it
    double massFraction;  // 0.077 for 7.7 wt%
};

// A material named in a header: ##D2STDCMP "Fe,(Fe:100.0),7.87" (name, each
// element as symbol:wt%, optional density in g/cm3) for a standard's or a
// certified specimen's composition; ##CONDCOATING "10.000 nm of Pure Carbon,
// (C:100.0),1.9" for a conductive coat, whose thickness leads the name.
struct HeaderMaterial {
    std::string text;  // the keyword's value as written
    std::string name;  // "Fe", "K412", "10.000 nm of Pure Carbon"
    std::vector<ElementMassFraction> elements;  // empty when the value could not be read as above
    std::optional<double> densityGPerCm3;
    std::optional<double> thicknessNm;  // a coat's thickness, from a name like "10 nm of ..." or "100 A ..."
};

// Counts per channel on a linear energy scale: channel i is centred on
// offsetEv + i * evPerChannel. The optional fields are those the file gave.
struct Spectrum {
    std::vector<double> counts;  // non-integer and negative counts are kept as they are
    double offsetEv = 0.0;       // energy of channel 0 (#OFFSET, in eV here whatever #XUNITS said)
    double evPerChannel = 0.0;   // channel width (#XPERCHAN), always > 0 once read

    std::string format;  // "EMSA" or "text"
    std::string title, date, time, owner;  // #TITLE, #DATE, #TIME, #OWNER
    std::string signalType;                 // #SIGNALTYPE, e.g. "EDS"
    std::string detectorType;               // #EDSDET, e.g. "SDBEW", "SDUTW", "SiLi"
    std::optional<double> beamEv;           // #BEAMKV, converted to eV
    std::optional<double> liveTimeS;        // #LIVETIME
    std::optional<double> realTimeS;        // #REALTIME
    std::optional<double> elevationDeg;     // #ELEVANGLE: detector above the specimen's plane
    std::optional<double> azimuthDeg;       // #AZIMANGLE: detector's azimuth about the beam
    std::optional<double> xTiltDeg;         // #XTILTSTGE: stage tilt about x
    std::optional<double> yTiltDeg;         // #YTILTSTGE: stage tilt about y
    std::optional<double> probeCurrentNa;   // #PROBECUR in nA (0 as some files write it: not measured)
    std::optional<double> solidAngleSr;     // #SOLIDANGLE
    std::optional<double> fwhmMnKaEv;       // #FWHMMNKA: resolution at Mn Ka
    // The detector's layers, thicknesses in cm as the format gives them.
    std::optional<double> deadLayerCm;      // #TDEADLYR: Si dead layer
    std::optional<double> activeLayerCm;    // #TACTLYR: Si active layer (the crystal)
    std::optional<double> windowCm;         // #TALWIND: Al layer of the window
    std::optional<double> berylliumWindowCm;  // #TBEWIND
    std::optional<double> goldLayerCm;        // #TAUWIND: Au front contact
    std::optional<double> polymerWindowCm;    // #TPYWIND: polymer (pyrolene) window
    std::optional<double> boronNitrideWindowCm;  // #TBNWIND
    std::optional<double> diamondWindowCm;       // #TDIWIND
    std::optional<double> hydrocarbonWindowCm;   // #THCWIND
    std::optional<double> channelOffset;    // #CHOFFSET: channel number of zero energy, as given
    std::optional<HeaderMaterial> composition;  // ##D2STDCMP: a standard's (or a certified unknown's) composition
    std::optional<HeaderMaterial> coating;      // ##CONDCOATING: the conductive coat

    std::size_t size() const { return counts.size(); }
    // Channels with negative counts (processed spectra, fluorescence exports
    // carry them in a few channels): kept as read, taken as 0 by the analysis.
    std::size_t negativeChannels() const {
        std::size_t n = 0;
        for (const double c : counts) n += c < 0.0 ? 1 : 0;
        return n;
    }
    double energyEv(double channel) const { return offsetEv + channel * evPerChannel; }
    double channelOf(double energyEv) const { return (energyEv - offsetEv) / evPerChannel; }
};

// Reads TEXT (the whole file) as EMSA/MSA when its first non-blank line starts
// with '#', else as two-column text. NAME prefixes the error messages (a file
// name; may be empty). Throws SpectrumError (kind Malformed) naming the line
// and the fault; nothing is returned from a file that is not read entirely.
// What is accepted is bounded by velmarin/limits.h: the size of the text, the
// length and number of its lines, the channels, the calibration, the beam
// energy and the counts of a channel.
//
// Both formats: UTF-8 or ASCII, a UTF-8 byte-order mark skipped (UTF-16 is
// refused as such); lines ended by LF, CR LF or CR; numbers in decimal
// notation ("12", "1.5e3"), read alike in every locale (hexadecimal, inf and
// nan are not numbers here); negative counts are kept (see negativeChannels()).
//
// EMSA/MSA: keywords are matched without regard to case, with optional blanks
// before the colon; #FORMAT, #VERSION, #NPOINTS, #NCOLUMNS, #XPERCHAN and
// #OFFSET must be given (the other required keywords may be absent or empty:
// real files omit them); #XUNITS eV or keV (absent: eV); #DATATYPE Y or XY
// (absent: Y); values separated by commas and/or white space, at most
// #NCOLUMNS values (XY: pairs) on a line; #SPECTRUM starts the data,
// #ENDOFDATA ends it (or the end of the file).
// User keywords (##) are skipped but ##D2STDCMP and ##CONDCOATING, which are
// kept; one whose value is not of the form above keeps its text and no
// elements (a header's note does not make the counts unreadable).
// Errors: no #SPECTRUM, a keyword given twice, fewer or more values than
// #NPOINTS, a non-number, #XPERCHAN zero or negative, no energy calibration, a
// calibration or beam outside the limits (with a hint when the other unit,
// eV for keV or V for kV, would fit), a negative #PROBECUR, #LIVETIME or
// layer thickness.
//
// Two-column text: "energy counts" per line (comma, semicolon, tab or blank
// separated); lines starting with '#' and a first line that is not numeric are
// a header. The energies must be evenly spaced (within a quarter channel); they
// are keV when a header says "keV", eV when it says "eV", else keV when the
// spacing is below 0.5 (no EDS channel is 500 eV wide) and eV otherwise.
Spectrum parseSpectrum(std::string_view text, const std::string& name = "");

// Reads the file at PATH with parseSpectrum. Only a regular file is read (a
// FIFO or a device is refused before it is opened), at most
// limits::kMaxFileBytes of it. Throws SpectrumError of kind FileNotFound,
// PermissionDenied or Unreadable (with the system's reason) when the file
// cannot be had, Malformed otherwise.
Spectrum readSpectrumFile(const std::string& path);

}  // namespace velmarin::analysis

#endif
