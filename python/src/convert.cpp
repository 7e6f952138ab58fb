// convert.cpp - argument conversion and checks shared by the bindings.
#include "convert.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

#include "Velmarin.h"
#include "VelmarinFacts.h"
#include "velmarin/arguments.h"
#include "velmarin/limits.h"

namespace py = pybind11;

namespace velmarin_python {

using velmarin::analysis::numberText;

CVelmarin& library() { return *CVelmarin::Instance(); }

// The analysis library's reading of element arguments, as the tool's: Python
// adds ints (and what has __index__, numpy's integers) and raises the problem.
int resolveElement(const py::handle& element) {
    velmarin::analysis::ElementArgument e;
    if (py::isinstance<py::str>(element)) {
        e = velmarin::analysis::elementFromText(element.cast<std::string>());
    } else {
        const std::optional<IntArgument> number = intArgument(element);
        if (!number)
            throw py::type_error("an element is a symbol (str) or an atomic number (int), not " +
                                 std::string(Py_TYPE(element.ptr())->tp_name));
        // A number too big for long is passed as 0, while the text still carries its real digits.
        e = velmarin::analysis::elementFromNumber(number->fitsLong ? number->value : 0, number->text);
    }
    if (!e.problem.empty()) throw py::value_error(e.problem);
    return e.z;
}

// Python's bool is a kind of int and would pass PyIndex_Check, so it is turned away first. An
// empty result means "not an integer"; a failing __index__ raises its own error.
std::optional<IntArgument> intArgument(const py::handle& h) {
    if (py::isinstance<py::bool_>(h) || !PyIndex_Check(h.ptr())) return std::nullopt;
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(h.ptr()));
    if (!index) throw py::error_already_set();
    IntArgument a;
    int overflow = 0;
    // On overflow this returns -1 and sets the flag without raising, so fitsLong must be consulted
    // before value is used.
    a.value = PyLong_AsLongAndOverflow(index.ptr(), &overflow);
    a.fitsLong = overflow == 0;
    a.text = py::str(index).cast<std::string>();
    return a;
}

// Trailing blanks that pad a symbol are cut: "C " becomes "C".
std::string symbolOf(int z) {
    std::string s = library().getElementName(z);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string shellLetter(int shell) {
    static const char* const kLetters[] = {"K", "L", "M", "N", "O"};
    return shell >= 0 && shell <= 4 ? kLetters[shell] : "?";
}

double energyEvExact(double kev, const char* parameter) {
    const std::string p = parameter;
    // NaN must be caught here, because both comparisons below are false for it.
    if (!std::isfinite(kev)) throw py::value_error(p + ": " + numberText(kev) + " is not an energy");
    const double ev = kev * 1000.0;
    if (ev < 0.0) throw py::value_error(p + ": energy " + numberText(kev) + " is negative");
    // This also catches a product that overflowed to infinity, and it keeps the later conversion
    // to int in energyEv within range.
    if (ev > static_cast<double>(INT_MAX)) throw py::value_error(p + ": energy " + numberText(kev) + " is too large");
    return ev;
}

std::optional<double> beamKvFrom(const py::handle& kv, const char* parameter) {
    if (kv.is_none()) return std::nullopt;
    const std::string p = parameter;
    // PyNumber_Float would parse a str such as "15" and turn True into 1.0, so the type is checked
    // before the conversion.
    if (PyBool_Check(kv.ptr()) || !(PyFloat_Check(kv.ptr()) || PyIndex_Check(kv.ptr()) || PyNumber_Check(kv.ptr())) ||
        PyComplex_Check(kv.ptr()))
        throw py::type_error(p + ": a beam energy in kV is a real number, not " +
                             py::str(py::type::handle_of(kv).attr("__name__")).cast<std::string>());
    PyObject* number = PyNumber_Float(kv.ptr());
    if (number == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::float_>(number).cast<double>();
}

// The range check of energyEvExact runs before the beam limits, and the result stays unrounded,
// unlike that of energyEv.
std::optional<double> beamEvFrom(const py::handle& kv, const char* parameter) {
    const std::optional<double> beamKv = beamKvFrom(kv, parameter);
    if (!beamKv) return std::nullopt;
    const std::string p = parameter;
    const double ev = energyEvExact(*beamKv, parameter);
    if (const std::string problem = velmarin::analysis::limits::beamProblem(ev); !problem.empty())
        throw py::value_error(p + ": " + problem);
    return ev;
}

// Rounds to the nearest eV: 5.8988 keV is 5898.8 eV and gives 5899, where a plain cast would give
// 5898.
int energyEv(double kev, const char* parameter) {
    return static_cast<int>(std::lround(energyEvExact(kev, parameter)));
}

std::string formatKeV(double ev) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", ev / 1000.0);
    return buffer;
}

int familyIndex(const std::string& family) {
    if (family.size() == 1) {
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values, which bytes above 127 can be.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(family[0])));
        if (c == 'K') return 0;
        if (c == 'L') return 1;
        if (c == 'M') return 2;
    }
    throw py::value_error("unknown line family '" + family + "': families are K, L and M");
}

// Each zero byte becomes the four visible characters \x00, since a reader of C strings would stop
// at it and lose the rest.
std::string printable(const std::string& text) {
    std::string s;
    for (const char c : text) s += c == '\0' ? std::string("\\x00") : std::string(1, c);
    return s;
}

// A Python str may contain a zero character, but a C string ends there: "Fe\0x" would be read as
// "Fe". Such text is refused with the caller's message.
std::string withoutNull(const std::string& text, const std::string& message) {
    if (text.find('\0') != std::string::npos) throw py::value_error(message);
    return text;
}

}  // namespace velmarin_python
