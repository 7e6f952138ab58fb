// velmarin/arguments.h - the checks of the analysis's arguments and their
// messages, written once for the analysis itself, the velmarin tool and the
// Python package. A check returns what is wrong as a phrase ("a share from 0
// up to 1 is needed, not 1.5"), empty when the value is good; the front end
// puts its own name of the argument before it ("trace_share: ...",
// "--resolution: ...") and prints it (the tool) or raises it (Python), and
// the analysis throws it as an AnalysisError. The limits of a spectrum
// (channels, calibration, beam energy, counts) are checked in the same way
// by velmarin/limits.h.
#ifndef VELMARIN_ANALYSIS_ARGUMENTS_H
#define VELMARIN_ANALYSIS_ARGUMENTS_H

#include <string>
#include <vector>

namespace velmarin::analysis {

// The shortest text of a number, as Python's str() and the tool print it
// ("1.5", "0", "1e+07"): how every message shows a value it was given.
std::string numberText(double x);

// TEXT without the blanks (spaces, tabs, line ends) at either end.
std::string trimmed(const std::string& text);

// A comma-separated list ("Fe, Cu"): its items trimmed, empty items dropped.
std::vector<std::string> listItems(const std::string& text);

// An element named by an argument: its atomic number, or 0 and what is wrong.
struct ElementArgument {
    int z = 0;
    std::string problem;
};
// A symbol in any letter case ("Fe", "fe") or an atomic number in digits
// ("26"), blanks around it ignored: Z = 1..99 (VelmarinFacts.h).
ElementArgument elementFromText(const std::string& text);
// An atomic number given as a number; WRITTEN is how the caller wrote it.
ElementArgument elementFromNumber(long long z, const std::string& written);
// Each item of a list, as elementFromText; the first problem stops it.
ElementArgument elementsFromTexts(const std::vector<std::string>& texts, std::vector<int>& zs);

// The detector FWHM at Mn K-alpha: above 0 and up to kMaxFwhmMnKaEv.
constexpr double kMaxFwhmMnKaEv = 1000.0;
std::string resolutionProblem(double fwhmEv);
// A significance threshold in standard deviations: finite and above 0.
std::string thresholdProblem(double sigma);
// The share of the characteristic counts below which an element is a trace:
// from 0 up to, not including, 1 (at 1 every element would be a trace).
std::string traceShareProblem(double share);
// A peak window's width: from the resolution at the peak, or a tolerance.
std::string noWidthAtPeakProblem(double fwhmMnKaEv, double peakEv);
std::string toleranceProblem(double toleranceEv);
// A spectrum without #BEAMKV and no beam energy given: SOURCE names the
// spectrum ("k412.msa: the file", "the spectrum"), GIVE how to give one
// ("--beam", "beam_kv").
std::string noBeamProblem(const std::string& source, const std::string& give);

}  // namespace velmarin::analysis

#endif
