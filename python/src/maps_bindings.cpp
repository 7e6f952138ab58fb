// maps_bindings.cpp - the map fit: a MapModel built once from the sum
// spectrum, picklable (it travels to the workers of a cluster as the inputs
// it is built from), whose fit of a block of spectra releases the GIL.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis_support.h"
#include "bindings.h"
#include "velmarin/map_amounts.h"
#include "velmarin/maps.h"
#include "velmarin/quant.h"

namespace py = pybind11;
namespace va = velmarin::analysis;

namespace velmarin_python {
namespace {

// A model with the inputs that rebuild it bit for bit elsewhere.
struct PyMapModel {
    // Holds only the counts and the linear energy scale, which is all that build sets and all that
    // pickling writes.
    va::Spectrum sum;
    std::size_t pixels = 0;
    va::MapOptions options;  // resolved: the elements, the resolution and the cut-off given
    // Shared and const: a copy of this struct refers to the same factorisation instead of
    // computing it again.
    std::shared_ptr<const va::MapModel> model;
};

// Maps a numpy dtype to the sample type the fit can read in place. Kind and item size are
// compared, not type names, so platform-dependent aliases of the same integer fall together.
// Booleans, half floats and complex numbers give nullopt, which sends viewOf to its conversion.
std::optional<va::SampleType> sampleTypeOf(const py::dtype& d) {
    if (d.kind() == 'f' && d.itemsize() == 4) return va::SampleType::Float32;
    if (d.kind() == 'f' && d.itemsize() == 8) return va::SampleType::Float64;
    const bool sign = d.kind() == 'i';
    if (d.kind() != 'i' && d.kind() != 'u') return std::nullopt;
    switch (d.itemsize()) {
        case 1: return sign ? va::SampleType::Int8 : va::SampleType::UInt8;
        case 2: return sign ? va::SampleType::Int16 : va::SampleType::UInt16;
        case 4: return sign ? va::SampleType::Int32 : va::SampleType::UInt32;
        case 8: return sign ? va::SampleType::Int64 : va::SampleType::UInt64;
        default: return std::nullopt;
    }
}

// A C-contiguous (pixels, channels) array in native byte order as a view;
// anything else is copied into one first (KEEP holds the copy).
va::CubeView viewOf(const py::array& block, py::array& keep) {
    if (block.ndim() != 2) throw py::value_error("the spectra must be a 2-D array (pixels, channels)");
    std::optional<va::SampleType> t = sampleTypeOf(block.dtype());
    // Unsupported types and big-endian data are both converted to native doubles. The sample type
    // alone does not tell the byte order, so big-endian values would otherwise be read with their
    // bytes reversed.
    if (!t || block.dtype().byteorder() == '>') {
        // ensure returns an empty object on failure instead of throwing, hence the test that
        // follows.
        keep = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(block);
        if (!keep) throw py::type_error("the spectra must be numbers");
        t = va::SampleType::Float64;
    } else {
        // Already contiguous data is taken as it is; a slice or a transposed array is copied in
        // row order. The dtype is kept in both cases, so the sample type found above still holds.
        keep = py::array::ensure(block, py::array::c_style);
    }
    // The view is a bare pointer into keep and owns nothing. The caller has to hold keep for as
    // long as it uses the view, and this is why keep is a parameter and not a local.
    return {keep.data(), *t, static_cast<std::size_t>(keep.shape(0)), static_cast<std::size_t>(keep.shape(1))};
}

// Serves as the constructor and as the second half of unpickling. It copies the inputs, builds the
// model without the GIL, then stores the values the model settled on, so that a later rebuild
// starts from those and not from the caller's open choices.
PyMapModel build(const py::array_t<double, py::array::c_style | py::array::forcecast>& sum, double offsetEv,
                 double evPerChannel, std::size_t pixels, std::optional<double> beamEv, const py::handle& elements,
                 std::optional<double> resolutionEv, std::optional<double> lowCutoffEv,
                 const std::optional<std::string>& detector, double thresholdSigma, const py::handle& exclude,
                 bool includeTraces, std::optional<bool> pileUp) {
    PyMapModel m;
    if (sum.ndim() != 1) throw py::value_error("the sum spectrum must be 1-D");
    // The counts are copied, so the model's inputs do not change when the caller later writes to
    // the array.
    m.sum.counts.assign(sum.data(), sum.data() + sum.size());
    m.sum.offsetEv = offsetEv;
    m.sum.evPerChannel = evPerChannel;
    m.pixels = pixels;
    va::MapOptions o;
    o.beamEv = beamEv;
    o.resolutionEv = resolutionEv;
    o.lowCutoffEv = lowCutoffEv;
    o.detector = detectorFrom(detector, "detector");
    o.elements = elementsFrom(elements);
    o.exclude = elementsFrom(exclude);
    o.thresholdSigma = thresholdSigma;
    o.includeTraces = includeTraces;
    o.pileUp = pileUp;
    va::loadCatalogue();
    {
        // The constructor works only on C++ data: the arguments were converted above, and the
        // catalogue was loaded while the lock was still held. The inner scope takes the GIL back
        // before the function returns to Python.
        py::gil_scoped_release unlocked;
        m.model = std::make_shared<const va::MapModel>(m.sum, pixels, o);
    }
    // What rebuilds the same model without identifying again.
    m.options = o;
    // These five fields may have been left open by the caller. After this they hold the model's
    // own values, and pickling relies on that when it dereferences the optionals without a test.
    m.options.beamEv = m.model->beamEv();
    m.options.elements = m.model->elements();
    m.options.resolutionEv = m.model->fwhmMnKaEv();
    m.options.lowCutoffEv = m.model->lowCutoffEv();
    m.options.pileUp = m.model->pileUp();
    return m;
}

// Fits one block of pixels and returns amplitudes and sigmas, both shaped (pixels, components) in
// the order of the components property. Blocks are independent calls, so a large map can be fitted
// in parts.
py::tuple fitBlock(const PyMapModel& m, const py::array& block, unsigned threads) {
    py::array keep;
    const va::CubeView v = viewOf(block, keep);
    const std::size_t k = m.model->components().size();
    // The result arrays are created and their pointers fetched while the GIL is held, since both
    // steps touch Python objects. The fit then writes straight into their memory, with no copy
    // afterwards.
    py::array_t<double> amplitudes({v.pixels, k}), sigmas({v.pixels, k});
    double* a = amplitudes.mutable_data();
    double* s = sigmas.mutable_data();
    {
        py::gil_scoped_release unlocked;
        m.model->fitInto(v, a, s, threads);
    }
    return py::make_tuple(amplitudes, sigmas);
}

py::array_t<double> sumOf(const py::array& block, unsigned threads) {
    py::array keep;
    const va::CubeView v = viewOf(block, keep);
    va::Spectrum s;
    {
        py::gil_scoped_release unlocked;
        // Only the counts are returned, so the offset of 0 and the width of 1 eV per channel are
        // mere fillers for an energy scale nobody reads.
        s = va::sumSpectrum(v, 0.0, 1.0, threads);
    }
    return py::array_t<double>(static_cast<py::ssize_t>(s.counts.size()), s.counts.data());
}

// The amounts of every pixel from its fit: the k-ratios of the sum
// spectrum's quantification scaled by the pixel's net counts, and the mass
// fractions through the matrix correction.
py::dict amountsOf(const PyMapModel& m, const py::array_t<double, py::array::c_style | py::array::forcecast>& amplitudes,
                   const py::array_t<double, py::array::c_style | py::array::forcecast>& sigmas, const py::list& standards,
                   bool standardless, const std::string& oxygen, const py::handle& elements, const py::handle& exclude,
                   std::optional<double> elevationDeg, unsigned threads) {
    const std::size_t k = m.model->components().size();
    // The number of dimensions is tested before the second extent, which a 1-D array does not
    // have. The check also protects the flat copies below: both arrays must hold exactly pixels x
    // components values.
    if (amplitudes.ndim() != 2 || static_cast<std::size_t>(amplitudes.shape(1)) != k ||
        sigmas.ndim() != 2 || sigmas.shape(0) != amplitudes.shape(0) || sigmas.shape(1) != amplitudes.shape(1))
        throw py::value_error("amplitudes and sigmas: (pixels, components) arrays of this model's fit");
    va::PixelFits fits;
    fits.pixels = static_cast<std::size_t>(amplitudes.shape(0));
    fits.components = k;
    // The argument type guarantees contiguous row order, so a flat copy puts component c of pixel
    // p at p x k + c. With k = 5, component 2 of pixel 3 is value 17.
    fits.amplitudes.assign(amplitudes.data(), amplitudes.data() + amplitudes.size());
    fits.sigmas.assign(sigmas.data(), sigmas.data() + sigmas.size());
    // A copy, because the beam and the elevation set next belong to this call and must not alter
    // the model's stored inputs.
    va::Spectrum sum = m.sum;
    sum.beamEv = m.model->beamEv();
    if (elevationDeg) sum.elevationDeg = *elevationDeg;
    std::vector<va::QuantStandard> s;
    // Each standard is a tuple of spectrum, name and composition text or None. They are turned
    // into C++ values here, as the list cannot be read once the GIL is released.
    for (const py::handle& item : standards) {
        const py::tuple t = item.cast<py::tuple>();
        va::QuantStandard q{t[1].cast<std::string>(), t[0].cast<va::Spectrum>(), {}};
        // A composition given as text takes precedence over the one in the spectrum. If neither
        // yields an element the standard is refused by name, since there is nothing to relate its
        // counts to.
        if (!t[2].is_none()) q.composition = va::parseComposition(t[2].cast<std::string>());
        else if (q.spectrum.composition) q.composition = q.spectrum.composition->elements;
        if (q.composition.empty())
            throw py::value_error("standard " + q.name + ": no composition (the spectrum has no ##D2STDCMP)");
        s.push_back(std::move(q));
    }
    va::QuantOptions o;
    o.standardless = standardless;
    // The mode is matched exactly, including case, and any other word raises; there is no silent
    // fallback to a default.
    if (oxygen == "measured") o.oxygen = va::OxygenMode::Measured;
    else if (oxygen == "stoichiometry") o.oxygen = va::OxygenMode::Stoichiometry;
    else throw py::value_error("oxygen: 'measured' or 'stoichiometry', not '" + oxygen + "'");
    o.elements = elementsFrom(elements);
    o.exclude = elementsFrom(exclude);
    va::AmountMaps a;
    {
        py::gil_scoped_release unlocked;
        a = va::amountMaps(*m.model, fits, sum, s, o, threads);
    }
    // The columns are the elements of a.z, which need not be as many as the components of the fit.
    // The three arrays share this shape.
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(a.pixels), static_cast<py::ssize_t>(a.z.size())};
    py::dict d;
    d["z"] = a.z;
    d["symbols"] = a.symbols;
    d["lines"] = a.lines;
    // Built without a base object, so numpy copies the values and the arrays outlive the local
    // result.
    d["k_ratio"] = py::array_t<double>(shape, a.kRatios.data());
    d["k_ratio_sigma"] = py::array_t<double>(shape, a.kRatioSigmas.data());
    d["mass_fraction"] = py::array_t<double>(shape, a.massFractions.data());
    d["normalized"] = a.normalized;
    d["quantification"] = py::cast(a.sum);
    return d;
}

}  // namespace

