// pickling.h - the analysis's results and spectra as picklable Python
// objects, so that they come back from multiprocessing workers: each record
// lists its fields once (VELMARIN_FIELDS), and its state is the tuple of
// those fields, nested records as nested tuples, lists as lists.
#ifndef VELMARIN_PYTHON_PICKLING_H
#define VELMARIN_PYTHON_PICKLING_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmarin/analysis.h"
#include "velmarin/peakid.h"
#include "velmarin/spectrum.h"

// The fields of a record, in the order of its state; found by
// argument-dependent lookup, so declared in the record's own namespace.
#define VELMARIN_FIELDS(Type, ...)                                    \
    inline auto fieldsOf(Type& x) { return std::tie(__VA_ARGS__); }   \
    inline auto fieldsOf(const Type& x) { return std::tie(__VA_ARGS__); }

namespace velmarin::analysis {
// The macro defines two overloads of fieldsOf, both returning references: the const one is read by
// toState, the other is written through by fromState. One list serves both directions, so they
// cannot drift apart. Moving a field changes the meaning of states already pickled, and the length
// check does not notice it because the count stays the same.
VELMARIN_FIELDS(ElementMassFraction, x.symbol, x.massFraction)
VELMARIN_FIELDS(HeaderMaterial, x.text, x.name, x.elements, x.densityGPerCm3, x.thicknessNm)
VELMARIN_FIELDS(Spectrum, x.counts, x.offsetEv, x.evPerChannel, x.format, x.title, x.date, x.time, x.owner,
                x.signalType, x.detectorType, x.beamEv, x.liveTimeS, x.realTimeS, x.elevationDeg, x.azimuthDeg,
                x.xTiltDeg, x.yTiltDeg, x.probeCurrentNa, x.solidAngleSr, x.fwhmMnKaEv, x.deadLayerCm,
                x.activeLayerCm, x.windowCm, x.berylliumWindowCm, x.goldLayerCm, x.polymerWindowCm,
                x.boronNitrideWindowCm, x.diamondWindowCm, x.hydrocarbonWindowCm, x.channelOffset, x.composition,
                x.coating)
VELMARIN_FIELDS(Peak, x.energyEv, x.fwhmEv, x.netCounts, x.significance)
VELMARIN_FIELDS(LineFound, x.name, x.code, x.energyEv, x.intensity, x.netCounts, x.significance, x.detected,
                x.modelLine)
VELMARIN_FIELDS(FamilyFound, x.shell, x.name, x.netCounts, x.significance, x.lines, x.admittedFor)
VELMARIN_FIELDS(ElementFound, x.z, x.symbol, x.confidence, x.support, x.families, x.stray, x.strayReason)
VELMARIN_FIELDS(Artefact, x.kind, x.name, x.parentZ, x.parentLine, x.partnerZ, x.partnerLine, x.energyEv, x.counts,
                x.significance, x.detected)
VELMARIN_FIELDS(Resolution, x.fwhmMnKaEv, x.source, x.peaksUsed)
VELMARIN_FIELDS(CalibrationCorrection, x.offsetEv, x.gain, x.peaksUsed, x.applied)
VELMARIN_FIELDS(WidthLaw, x.noiseEv, x.fano, x.fwhmMnKaEv, x.peaksUsed, x.fanoFitted, x.fitted)
VELMARIN_FIELDS(PileUp, x.modelled, x.coefficient, x.pulsePairS, x.maxPulsePairS, x.atBound, x.given, x.countRateCps,
                x.deadFraction)
VELMARIN_FIELDS(Marker, x.z, x.symbol, x.line, x.label, x.energyEv, x.heightCounts, x.artefact, x.major)
VELMARIN_FIELDS(Identification, x.beamEv, x.detector, x.resolution, x.calibration, x.widthLaw, x.pileUp, x.lowCutoffEv, x.thresholdSigma, x.elements,
                x.traces, x.artefacts, x.unexplained, x.peaks, x.energyEv, x.counts, x.background, x.model, x.markers,
                x.negativeChannels)
VELMARIN_FIELDS(LineRef, x.z, x.name, x.energyEv, x.intensity, x.shell)
VELMARIN_FIELDS(Companion, x.name, x.energyEv, x.excitable)
VELMARIN_FIELDS(Candidate, x.artefact, x.line, x.partner, x.apparentEv, x.distanceEv, x.distanceWidths, x.score,
                x.companions)
VELMARIN_FIELDS(PeakWindow, x.centreEv, x.widthEv, x.lowEv, x.highEv)
VELMARIN_FIELDS(PeakResult, x.window, x.estimates[0], x.estimates[1], x.estimates[2], x.lines, x.escapes, x.sums)
}  // namespace velmarin::analysis

