// hspy.cpp - HyperSpy's .hspy files: HDF5 with the signal under
// Experiments/<title>: the counts in "data", each axis a group "axis-i" with
// offset, scale, size and units attributes, the conditions under "metadata".
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "velmarin/hspy.h"

namespace velmarin::analysis {
namespace {

// An HDF5 identifier closed when it goes out of scope.
class Handle {
public:
    // The Handle takes ownership of id, and close must be the HDF5 function that matches its kind,
    // such as H5Aclose for an attribute. HDF5 reports failure with a negative id, which may be
    // stored here but is not closed.
    Handle(hid_t id, herr_t (*close)(hid_t)) : m_id(id), m_close(close) {}
    ~Handle() {
        if (m_id >= 0) m_close(m_id);
    }
    // Two copies would close the same identifier twice, so a Handle stays in the scope that opened
    // it.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    hid_t get() const { return m_id; }
    bool valid() const { return m_id >= 0; }

private:
    hid_t m_id;
    herr_t (*m_close)(hid_t);
};

// Gives nothing when the attribute is absent, is not a plain number or holds more than one value,
// so callers choose their own default. H5Aread converts the stored type to double: an integer 200
// arrives as 200.0.
std::optional<double> numberAttribute(hid_t object, const char* name) {
    if (H5Aexists(object, name) <= 0) return std::nullopt;
    const Handle a(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!a.valid()) return std::nullopt;
    const Handle type(H5Aget_type(a.get()), H5Tclose);
    const H5T_class_t cls = H5Tget_class(type.get());
    if (cls != H5T_FLOAT && cls != H5T_INTEGER) return std::nullopt;
    const Handle space(H5Aget_space(a.get()), H5Sclose);
    if (H5Sget_simple_extent_npoints(space.get()) != 1) return std::nullopt;
    double v = 0.0;
    if (H5Aread(a.get(), H5T_NATIVE_DOUBLE, &v) < 0) return std::nullopt;
    return v;
}

// Reads a single string in either of HDF5's two storage forms. A missing attribute, another type
// or a failed read gives an empty string, which callers cannot tell from a stored empty one.
std::string stringAttribute(hid_t object, const char* name) {
    if (H5Aexists(object, name) <= 0) return {};
    const Handle a(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    const Handle type(H5Aget_type(a.get()), H5Tclose);
    if (H5Tget_class(type.get()) != H5T_STRING) return {};
    const Handle space(H5Aget_space(a.get()), H5Sclose);
    if (H5Sget_simple_extent_npoints(space.get()) != 1) return {};
    // For a variable-length string HDF5 allocates the characters itself and writes only a pointer
    // to them into s.
    if (H5Tis_variable_str(type.get()) > 0) {
        const Handle mem(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(mem.get(), H5T_VARIABLE);
        // HDF5 does not convert between ASCII and UTF-8 strings, so the memory type has to carry
        // the character set of the stored one or the read fails.
        H5Tset_cset(mem.get(), H5Tget_cset(type.get()));
        char* s = nullptr;
        if (H5Aread(a.get(), mem.get(), &s) < 0 || !s) return {};
        std::string out(s);
        // The buffer came from the library's allocator and has to go back to it; out already holds
        // its own copy.
        H5free_memory(s);
        return out;
    }
    const std::size_t n = H5Tget_size(type.get());
    if (n == 0 || n > 4096) return {};
    // A fixed-length string may fill all its n bytes with no terminator. The memory type is one
    // byte longer because a zero-terminated type of n bytes would lose the last character: "keV"
    // stored in 3 bytes would arrive as "ke".
    std::string out(n + 1, '\0');
    const Handle mem(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(mem.get(), n + 1);
    H5Tset_cset(mem.get(), H5Tget_cset(type.get()));
    if (H5Aread(a.get(), mem.get(), out.data()) < 0) return {};
    // Drops the terminator and any zero padding, so that comparisons such as the one with "keV"
    // work.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// For "a/b/c" this tests "a", then "a/b", then "a/b/c", and stops at the first that is missing. An
// error from H5Lexists counts as missing too.
bool hasLink(hid_t loc, const std::string& path) {
    // Every step of the path must exist before H5Lexists looks at the next.
    std::size_t pos = 0;
    while (true) {
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (H5Lexists(loc, part.c_str(), H5P_DEFAULT) <= 0) return false;
        if (pos == std::string::npos) return true;
    }
}

// Sets native only when a type is returned. It is the host's own form of the stored number, so
// H5Dread swaps bytes where the file's order differs. The H5T_NATIVE ids belong to the library and
// must not be closed. Floats of other sizes than 4 and 8 bytes, and classes such as enumerations,
// give nothing.
std::optional<SampleType> sampleTypeOf(hid_t type, hid_t& native) {
    const H5T_class_t cls = H5Tget_class(type);
    const std::size_t size = H5Tget_size(type);
    if (cls == H5T_FLOAT) {
        if (size == 4) return native = H5T_NATIVE_FLOAT, SampleType::Float32;
        if (size == 8) return native = H5T_NATIVE_DOUBLE, SampleType::Float64;
    } else if (cls == H5T_INTEGER) {
        const bool sign = H5Tget_sign(type) == H5T_SGN_2;
        switch (size) {
            case 1: return native = sign ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8, sign ? SampleType::Int8 : SampleType::UInt8;
            case 2: return native = sign ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16, sign ? SampleType::Int16 : SampleType::UInt16;
            case 4: return native = sign ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32, sign ? SampleType::Int32 : SampleType::UInt32;
            case 8: return native = sign ? H5T_NATIVE_INT64 : H5T_NATIVE_UINT64, sign ? SampleType::Int64 : SampleType::UInt64;
            default: break;
        }
    }
    return std::nullopt;
}

// The names of the groups under Experiments, in the file's order.
std::vector<std::string> experiments(hid_t file) {
    std::vector<std::string> names;
    if (H5Lexists(file, "Experiments", H5P_DEFAULT) <= 0) return names;
    const Handle g(H5Gopen2(file, "Experiments", H5P_DEFAULT), H5Gclose);
    H5G_info_t info;
    if (!g.valid() || H5Gget_info(g.get(), &info) < 0) return names;
    // Links are walked by name in ascending order, at most 1024 of them. This order decides which
    // signal readHspyCube takes when several would do.
    for (hsize_t i = 0; i < info.nlinks && i < 1024; ++i) {
        char name[512] = {0};
        if (H5Lget_name_by_idx(g.get(), ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name, H5P_DEFAULT) > 0)
            names.emplace_back(name);
    }
    return names;
}

}  // namespace

// Returns the first experiment whose data has three axes. Experiments without data or with another
// number of axes are passed over, but once a three-axis signal is found, an unusable number type,
// size or read ends the call with MapFileError instead of trying the next.
SpectrumImage readHspyCube(const std::string& path) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported as errors here, not printed
    if (H5Fis_hdf5(path.c_str()) <= 0) throw MapFileError(path + ": not an HDF5 file");
    const Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) throw MapFileError(path + ": cannot be opened");
    for (const std::string& name : experiments(file.get())) {
        const std::string base = "Experiments/" + name;
        if (!hasLink(file.get(), base + "/data")) continue;
        const Handle data(H5Dopen2(file.get(), (base + "/data").c_str(), H5P_DEFAULT), H5Dclose);
        const Handle space(H5Dget_space(data.get()), H5Sclose);
        // This test must come before the sizes are read, because dims has room for exactly three.
        if (H5Sget_simple_extent_ndims(space.get()) != 3) continue;
        hsize_t dims[3];
        H5Sget_simple_extent_dims(space.get(), dims, nullptr);
        const Handle type(H5Dget_type(data.get()), H5Tclose);
        hid_t native = -1;
        const std::optional<SampleType> st = sampleTypeOf(type.get(), native);
        if (!st) throw MapFileError(path + ": " + base + "/data is not of a number type");
        SpectrumImage img;
        // HDF5 lists the slowest axis first, so the order is rows, columns, channels. The channels
        // vary fastest, which leaves each pixel's spectrum contiguous in samples.
        img.height = static_cast<std::size_t>(dims[0]);
        img.width = static_cast<std::size_t>(dims[1]);
        img.channels = static_cast<std::size_t>(dims[2]);
        constexpr hsize_t kMaxSamples = hsize_t(1) << 34;
        // The zero tests come first because the last test divides by dims[1] and dims[2]. Dividing
        // the limit avoids a product that could overflow: for 4096 x 4096 x 2048, 2^34 / 4096 /
        // 2048 is 2048, which is below 4096, so the cube is refused.
        if (dims[0] * dims[1] == 0 || dims[2] == 0 || dims[0] > kMaxSamples / dims[1] / dims[2])
            throw MapFileError(path + ": " + base + "/data has no samples or too many");
        img.type = *st;
        // The energy axis is the last: axis-2.
        if (hasLink(file.get(), base + "/axis-2")) {
            const Handle axis(H5Gopen2(file.get(), (base + "/axis-2").c_str(), H5P_DEFAULT), H5Gclose);
            const std::string units = stringAttribute(axis.get(), "units");
            // Energies are kept in eV, so a scale of 0.01 keV becomes 10 eV per channel. Any other
            // unit, or none, is taken as eV already. A missing scale leaves evPerChannel at 0, as
            // readRplCube does for an unknown width.
            const double unit = units == "keV" ? 1000.0 : 1.0;
            img.offsetEv = numberAttribute(axis.get(), "offset").value_or(0.0) * unit;
            img.evPerChannel = numberAttribute(axis.get(), "scale").value_or(0.0) * unit;
        }
        for (const char* instrument : {"TEM", "SEM"}) {
            const std::string group = base + "/metadata/Acquisition_instrument/" + instrument;
            // The first instrument that gives a beam energy wins, so SEM is looked at only when
            // TEM had none.
            if (img.beamEv || !hasLink(file.get(), group)) continue;
            const Handle g(H5Gopen2(file.get(), group.c_str(), H5P_DEFAULT), H5Gclose);
            // beam_energy is taken as kV: 200 becomes 200000 eV.
            if (const std::optional<double> kv = numberAttribute(g.get(), "beam_energy")) img.beamEv = *kv * 1000.0;
        }
        const std::string elements = base + "/metadata/Sample/elements";
        if (hasLink(file.get(), elements)) {
            const Handle e(H5Dopen2(file.get(), elements.c_str(), H5P_DEFAULT), H5Dclose);
            const Handle et(H5Dget_type(e.get()), H5Tclose);
            const Handle es(H5Dget_space(e.get()), H5Sclose);
            const hssize_t count = H5Sget_simple_extent_npoints(es.get());
            const std::size_t size = H5Tget_size(et.get());
            // Only fixed-length strings are read, within small bounds on count and size. Element
            // names are optional, so anything else leaves the list empty without an error.
            if (H5Tget_class(et.get()) == H5T_STRING && H5Tis_variable_str(et.get()) <= 0 && count > 0 && count < 128 &&
                size > 0 && size < 16) {
                std::vector<char> buffer(static_cast<std::size_t>(count) * (size + 1));
                const Handle mem(H5Tcopy(H5T_C_S1), H5Tclose);
                H5Tset_size(mem.get(), size + 1);  // room for the terminating zero
                if (H5Dread(e.get(), mem.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) >= 0)
                    for (hssize_t i = 0; i < count; ++i) {
                        // Each name occupies a slot of size + 1 bytes. The resize cuts it at its
                        // first zero, so a padded "O" becomes one character long.
                        std::string s(&buffer[static_cast<std::size_t>(i) * (size + 1)], size);
                        s.resize(std::strlen(s.c_str()));
                        if (!s.empty()) img.elements.push_back(s);
                    }
            }
        }
        // samples is a plain byte buffer, so its size is the number of samples times the bytes of
        // one. H5Dread fills it in the host's byte order.
        img.samples.resize(img.width * img.height * img.channels * sampleSize(img.type));
        if (H5Dread(data.get(), native, H5S_ALL, H5S_ALL, H5P_DEFAULT, img.samples.data()) < 0)
            throw MapFileError(path + ": " + base + "/data cannot be read");
        return img;
    }
    // Reached only when every experiment was passed over, or there were none.
    throw MapFileError(path + ": no signal of three axes under Experiments/");
}

}  // namespace velmarin::analysis