// Binds the model, its fit and its amounts, and the separate map_sum, which needs no model because
// it supplies the sum spectrum a model is built from.
void bindMaps(py::module_& m) {
    py::class_<PyMapModel> model(m, "MapModel", "The components of a map and their shared factorisation.");
    model.def(py::init(&build), py::arg("sum"), py::arg("offset_ev"), py::arg("ev_per_channel"), py::arg("pixels"),
              py::arg("beam_ev") = py::none(), py::arg("elements") = py::tuple(), py::arg("resolution_ev") = py::none(),
              py::arg("low_cutoff_ev") = py::none(), py::arg("detector") = "si", py::arg("threshold_sigma") = 3.0,
              py::arg("exclude") = py::tuple(), py::arg("include_traces") = true,
              py::arg("pile_up") = py::none())
        .def("fit", &fitBlock, py::arg("block"), py::arg("threads") = 0)
        .def("amounts", &amountsOf, py::arg("amplitudes"), py::arg("sigmas"), py::arg("standards"),
             py::arg("standardless"), py::arg("oxygen"), py::arg("elements"), py::arg("exclude"),
             py::arg("elevation_deg"), py::arg("threads") = 0)
        .def_property_readonly("components",
                               [](const PyMapModel& p) {
                                   // Components leave as plain tuples of name, kind, z, shell and
                                   // energy in eV. The kind is cast to an integer, so the
                                   // enumeration needs no binding, but its numeric values become
                                   // part of the interface.
                                   py::list out;
                                   for (const va::MapComponent& c : p.model->components())
                                       out.append(py::make_tuple(c.name, static_cast<int>(c.kind), c.z, c.shell,
                                                                 c.energyEv));
                                   return out;
                               })
        .def_property_readonly("elements", [](const PyMapModel& p) { return p.model->elements(); })
        .def_property_readonly("beam_ev", [](const PyMapModel& p) { return p.model->beamEv(); })
        .def_property_readonly("resolution_ev", [](const PyMapModel& p) { return p.model->fwhmMnKaEv(); })
        .def_property_readonly("low_cutoff_ev", [](const PyMapModel& p) { return p.model->lowCutoffEv(); })
        .def_property_readonly("offset_ev", [](const PyMapModel& p) { return p.sum.offsetEv; })
        .def_property_readonly("ev_per_channel", [](const PyMapModel& p) { return p.sum.evPerChannel; })
        .def_property_readonly("channels", [](const PyMapModel& p) { return p.model->channels(); })
        .def_property_readonly("pixels", [](const PyMapModel& p) { return p.pixels; })
        .def_property_readonly("sum", [](const PyMapModel& p) {
            return py::array_t<double>(static_cast<py::ssize_t>(p.sum.counts.size()), p.sum.counts.data());
        })
        .def_property_readonly("background", [](const PyMapModel& p) {
            const std::vector<double>& b = p.model->background();
            return py::array_t<double>(static_cast<py::ssize_t>(b.size()), b.data());
        })
        .def_property_readonly("identification", [](const PyMapModel& p) -> py::object {
            // The model gives a pointer that may be null, and a null one is answered with None.
            if (!p.model->identification()) return py::none();
            return py::cast(*p.model->identification());
        })
        .def(py::pickle(
            [](const PyMapModel& p) {
                // The factorisation is not written, only the eleven inputs from which build makes
                // it again. The positions are the format: the reader below picks them by index, so
                // a field added or moved here must be changed there as well.
                return py::make_tuple(
                    py::array_t<double>(static_cast<py::ssize_t>(p.sum.counts.size()), p.sum.counts.data()),
                    p.sum.offsetEv, p.sum.evPerChannel, p.pixels, *p.options.beamEv, p.options.elements,
                    *p.options.resolutionEv, *p.options.lowCutoffEv, std::string(va::toString(p.options.detector)),
                    p.options.thresholdSigma, *p.options.pileUp);
            },
            [](const py::tuple& t) {
                // A tuple of another length is refused before any index is used.
                if (t.size() != 11) throw py::value_error("not a pickled MapModel");
                py::list elements = t[5];
                // Unpickling costs a full construction of the model. The exclusions are left empty
                // and traces are admitted because the stored list already holds the elements the
                // first model settled on.
                return build(t[0].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>(),
                             t[1].cast<double>(), t[2].cast<double>(), t[3].cast<std::size_t>(), t[4].cast<double>(),
                             elements.empty() ? py::handle(py::tuple()) : py::handle(elements), t[6].cast<double>(),
                             t[7].cast<double>(), t[8].cast<std::string>(), t[9].cast<double>(), py::tuple(), true,
                             t[10].cast<bool>());
            }));
    m.def("map_sum", &sumOf, py::arg("block"), py::arg("threads") = 0,
          "The sum over the pixels of a (pixels, channels) array, per channel.");
}

}  // namespace velmarin_python
