// spectrum.cpp - readers of EMSA/MSA files and of two-column text spectra.
#include "velmarin/spectrum.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include "velmarin/limits.h"

namespace velmarin::analysis {
namespace {

using limits::kMaxChannels;
// Evenly spaced means every energy within this fraction of a channel of its
// place: files print energies rounded, 4.9 eV channels in keV to 0.001.
constexpr double kSpacingTolerance = 0.25;

// A view into the caller's text, not a copy, so that text must outlive the lines. Numbers count
// from 1, which leaves 0 free to mean that no line is at fault.
struct Line {
    std::size_t number;
    std::string_view text;
};

// Failure while the text is split into lines (its encoding, its size, a
// line too long): LINE 0 where no one line is at fault.
[[noreturn]] void failWhole(const std::string& name, const std::string& what, std::size_t line = 0) {
    const std::string where = line > 0 ? "line " + std::to_string(line) + ": " : "";
    throw SpectrumError(SpectrumErrorKind::Malformed, (name.empty() ? "" : name + ": ") + where + what, line);
}

// Lines ended by LF, CR LF or a lone CR (old Macintosh files), each at most
// kMaxLineBytes long, at most kMaxLines of them.
std::vector<Line> splitLines(std::string_view text, const std::string& name) {
    std::vector<Line> out;
    std::size_t start = 0, number = 1;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (end - start > limits::kMaxLineBytes)
            failWhole(name, "longer than the " + std::to_string(limits::kMaxLineBytes) + " bytes accepted", number);
        // Tested before the push, so exactly kMaxLines lines still pass and the next one is
        // refused.
        if (out.size() == limits::kMaxLines)
            failWhole(name, "more than the " + std::to_string(limits::kMaxLines) + " lines accepted");
        out.push_back({number, text.substr(start, end - start)});
        // CR LF counts as one ending: in "a\r\nb" the end is at 1 and the next line starts at 3.
        // Stepping by 1 there would add an empty line and put later line numbers out. A final line
        // ending adds no empty line, because start then equals the size.
        start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        ++number;
    }
    return out;
}

// The text without a UTF-8 byte-order mark; UTF-16 and binary data refused,
// naming what they are.
std::string_view withoutByteOrderMark(std::string_view text, const std::string& name) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const bool utf16Mark = text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF";
    // UTF-16 without a mark still shows itself when it starts with an ASCII character: '#' is the
    // bytes 23 00 or 00 23, one NUL and one other byte among the first two. A NUL found further
    // on, or two NULs at the start, falls to the binary case below.
    const std::size_t nul = text.find('\0');
    if (utf16Mark || (nul != std::string_view::npos && nul < 2 && text.size() >= 2 && text[1 - nul] != '\0'))
        failWhole(name, "the file is UTF-16 text; save it as UTF-8 or ASCII");
    if (nul != std::string_view::npos) {
        const auto before = text.substr(0, nul);
        failWhole(name, "a NUL byte: the file is not text",
                  1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')));
    }
    return text;
}

// Returns a view into the same text. The cast to unsigned char matters here and in the functions
// below: the character tests are undefined for negative values, which bytes above 127, as in UTF-8
// text, have where char is signed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Printable form of a token for messages, cut to a readable length.
std::string shown(std::string_view token) {
    std::string out;
    for (char c : token.substr(0, 40)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    if (token.size() > 40) out += "...";
    return "\"" + out + "\"";
}

// Carries the file's name into the messages and turns tokens into numbers. Failures leave by
// exception, so what the parsers get back from the require methods needs no further test.
class Reader {
public:
    explicit Reader(std::string name) : m_name(std::move(name)) {}

    [[noreturn]] void fail(std::size_t line, const std::string& what) const {
        std::string message = m_name.empty() ? "" : m_name + ": ";
        if (line > 0) message += "line " + std::to_string(line) + ": ";
        throw SpectrumError(SpectrumErrorKind::Malformed, message + what, line);
    }

    // A finite decimal number filling the whole token ("12", "-3.5", "1e3",
    // "+.5"), read the same whatever the process's locale; hexadecimal,
    // "inf" and "nan" are not numbers of a spectrum.
    std::optional<double> number(std::string_view token) const {
        const std::string_view t = trim(token);
        // This test has to come first: it refuses the "inf" and "nan" that from_chars would
        // accept, and it guarantees a non-empty token, without which t.front() below would be
        // undefined.
        if (!isDecimal(t)) return std::nullopt;
        // from_chars takes a leading minus but no plus, so the plus is dropped here.
        const std::string_view digits = t.front() == '+' ? t.substr(1) : t;
        double x = 0.0;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
        // A well-formed number too large for a double, such as 1e999, ends here as an error and
        // gives nullopt, the same result as text that is no number. requireNumber tells the two
        // apart afterwards.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
#else
        // The stream is reused from call to call. Reading a number to the end of its text sets
        // eofbit, and without the clear the next extraction would fail.
        m_stream.clear();
        m_stream.str(std::string(digits));
        if (!(m_stream >> x) || m_stream.peek() != std::char_traits<char>::eof()) return std::nullopt;
#endif
        if (!std::isfinite(x)) return std::nullopt;
        return x;
    }

    double requireNumber(std::size_t line, std::string_view token, const std::string& what) const {
        const std::optional<double> x = number(token);
        // The reason is worked out only after the parse has failed: "0x1F" is reported as not
        // decimal, "1e999" still has the decimal form and so must be out of range, and "abc" is
        // not a number.
        if (!x) {
            const std::string_view t = trim(token);
            const bool hex = t.size() > 1 && (t.substr(t[0] == '-' || t[0] == '+' ? 1 : 0, 2) == "0x" ||
                                              t.substr(t[0] == '-' || t[0] == '+' ? 1 : 0, 2) == "0X");
            const bool huge = isDecimal(t);  // beyond the range of a double
            fail(line, what + ": " + shown(t) +
                           (hex ? " is not a decimal number" : huge ? " is out of range" : " is not a number"));
        }
        return *x;
    }

    // Counts of a channel; negative ones (processed spectra) are kept.
    double requireCount(std::size_t line, std::string_view token) const {
        const double c = requireNumber(line, token, "counts");
        // The limits functions return the text of a problem, or an empty string when the value is
        // accepted. The callers further down rely on the same convention.
        if (const std::string problem = limits::countsProblem(c); !problem.empty()) fail(line, problem);
        return c;
    }

private:
    // [+-] digits [. digits] [e [+-] digits], with digits on at least one side of the point.
    static bool isDecimal(std::string_view t) {
        // One index runs through the token and the digits lambda advances it. For "-3.5e2" it
        // passes the sign, one digit, the point, one digit, the e and one digit, and ends at the
        // size. "." fails for want of mantissa digits, "1e" for want of exponent digits, and "12a"
        // because the index stops at 2 of 3.
        std::size_t i = 0, mantissa = 0;
        const auto digits = [&] {
            std::size_t n = 0;
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++n;
            return n;
        };
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        mantissa += digits();
        if (i < t.size() && t[i] == '.') {
            ++i;
            mantissa += digits();
        }
        if (mantissa == 0) return false;
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
            if (digits() == 0) return false;
        }
        return i == t.size();
    }

    std::string m_name;
#if !(defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L)
    // Given the classic locale once, so the decimal point is a point whatever the global locale.
    // It is mutable because number() is const yet has to refill it, so in this variant one Reader
    // must not be used from two threads at once.
    mutable std::istringstream m_stream = [] {
        std::istringstream in;
        in.imbue(std::locale::classic());
        return in;
    }();
#endif
};

// Tokens separated by commas, semicolons and white space; empty ones skipped.
std::vector<std::string_view> tokens(std::string_view s) {
    // The tokens are views into the line. Runs of separators collapse, so "1.0;;2" gives two
    // tokens. A comma always separates: "1,5" is read as 1 and 5, never as a decimal comma.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto separator = [](char c) { return c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c)); };
    while (i < s.size()) {
        while (i < s.size() && separator(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !separator(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// The energies X must step evenly; sets the calibration from them.
void calibrateFromEnergies(const Reader& r, const std::vector<double>& x, const std::vector<std::size_t>& lines,
                           Spectrum& s) {
    // X and LINES run in parallel, the line of each energy at the same index, so that a failure
    // can name its line. Two energies are the minimum, which also makes lines[1] below valid.
    if (x.size() < 2) r.fail(lines.empty() ? 0 : lines[0], "no energy calibration: one energy gives no channel width");
    // The width is the mean over the whole range, not the first difference, so the rounding of a
    // printed energy is divided by the number of steps and not multiplied along the spectrum.
    const double step = (x.back() - x.front()) / static_cast<double>(x.size() - 1);
    if (!(step > 0.0)) r.fail(lines[1], "no energy calibration: the energies do not increase");
    for (std::size_t i = 1; i < x.size(); ++i) {
        // Each energy is compared with its place counted from the first one, so small errors
        // cannot add up unseen. For 0, 10, 21, 30 the step is 10 and the third is 1 off, within
        // the 2.5 allowed; with 23 in its place it is 3 off and refused.
        const double expected = x.front() + step * static_cast<double>(i);
        if (std::abs(x[i] - expected) > kSpacingTolerance * step)
            r.fail(lines[i], "energies are not evenly spaced: " + std::to_string(x[i]) + " where " +
                                 std::to_string(expected) + " was expected");
    }
    s.offsetEv = x.front();
    s.evPerChannel = step;
}

// Expects lower-case text and finds "ev" only as a word of its own: "energy (ev)" matches, "level"
// does not. "kev" does not match either, because of the k before it, so callers look for keV
// separately.
bool mentionsEv(const std::string& lowered) {
    for (std::size_t p = lowered.find("ev"); p != std::string::npos; p = lowered.find("ev", p + 1)) {
        const bool before = p == 0 || !std::isalpha(static_cast<unsigned char>(lowered[p - 1]));
        const bool after = p + 2 >= lowered.size() || !std::isalpha(static_cast<unsigned char>(lowered[p + 2]));
        if (before && after) return true;
    }
    return false;
}

// Collects energies, counts and line numbers side by side, then derives the calibration from the
// energies, and only at the end brings it to eV.
Spectrum parseText(const std::vector<Line>& lines, const Reader& r) {
    Spectrum s;
    s.format = "text";
    // The first header that names a unit settles it, and later ones are ignored. It stays empty
    // when no header does, and the channel width then decides below.
    std::optional<double> scale;  // eV per energy unit, from a header
    std::vector<double> x;
    std::vector<std::size_t> at;
    for (const Line& line : lines) {
        const std::string_view t = trim(line.text);
        if (t.empty()) continue;
        const std::vector<std::string_view> v = tokens(t);
        // Until the first data row, a line whose first token is not a number counts as a header,
        // so "Energy,Counts" needs no '#'. After that only '#' lines are skipped, and stray text
        // fails as data.
        const bool header = t.front() == '#' || (x.empty() && !v.empty() && !r.number(v[0]));
        if (header) {
            const std::string l = lower(t);
            if (!scale && l.find("kev") != std::string::npos) scale = 1000.0;
            else if (!scale && mentionsEv(l)) scale = 1.0;
            if (t.front() != '#' && !x.empty()) r.fail(line.number, "a header line after the data");
            continue;
        }
        // Exactly two values are required, which also catches decimal commas: "1,5 20" splits into
        // three and is refused instead of being read as a wrong pair.
        if (v.size() != 2)
            r.fail(line.number, "expected two values, energy and counts, found " + std::to_string(v.size()));
        if (x.size() >= kMaxChannels)
            r.fail(line.number, "more than the " + std::to_string(kMaxChannels) + " channels accepted");
        x.push_back(r.requireNumber(line.number, v[0], "energy"));
        s.counts.push_back(r.requireCount(line.number, v[1]));
        at.push_back(line.number);
    }
    if (x.empty()) r.fail(0, "no data: expected lines of energy and counts");
    calibrateFromEnergies(r, x, at, s);
    // Without a named unit, a width too small to be a channel in eV is taken as keV: a spacing of
    // 0.01, if below kMinEvPerChannel, becomes 10 eV. The offset has to be scaled by the same
    // factor, and both before the limits are checked, since those are in eV.
    const double toEv = scale ? *scale : (s.evPerChannel < limits::kMinEvPerChannel ? 1000.0 : 1.0);
    s.offsetEv *= toEv;
    s.evPerChannel *= toEv;
    if (const std::string problem = limits::calibrationProblem(s.offsetEv, s.evPerChannel, s.counts.size());
        !problem.empty())
        r.fail(at.front(), "energies: " + problem);
    return s;
}

// The name is a copy of its own because it is changed to upper case; the value is a view into the
// line and valid only as long as the text.
struct Keyword {
    std::string name;    // upper case, without '#' and any unit suffix
    std::string_view value;
};

// "#XPERCHAN : 10.0", "#BEAMKV -kV: 20", "#SPECTRUM"; user keywords keep one
// '#': "##D2STDCMP : ..." gives "#D2STDCMP".
Keyword keyword(std::string_view t) {
    // T must start with '#'. In "#BEAMKV -kV: 20" the name ends at the blank, the unit is passed
    // over up to the colon, and the value is "20". Only the first colon after the name splits, so
    // a time such as "12:30" stays whole. "# remark" gives an empty name.
    Keyword k;
    const bool user = t.size() >= 2 && t[1] == '#';
    std::size_t i = user ? 2 : 1;
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_')) ++i;
    k.name = upper(t.substr(1, i - 1));
    if (user && k.name.size() == 1) k.name.clear();  // "##" alone names nothing
    const std::size_t colon = t.find(':', i);
    if (colon != std::string_view::npos) k.value = trim(t.substr(colon + 1));
    return k;
}

// Values that make sense only once the whole header is read: #XUNITS may come after #XPERCHAN, so
// the width and offset stay here in the file's own unit. The optionals tell a keyword that is
// absent from one given as 0.
struct EmsaHeader {
    std::optional<double> npoints, ncolumns, xperchan, offset;
    std::string xunits, datatype;
    bool format = false, version = false;
};

double positive(const Reader& r, std::size_t line, const Keyword& k, const char* what) {
    const double x = r.requireNumber(line, k.value, "#" + k.name);
    // Written as not above 0 so that zero is refused along with negative values; nonNegative below
    // lets zero through.
    if (!(x > 0.0)) r.fail(line, std::string("#") + k.name + " must be above 0 (" + what + "), not " + shown(k.value));
    return x;
}

double nonNegative(const Reader& r, std::size_t line, const Keyword& k) {
    const double x = r.requireNumber(line, k.value, "#" + k.name);
    if (x < 0.0) r.fail(line, "#" + k.name + " must not be negative, not " + shown(k.value));
    return x;
}

// Checks the form only, one capital or a capital and a small letter; whether such an element
// exists is not tested here.
bool isElementSymbol(std::string_view s) {
    return (s.size() == 1 || s.size() == 2) && std::isupper(static_cast<unsigned char>(s[0])) &&
           (s.size() == 1 || std::islower(static_cast<unsigned char>(s[1])));
}

// "10.000 nm of Pure Carbon", "200 A carbon": a leading thickness and its unit.
std::optional<double> thicknessNm(std::string_view name) {
    // strtod needs a terminated string, which a view into the line is not, hence the copy. END and
    // the unit taken from it point into this copy.
    const std::string s(trim(name));
    char* end = nullptr;
    const double x = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(x) || x < 0.0) return std::nullopt;
    std::string_view unit = trim(std::string_view(end));
    std::size_t n = 0;
    while (n < unit.size() && !std::isspace(static_cast<unsigned char>(unit[n]))) ++n;
    // The unit is the first word after the number, in lower case, which is why angstrom is
    // compared as "a". "200 A carbon" gives 200 / 10 = 20 nm. A number with no known unit gives no
    // thickness, not a guess.
    const std::string u = lower(unit.substr(0, n));
    if (u == "nm") return x;
    if (u == "a" || u == "\xc3\x85" || u == "angstrom" || u == "angstroms") return x / 10.0;
    if (u == "um" || u == "\xc2\xb5m" || u == "micron" || u == "microns") return x * 1000.0;
    return std::nullopt;
}

// "Name,(El:wt%),(El:wt%),...[,density]"; elements stay empty when the value
// has another form, so that the caller can say what it could not read.
HeaderMaterial headerMaterial(std::string_view value) {
    HeaderMaterial m;
    // The raw text is kept before anything is parsed, so it is there on each early return as well.
    m.text = std::string(value);
    const std::size_t first = value.find('(');
    if (first == std::string_view::npos) {
        m.name = std::string(trim(value));
        m.thicknessNm = thicknessNm(m.name);
        return m;
    }
    std::string_view name = trim(value.substr(0, first));
    if (!name.empty() && name.back() == ',') name.remove_suffix(1);
    m.name = std::string(trim(name));
    m.thicknessNm = thicknessNm(m.name);
    // Gathered apart from the result and moved into it only at the end, so a fault in a later item
    // or in the density cannot leave half a composition behind.
    std::vector<ElementMassFraction> elements;
    std::size_t at = first;
    // One round per "(El:wt%)" item. "Steel,(Fe:70),(Cr:30),7.8" gives the name Steel, the
    // fractions 0.7 and 0.3, and leaves "7.8" as the density. The fractions are stored as given;
    // their sum is not checked or brought to 1.
    while (at != std::string_view::npos && at < value.size() && value[at] == '(') {
        const std::size_t close = value.find(')', at);
        if (close == std::string_view::npos) return m;
        const std::string_view item = value.substr(at + 1, close - at - 1);
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) return m;
        const std::string_view symbol = trim(item.substr(0, colon));
        const std::string number(trim(item.substr(colon + 1)));
        char* end = nullptr;
        const double wt = std::strtod(number.c_str(), &end);
        // The number must fill its text to the end. Empty text needs its own test, because strtod
        // then stops at the start, which is also the end, and would pass as 0.
        if (!isElementSymbol(symbol) || number.empty() || end != number.c_str() + number.size() ||
            !std::isfinite(wt) || wt < 0.0)
            return m;
        elements.push_back({std::string(symbol), wt / 100.0});
        at = close + 1;
        while (at < value.size() && (value[at] == ',' || std::isspace(static_cast<unsigned char>(value[at])))) ++at;
    }
    const std::string rest(trim(value.substr(std::min(at, value.size()))));
    // The density is optional, but whatever follows the last item must be one positive number;
    // otherwise the elements are dropped too.
    if (!rest.empty()) {
        char* end = nullptr;
        const double density = std::strtod(rest.c_str(), &end);
        if (end != rest.c_str() + rest.size() || !std::isfinite(density) || !(density > 0.0)) return m;
        m.densityGPerCm3 = density;
    }
    m.elements = std::move(elements);
    return m;
}

// Sends one keyword to its place: what only the parser needs goes to H, what describes the
// measurement goes to S. A name not listed here is ignored without an error, which is how #COMMENT
// and unknown user keywords pass.
void readKeyword(const Reader& r, std::size_t line, const Keyword& k, EmsaHeader& h, Spectrum& s) {
    const std::string& n = k.name;
    const std::string value(k.value);
    if (n == "FORMAT") h.format = true;
    else if (n == "VERSION") h.version = true;
    else if (n == "TITLE") s.title = value;
    else if (n == "DATE") s.date = value;
    else if (n == "TIME") s.time = value;
    else if (n == "OWNER") s.owner = value;
    else if (n == "NPOINTS") h.npoints = r.requireNumber(line, k.value, "#NPOINTS");
    else if (n == "NCOLUMNS") h.ncolumns = r.requireNumber(line, k.value, "#NCOLUMNS");
    else if (n == "XUNITS") h.xunits = lower(k.value);
    else if (n == "DATATYPE") h.datatype = upper(k.value);
    else if (n == "XPERCHAN") {
        // Kept in the file's unit; parseEmsa multiplies it by the eV factor once #XUNITS is
        // certain.
        h.xperchan = r.requireNumber(line, k.value, "#XPERCHAN");
        if (!(*h.xperchan > 0.0)) r.fail(line, "#XPERCHAN must be above 0 (the channel width), not " + shown(k.value));
    } else if (n == "OFFSET") h.offset = r.requireNumber(line, k.value, "#OFFSET");
    else if (n == "BEAMKV") s.beamEv = positive(r, line, k, "the beam energy in kV") * 1000.0;
    else if (n == "LIVETIME") s.liveTimeS = nonNegative(r, line, k);
    else if (n == "REALTIME") s.realTimeS = nonNegative(r, line, k);
    else if (n == "SIGNALTYPE") s.signalType = value;
    else if (n == "ELEVANGLE") s.elevationDeg = r.requireNumber(line, k.value, "#ELEVANGLE");
    else if (n == "AZIMANGLE") s.azimuthDeg = r.requireNumber(line, k.value, "#AZIMANGLE");
    else if (n == "XTILTSTGE") s.xTiltDeg = r.requireNumber(line, k.value, "#XTILTSTGE");
    else if (n == "YTILTSTGE") s.yTiltDeg = r.requireNumber(line, k.value, "#YTILTSTGE");
    else if (n == "PROBECUR") s.probeCurrentNa = nonNegative(r, line, k);
    else if (n == "SOLIDANGLE") s.solidAngleSr = nonNegative(r, line, k);
    else if (n == "FWHMMNKA") s.fwhmMnKaEv = nonNegative(r, line, k);
    else if (n == "TDEADLYR") s.deadLayerCm = nonNegative(r, line, k);
    else if (n == "TACTLYR") s.activeLayerCm = nonNegative(r, line, k);
    else if (n == "TALWIND") s.windowCm = nonNegative(r, line, k);
    else if (n == "TBEWIND") s.berylliumWindowCm = nonNegative(r, line, k);
    else if (n == "TAUWIND") s.goldLayerCm = nonNegative(r, line, k);
    else if (n == "TPYWIND") s.polymerWindowCm = nonNegative(r, line, k);
    else if (n == "TBNWIND") s.boronNitrideWindowCm = nonNegative(r, line, k);
    else if (n == "TDIWIND") s.diamondWindowCm = nonNegative(r, line, k);
    else if (n == "THCWIND") s.hydrocarbonWindowCm = nonNegative(r, line, k);
    else if (n == "EDSDET") s.detectorType = value;
    else if (n == "CHOFFSET") s.channelOffset = r.requireNumber(line, k.value, "#CHOFFSET");
    else if (n == "#D2STDCMP") s.composition = headerMaterial(k.value);
    else if (n == "#CONDCOATING") s.coating = headerMaterial(k.value);
}

std::size_t channelCount(const Reader& r, std::size_t line, double npoints) {
    // Both checks come before the cast, since converting a double that does not fit the integer
    // type is undefined. 1024.5 is refused here, not cut to 1024.
    if (npoints < 1.0 || npoints != std::floor(npoints))
        r.fail(line, "#NPOINTS must be a whole number of channels above 0");
    if (npoints > static_cast<double>(kMaxChannels))
        r.fail(line, "#NPOINTS: more than the " + std::to_string(kMaxChannels) + " channels accepted");
    return static_cast<std::size_t>(npoints);
}

// The other unit's suggestion for a value that is out of range as read but
// would be in range in eV instead of keV (or keV instead of eV).
std::string unitHint(bool fits, double toEv) {
    if (!fits) return "";
    return toEv == 1000.0 ? "; #XUNITS says keV: are the values in eV?" : "; are the values in keV (#XUNITS keV)?";
}

void checkCalibration(const Reader& r, std::map<std::string, std::size_t>& at, const Spectrum& s, double toEv) {
    // S must already be in eV. When a limit fails, the value is tried as if the other unit had
    // been meant: a width of 10 under keV has become 10000 eV, and times 1e-3 it is 10 again; if
    // that passes, the message asks about the unit. The hint never changes the value.
    const double other = toEv == 1000.0 ? 1e-3 : 1e3;  // the factor from the one unit to the other
    const std::size_t n = s.counts.size();
    if (const std::string p = limits::widthProblem(s.evPerChannel); !p.empty())
        r.fail(at["XPERCHAN"],
               "#XPERCHAN: " + p + unitHint(limits::widthProblem(s.evPerChannel * other).empty(), toEv));
    if (const std::string p = limits::offsetProblem(s.offsetEv); !p.empty())
        r.fail(at["OFFSET"], "#OFFSET: " + p + unitHint(limits::offsetProblem(s.offsetEv * other).empty(), toEv));
    if (const std::string p = limits::endProblem(s.offsetEv, s.evPerChannel, n); !p.empty()) {
        const bool fits = limits::endProblem(s.offsetEv * other, s.evPerChannel * other, n).empty() &&
                          limits::widthProblem(s.evPerChannel * other).empty();
        r.fail(at["XPERCHAN"], "#XPERCHAN: " + p + unitHint(fits, toEv));
    }
}

void checkBeam(const Reader& r, std::size_t line, double beamEv) {
    if (const std::string p = limits::beamProblem(beamEv); !p.empty()) {
        // A beam of 20000 written in volts arrives as 20,000,000 eV. If a thousandth of it would
        // be accepted, the message suggests the mistake; the value is refused either way.
        const bool volts = beamEv > limits::kMaxEnergyEv && limits::beamProblem(beamEv / 1000.0).empty();
        r.fail(line, "#BEAMKV: " + p + (volts ? "; #BEAMKV is in kV: was it given in V?" : ""));
    }
}

// Two loops share the index I: the first reads keywords up to #SPECTRUM, the second reads values
// from the line after it. The header checks stand between them, so the data loop can rely on a
// valid channel count and column count.
Spectrum parseEmsa(const std::vector<Line>& lines, const Reader& r) {
    Spectrum s;
    s.format = "EMSA";
    EmsaHeader h;
    std::map<std::string, std::size_t> keywordLines;  // where each keyword stands
    std::size_t i = 0, npointsLine = 0;
    for (; i < lines.size(); ++i) {
        const std::string_view t = trim(lines[i].text);
        if (t.empty()) continue;
        if (t.front() != '#') r.fail(lines[i].number, "data before #SPECTRUM: " + shown(t));
        const Keyword k = keyword(t);
        if (k.name == "SPECTRUM") break;
        if (k.name == "ENDOFDATA") r.fail(lines[i].number, "#ENDOFDATA before #SPECTRUM");
        // A keyword of the format given twice is ambiguous; user keywords (##) and comments may repeat.
        if (!k.name.empty() && k.name.front() != '#' && k.name != "COMMENT") {
            // emplace leaves an existing entry alone and returns it, so the message can name the
            // line of the first use. The map later supplies the lines for calibration and beam
            // errors.
            const auto [first, isNew] = keywordLines.emplace(k.name, lines[i].number);
            if (!isNew)
                r.fail(lines[i].number, "#" + k.name + " is given twice (first on line " +
                                            std::to_string(first->second) + ")");
        }
        if (k.name == "NPOINTS") npointsLine = lines[i].number;
        readKeyword(r, lines[i].number, k, h, s);
    }
    // The loop leaves by break at #SPECTRUM, so reaching the end means there was none. The index
    // is used on the next line and must not be past the last one.
    if (i == lines.size()) r.fail(0, "no #SPECTRUM: the file holds no data section");
    const std::size_t spectrumLine = lines[i].number;
    if (!h.format) r.fail(0, "no #FORMAT keyword");
    if (!h.version) r.fail(0, "no #VERSION keyword");
    if (!h.npoints) r.fail(0, "no #NPOINTS keyword");
    if (!h.ncolumns) r.fail(0, "no #NCOLUMNS keyword");
    if (*h.ncolumns < 1.0 || *h.ncolumns != std::floor(*h.ncolumns) || *h.ncolumns > static_cast<double>(kMaxChannels))
        r.fail(keywordLines["NCOLUMNS"], "#NCOLUMNS must be a whole number of values per line above 0");
    const std::size_t n = channelCount(r, npointsLine, *h.npoints);
    // An absent #DATATYPE counts as Y, counts alone. Likewise an absent #XUNITS leaves the factor
    // at 1, that is eV.
    const bool xy = h.datatype == "XY";
    if (!xy && !h.datatype.empty() && h.datatype != "Y")
        r.fail(0, "#DATATYPE " + shown(h.datatype) + " is neither Y nor XY");
    double toEv = 1.0;
    if (h.xunits.find("kev") != std::string::npos) toEv = 1000.0;
    else if (!h.xunits.empty() && !mentionsEv(h.xunits))
        r.fail(0, "#XUNITS " + shown(h.xunits) + " is not an energy unit (eV or keV)");
    // Only XY data can do without these two, because its energies can supply the calibration.
    if (!xy && (!h.xperchan || !h.offset))
        r.fail(0, std::string("no energy calibration: #") + (h.xperchan ? "OFFSET" : "XPERCHAN") + " is missing");

    std::vector<double> x;
    std::vector<std::size_t> xAt;
    std::size_t values = 0, endLine = 0;
    for (++i; i < lines.size(); ++i) {
        const std::string_view t = trim(lines[i].text);
        if (!t.empty() && t.front() == '#') {
            if (keyword(t).name == "ENDOFDATA") {
                endLine = lines[i].number;
                break;
            }
            continue;  // comments within the data
        }
        const std::vector<std::string_view> lineValues = tokens(t);
        // #NCOLUMNS is an upper limit, so a shorter line is accepted. For XY it counts pairs: 2
        // columns allow 4 values.
        if (static_cast<double>(lineValues.size()) > *h.ncolumns * (xy ? 2.0 : 1.0))
            r.fail(lines[i].number, std::to_string(lineValues.size()) + " values on a line of #NCOLUMNS " +
                                        std::to_string(static_cast<std::size_t>(*h.ncolumns)) +
                                        (xy ? " energy and counts pairs" : ""));
        for (const std::string_view token : lineValues) {
            // Tested before the value is stored, so the counts never grow beyond N whatever the
            // file holds.
            if (values == (xy ? 2 * n : n))
                r.fail(lines[i].number, "more values than #NPOINTS (" + std::to_string(n) + ")");
            // Energy and counts alternate by a counter that runs on across lines, not by position
            // in a line, so a pair may be split over two lines.
            if (xy && values % 2 == 0) {
                x.push_back(r.requireNumber(lines[i].number, token, "energy") * toEv);
                xAt.push_back(lines[i].number);
            } else {
                s.counts.push_back(r.requireCount(lines[i].number, token));
            }
            ++values;
        }
    }
    if (s.counts.size() < n || x.size() > s.counts.size())
        r.fail(endLine ? endLine : (lines.empty() ? spectrumLine : lines.back().number),
               "fewer values than #NPOINTS: " + std::to_string(s.counts.size()) + " channels of " +
                   std::to_string(n));
    // A width and offset in the header take precedence over the energies of XY data, which are
    // then required to be numbers but not compared with the header. If either keyword is absent,
    // both values come from the energies, already converted to eV when they were read.
    if (xy && (!h.xperchan || !h.offset)) {
        calibrateFromEnergies(r, x, xAt, s);
        if (const std::string problem = limits::calibrationProblem(s.offsetEv, s.evPerChannel, n); !problem.empty())
            r.fail(xAt.front(), "energies: " + problem);
    } else {
        s.offsetEv = *h.offset * toEv;
        s.evPerChannel = *h.xperchan * toEv;
        checkCalibration(r, keywordLines, s, toEv);
    }
    if (s.beamEv) checkBeam(r, keywordLines["BEAMKV"], *s.beamEv);
    return s;
}

// The first line that is not blank decides alone: "#FORMAT : ..." makes it EMSA, while "# energy
// counts" has no colon and goes to the text reader. A text file whose first line is a '#' comment
// with a colon is therefore read as EMSA.
bool looksLikeEmsa(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        const std::string_view t = trim(line.text);
        if (t.empty()) continue;
        return t.front() == '#' && t.find(':') != std::string_view::npos;
    }
    return false;
}

}  // namespace

// NAME serves only for messages. The byte-order mark has to go before the lines are split, or the
// first line would not start with '#' and an EMSA file would be taken for plain text.
Spectrum parseSpectrum(std::string_view text, const std::string& name) {
    if (text.size() > limits::kMaxFileBytes)
        failWhole(name, "larger than the " + std::to_string(limits::kMaxFileBytes >> 20) + " MiB accepted");
    const Reader r(name);
    const std::vector<Line> lines = splitLines(withoutByteOrderMark(text, name), name);
    return looksLikeEmsa(lines) ? parseEmsa(lines, r) : parseText(lines, r);
}

namespace {

// Why a file could not be had, from errno: permission, or another reason.
[[noreturn]] void failOpen(const std::string& path, int error, const char* doing) {
    // The reason comes from the error number passed in, not from errno, which later calls may have
    // changed. Only permission and absence have kinds of their own; other errors count as
    // unreadable.
    const std::string reason = std::generic_category().message(error);
    const SpectrumErrorKind kind = error == EACCES || error == EPERM ? SpectrumErrorKind::PermissionDenied
                                   : error == ENOENT                 ? SpectrumErrorKind::FileNotFound
                                                                     : SpectrumErrorKind::Unreadable;
    throw SpectrumError(kind, path + ": " + doing + " (" + reason + ")");
}

const char* kindOfFile(std::filesystem::file_type type) {
    switch (type) {
    case std::filesystem::file_type::directory: return "a directory";
    case std::filesystem::file_type::fifo: return "a FIFO (named pipe)";
    case std::filesystem::file_type::socket: return "a socket";
    case std::filesystem::file_type::character: return "a character device";
    case std::filesystem::file_type::block: return "a block device";
    default: return "not a regular file";
    }
}

}  // namespace

Spectrum readSpectrumFile(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // Looked at before the error code, because a path that does not exist can set that as well.
    // Symbolic links are followed, so a link to a regular file is accepted.
    if (status.type() == std::filesystem::file_type::not_found)
        throw SpectrumError(SpectrumErrorKind::FileNotFound, path + ": no such file");
    if (error) failOpen(path, error.value(), "cannot be read");
    // A FIFO or a device would block or never end: only regular files are read.
    if (status.type() != std::filesystem::file_type::regular)
        throw SpectrumError(SpectrumErrorKind::Unreadable,
                            path + ": is " + kindOfFile(status.type()) + ", not a regular file");
    // A file larger than the limit is refused unread (a sparse file of
    // gigabytes reads as fast as the disk gives zeros).
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    // A failure to get the size is not fatal: the limit is enforced again while reading and in
    // parseSpectrum.
    if (!error && bytes > limits::kMaxFileBytes)
        throw SpectrumError(SpectrumErrorKind::Malformed, path + ": larger than the " +
                                                              std::to_string(limits::kMaxFileBytes >> 20) +
                                                              " MiB accepted");
    // C does not require fopen to set errno. Clearing it first keeps an older error from being
    // reported as the cause, and EIO stands in when none was set.
    errno = 0;
    // The pointer closes the file on each way out, including the exceptions thrown below and by
    // the parser.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) failOpen(path, errno ? errno : EIO, "cannot be opened");
    // Read at most one byte past the limit: a file that grows while it is
    // read is refused like one that was too large from the start.
    std::string contents;
    char block[1 << 16];
    // The size is tested between blocks, so the text can pass the limit by up to one block before
    // the loop stops; parseSpectrum then refuses it for its size.
    while (contents.size() <= limits::kMaxFileBytes) {
        const std::size_t got = std::fread(block, 1, sizeof block, file.get());
        contents.append(block, got);
        // A short block means the end of the file or an error, which fread does not tell apart;
        // ferror after the loop does. Without that check a failed read would be parsed as a
        // shorter file.
        if (got < sizeof block) break;
    }
    if (std::ferror(file.get())) failOpen(path, errno ? errno : EIO, "read error");
    // The parser works on views into contents, which lives until the call returns; the Spectrum
    // handed back keeps its own strings.
    return parseSpectrum(contents, path);
}

}  // namespace velmarin::analysis