namespace velmarin_python::pickling {

// The fallback: a type for which no fieldsOf can be called is not a record.
template <typename T, typename = void>
struct IsRecord : std::false_type {};
// Chosen when calling fieldsOf on a T compiles. The lookup happens where the template is
// instantiated, so records declared after this header is included, such as PeakCandidate, are
// found too. A struct without its VELMARIN_FIELDS line is not an error here; it falls through to
// the plain pybind11 conversion.
template <typename T>
struct IsRecord<T, std::void_t<decltype(fieldsOf(std::declval<T&>()))>> : std::true_type {};
// Vectors and optionals are told apart from other types by partial specialisation, so that their
// contents go through toState and fromState and not through pybind11's own conversion.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Picks the form of the state at compile time and recurses into records, vectors and optionals. A
// Companion with name "Ka", energy 6400 and excitable true becomes the tuple ("Ka", 6400.0, True),
// and a vector of two such records a list of two tuples.
template <typename T>
pybind11::object toState(const T& value) {
    if constexpr (IsRecord<T>::value) {
        // Fields are collected in a list because a Python tuple cannot grow. The comma fold runs
        // from left to right, which keeps the order of the field list.
        pybind11::list state;
        std::apply([&](const auto&... field) { (state.append(toState(field)), ...); }, fieldsOf(value));
        return pybind11::tuple(state);
    } else if constexpr (IsVector<T>::value) {
        pybind11::list items;
        for (const auto& item : value) items.append(toState(item));
        return std::move(items);
    } else if constexpr (IsOptional<T>::value) {
        return value ? toState(*value) : pybind11::none();
    } else if constexpr (std::is_enum_v<T>) {
        // Stored as a number, so the enum needs no Python binding of its own.
        return pybind11::int_(static_cast<int>(value));
    } else {
        // Numbers, strings and other types that pybind11 converts by itself end the recursion.
        return pybind11::cast(value);
    }
}

// The mirror of toState: its branches must stay in the same order and read the form written there.
// It fills an existing object in place.
template <typename T>
void fromState(const pybind11::handle& state, T& value) {
    if constexpr (IsRecord<T>::value) {
        // This borrows the object without converting it, so a record's state has to be the tuple
        // that toState builds.
        const pybind11::tuple t = pybind11::reinterpret_borrow<pybind11::tuple>(state);
        auto fields = fieldsOf(value);
        // The lengths are compared before any field is read, so a state with a different number of
        // fields raises ValueError. For Companion, with three fields, a tuple of two is refused.
        if (t.size() != std::tuple_size_v<decltype(fields)>) throw pybind11::value_error("not a pickled state");
        std::size_t i = 0;
        // The fields are references into value, so writing to them fills the record. The index
        // advances safely because the fold evaluates its calls from left to right.
        std::apply([&](auto&... field) { (fromState(t[i++], field), ...); }, fields);
    } else if constexpr (IsVector<T>::value) {
        // Anything the default constructor put in the vector has to go first, or the restored
        // items would be appended behind it.
        value.clear();
        for (const pybind11::handle item : state) fromState(item, value.emplace_back());
    } else if constexpr (IsOptional<T>::value) {
        // A default-constructed record may already hold a value here, so None has to clear it
        // explicitly.
        if (state.is_none()) {
            value.reset();
        } else {
            // emplace creates a default value inside the optional and returns a reference to it,
            // which is then filled in place.
            fromState(state, value.emplace());
        }
    } else if constexpr (std::is_enum_v<T>) {
        value = static_cast<T>(state.cast<int>());
    } else {
        value = state.cast<T>();
    }
}

// Makes the bound record type T picklable through its fields.
template <typename T, typename... Options>
void picklable(pybind11::class_<T, Options...>& c) {
    // The state is wrapped in a tuple of one, which gives every class the same outer shape
    // whatever its fields. The restoring function starts from a default-constructed T and fills
    // it, so T needs a default constructor.
    c.def(pybind11::pickle([](const T& x) { return pybind11::make_tuple(toState(x)); },
                           [](const pybind11::tuple& t) {
                               // Checks the outer wrapper only; the number of fields is checked in
                               // fromState.
                               if (t.size() != 1) throw pybind11::value_error("not a pickled state");
                               T x;
                               fromState(t[0], x);
                               return x;
                           }));
}

}  // namespace velmarin_python::pickling

#endif
