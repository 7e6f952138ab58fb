// mkimage.cpp - builds the reference-data image from the CSV tables in data/.
//
// Usage: velmarin_mkimage DATA_DIR OUT_FILE
// Reads line_names.csv, elements.csv, principal_lines.csv, edges.csv and
// lines.csv, checks every invariant the library relies on, and writes the
// image in the layout of src/core/image_format.h. A broken table stops the
// build with "file:line: fault" and no image is written.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/image_format.h"

namespace img = velmarin::image;

namespace {

// Carries a fault in an input table, already worded with its place, from any reader up to main,
// which prints the text, removes the output file and returns 1.
struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A line of 0 stands for a fault of the whole file and leaves the number out: "lines.csv:12:
// fault" against "lines.csv: fault". Because it never returns, column() may end with a call to it
// and no return value.
[[noreturn]] void fail(const std::string& file, int line, const std::string& fault) {
    std::ostringstream msg;
    msg << file;
    if (line > 0) msg << ':' << line;
    msg << ": " << fault;
    throw TableError(msg.str());
}

// One CSV table: a header row naming the columns, then data rows; lines that
// begin with "#" are comments (the generator's note). No quoting:
// no field of these tables holds a comma.
struct Table {
    std::string file;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // Runs parallel to rows. Entry r is the line of the file that row r came from, so it runs
    // ahead of r by the header and any skipped lines.
    std::vector<int> lineNumbers;

    // Columns are looked up by name at each access, so their order in the CSV is free and a column
    // nobody asks for is ignored.
    int column(const std::string& name) const {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return static_cast<int>(i);
        fail(file, 1, "missing column '" + name + "'");
    }
    // The row index is not checked here; the column index fits because readTable admits only rows
    // as long as the header. The reference points into rows and lives as long as the table.
    const std::string& field(std::size_t row, const std::string& name) const { return rows[row][column(name)]; }
};

// Empty fields are kept, which the field count in readTable depends on: "a,,b" gives three fields,
// "a," gives two, and an empty line gives one empty field.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type from = 0;
    for (;;) {
        const auto comma = line.find(',', from);
        fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return fields;
        from = comma + 1;
    }
}

Table readTable(const std::string& dir, const std::string& name) {
    Table t;
    t.file = dir + "/" + name;
    // Binary mode keeps line ends as they are in the file on every platform; the '\r' of a CRLF
    // file is taken off below.
    std::ifstream in(t.file, std::ios::binary);
    if (!in) fail(t.file, 0, std::string("cannot open: ") + std::strerror(errno));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before any line is skipped, so that messages give the number an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;  // blank or comment line
        auto fields = splitFields(line);
        // The first line that is neither blank nor a comment is the header. splitFields returns at
        // least one field, so an empty header can only mean that none has been read yet.
        if (t.header.empty()) {
            t.header = fields;
            continue;
        }
        if (fields.size() != t.header.size())
            fail(t.file, number, "expected " + std::to_string(t.header.size()) + " fields, found " +
                                     std::to_string(fields.size()));
        t.rows.push_back(std::move(fields));
        t.lineNumbers.push_back(number);
    }
    if (t.header.empty()) fail(t.file, 0, "empty table");
    return t;
}

// The whole field must be a number: "12x" and "12 " are refused. The result fits 32 bits, so
// callers may cast it to int or int32_t without loss.
long parseInt(const Table& t, std::size_t row, const std::string& col) {
    const std::string& s = t.field(row, col);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this field's.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    // The empty field needs its own test, since strtol stops at once on the end of the string and
    // *end is then '\0' as after a good number. The INT32 limits matter where long has 64 bits.
    if (s.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        fail(t.file, t.lineNumbers[row], "column '" + col + "': '" + s + "' is not an integer");
    return v;
}

double parseDouble(const Table& t, std::size_t row, const std::string& col) {
    const std::string& s = t.field(row, col);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // v == v is false only for NaN, which the range tests would let through. The upper limit also
    // refuses "inf" and values that overflow. Zero passes, because the edge table uses it for a
    // missing value.
    if (s.empty() || *end != '\0' || !(v == v) || v < 0.0 || v > 1e6)
        fail(t.file, t.lineNumbers[row], "column '" + col + "': '" + s + "' is not a non-negative number");
    return v;
}

struct LineRecordRow {
    std::int32_t energy, intensity, subLine, code;
    std::string name;
};

// Filled by the readers in the order main calls them, then written out by buildImage. The vectors
// carry no Z: the position alone tells the element, so a reader must append for every element in
// turn.
struct Tables {
    std::map<int, std::string> names;  // code -> name
    std::vector<std::string> symbols;  // Z - 1
    std::vector<double> weights;       // Z - 1, Z = 1..kTabulatedElements
    // Kinds follow the column list given in main: ka, la, ma. For Z = 26 they are at 75, 76 and
    // 77.
    std::vector<double> principal;     // (Z - 1) * 3 + kind
    // Nine values per element, k first and m5 last: for Z = 26, k is at 225 and l3 at 228.
    std::vector<double> edges;         // (Z - 1) * 9 + edge
    std::vector<std::vector<LineRecordRow>> lines;  // per element
};

// "0..89, 100..173": the code ranges that carry a name, for messages.
std::string namedCodeRanges() {
    return "0.." + std::to_string(img::kNames - 1) + ", " + std::to_string(img::kFirstExtCode) + ".." +
           std::to_string(img::kLastLineCode);
}

// The codes between the two ranges, 90 to 99, are refused.
bool codeHasName(int code) {
    return (code >= 0 && code < img::kNames) || (code >= img::kFirstExtCode && code <= img::kLastLineCode);
}

// Must run before readLines, which checks each record against these names. Codes and names are
// kept one to one: neither may occur twice.
void readNames(const std::string& dir, Tables& out) {
    const Table t = readTable(dir, "line_names.csv");
    std::set<std::string> seen;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const int code = static_cast<int>(parseInt(t, r, "code"));
        const std::string& name = t.field(r, "name");
        if (!codeHasName(code)) fail(t.file, t.lineNumbers[r], "code " + std::to_string(code) + " cannot carry a name (" + namedCodeRanges() + ")");
        if (out.names.count(code)) fail(t.file, t.lineNumbers[r], "code " + std::to_string(code) + " named twice");
        if (name.empty() || name.size() > 9) fail(t.file, t.lineNumbers[r], "name '" + name + "' must have 1 to 9 characters");
        if (!seen.insert(name).second) fail(t.file, t.lineNumbers[r], "name '" + name + "' given to two codes");
        out.names[code] = name;
    }
    // The codes are already known to be distinct and within the named ranges, so comparing the
    // count is enough to find a missing one. buildImage looks up every code with at(), which
    // throws on a gap.
    if (out.names.size() != img::kNames + img::kNamesExt)
        fail(t.file, 0, "expected " + std::to_string(img::kNames + img::kNamesExt) + " names (codes " + namedCodeRanges() +
                           "), found " + std::to_string(out.names.size()));
}

// Accepts one capital, or a capital and a small letter: "H" and "Fe" pass, "FE" and "fe" do not.
bool validSymbol(const std::string& s) {
    if (s.size() < 1 || s.size() > 2 || s[0] < 'A' || s[0] > 'Z') return false;
    return s.size() == 1 || (s[1] >= 'a' && s[1] <= 'z');
}

// Rows must run Z = 1, 2, ... count, each with the symbol of elements.csv.
void checkElementRows(const Table& t, int count, const Tables& out) {
    if (t.rows.size() != static_cast<std::size_t>(count))
        fail(t.file, 0, "expected " + std::to_string(count) + " elements, found " + std::to_string(t.rows.size()));
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        // With row r held to Z = r + 1, gaps and duplicates are impossible and the row index can
        // serve as Z - 1 everywhere else.
        if (parseInt(t, r, "z") != static_cast<long>(r + 1))
            fail(t.file, t.lineNumbers[r], "expected Z = " + std::to_string(r + 1));
        // No symbols are stored yet while elements.csv itself is being checked, so the comparison
        // is skipped for that table.
        if (!out.symbols.empty() && t.field(r, "symbol") != out.symbols[r])
            fail(t.file, t.lineNumbers[r], "symbol '" + t.field(r, "symbol") + "' does not match elements.csv ('" + out.symbols[r] + "')");
    }
}

void readElements(const std::string& dir, Tables& out) {
    const Table t = readTable(dir, "elements.csv");
    checkElementRows(t, img::kElements, out);
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const std::string& symbol = t.field(r, "symbol");
        if (!validSymbol(symbol)) fail(t.file, t.lineNumbers[r], "'" + symbol + "' is not an element symbol");
        out.symbols.push_back(symbol);
        // Weights exist only for the first kTabulatedElements rows. The rest must leave the field
        // empty, so that a value is not dropped without notice.
        const bool tabulated = r < static_cast<std::size_t>(img::kTabulatedElements);
        if (tabulated) {
            out.weights.push_back(parseDouble(t, r, "atomic_weight"));
            // parseDouble lets zero through, which a weight may not be.
            if (out.weights.back() <= 0.0) fail(t.file, t.lineNumbers[r], "atomic weight must be positive");
        } else if (!t.field(r, "atomic_weight").empty()) {
            fail(t.file, t.lineNumbers[r], "elements above Z = " + std::to_string(img::kTabulatedElements) + " carry no atomic weight");
        }
    }
}

// Rows of doubles per element. Edge rows must not increase from K to M5
// where they hold values (zeros are missing edges).
void readValueRows(const std::string& dir, const std::string& name, const std::vector<std::string>& cols,
                   bool nonIncreasing, std::vector<double>& out, const Tables& tables) {
    const Table t = readTable(dir, name);
    checkElementRows(t, img::kTabulatedElements, tables);
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        // Holds the last non-zero value of this element, starting afresh with each row.
        double last = 0.0;
        for (const std::string& c : cols) {
            const double v = parseDouble(t, r, c);
            // Zeros are passed over, not compared: in 7.1, 0, 0.7 the third value is checked
            // against 7.1. Equal neighbours are allowed.
            if (nonIncreasing && v != 0.0 && last != 0.0 && v > last)
                fail(t.file, t.lineNumbers[r], "edges must not increase from K to M5 (Z = " + std::to_string(r + 1) + ")");
            if (v != 0.0) last = v;
            // Zeros are stored too. Each element thus adds exactly cols.size() values, in the
            // order of cols, which the index formulas in Tables depend on.
            out.push_back(v);
        }
    }
}

// Needs the names and symbols already read. Beyond the single fields it checks what buildImage
// takes for granted: records in order of Z, each belonging to a known element and a known code.
void readLines(const std::string& dir, Tables& out) {
    const Table t = readTable(dir, "lines.csv");
    // Every element gets a list, even one without lines, so that the start and count tables have
    // an entry for each.
    out.lines.assign(img::kElements, {});
    int lastZ = 1;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const int line = t.lineNumbers[r];
        const long z = parseInt(t, r, "z");
        // Checked before z - 1 is used as an index into symbols and lines.
        if (z < 1 || z > img::kElements) fail(t.file, line, "Z = " + std::to_string(z) + " is outside 1.." + std::to_string(img::kElements));
        if (z < lastZ) fail(t.file, line, "records must be grouped by element in order of Z");
        lastZ = static_cast<int>(z);
        if (t.field(r, "symbol") != out.symbols[z - 1])
            fail(t.file, line, "symbol '" + t.field(r, "symbol") + "' is not that of Z = " + std::to_string(z));
        LineRecordRow rec{};
        rec.code = static_cast<std::int32_t>(parseInt(t, r, "code"));
        rec.name = t.field(r, "name");
        rec.energy = static_cast<std::int32_t>(parseInt(t, r, "energy_eV"));
        rec.intensity = static_cast<std::int32_t>(parseInt(t, r, "intensity"));
        rec.subLine = static_cast<std::int32_t>(parseInt(t, r, "subline"));
        const auto known = out.names.find(rec.code);
        if (known == out.names.end()) fail(t.file, line, "line code " + std::to_string(rec.code) + " names no line");
        if (known->second != rec.name)
            fail(t.file, line, "name '" + rec.name + "' does not match code " + std::to_string(rec.code) + " ('" + known->second + "')");
        if (rec.energy <= 0) fail(t.file, line, "energy must be positive");
        if (rec.intensity <= 0) fail(t.file, line, "intensity must be positive");
        // Only records of the same element are compared; the same code in different elements is
        // normal.
        for (const LineRecordRow& other : out.lines[z - 1]) {
            if (other.code == rec.code) fail(t.file, line, "code " + std::to_string(rec.code) + " occurs twice in element " + std::to_string(z));
            // The pair is put in order first, so the clash is found whichever of the two comes
            // first in the file. With extended codes starting at 100, family code 0 clashes with
            // 100.
            const int a = other.code < rec.code ? other.code : rec.code;
            const int b = other.code < rec.code ? rec.code : other.code;
            if (a >= 0 && a < img::kFamilyCodes && b == a + img::kFirstExtCode)
                fail(t.file, line, "element " + std::to_string(z) + " holds both family code " + std::to_string(a) + " and its first member " + std::to_string(b));
        }
        out.lines[z - 1].push_back(rec);
    }
}

// Bytes are only ever appended, so bytes.size() is the offset of the next field. expectAt relies
// on this.
struct ImageWriter {
    std::vector<unsigned char> bytes;
    void raw(const void* p, std::size_t n) { bytes.insert(bytes.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n); }
    // Writes the lowest byte first whatever the host's byte order: 258 becomes 02 01 00 00. The
    // copy to an unsigned value keeps the bit pattern of negative numbers and makes the shifts
    // well defined.
    void int32(std::int32_t v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    // The same order over eight bytes: 1.0 becomes six zero bytes, then F0 3F.
    void float64(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(u >> (8 * i)));
    }
    // Always appends exactly width bytes. Longer text is cut, and text that fills the field has no
    // closing zero.
    void text(const std::string& s, std::size_t width) {  // zero-filled field
        for (std::size_t i = 0; i < width; ++i) bytes.push_back(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
    }
    // Each section and field begins where the layout says it does.
    void expectAt(std::size_t offset, const char* what) const {
        // A mismatch means that this writer and image_format.h disagree, or that an earlier
        // section has the wrong length; it is no TableError, as no line of a table can be named.
        if (bytes.size() != offset)
            throw std::logic_error(std::string(what) + " written at " + std::to_string(bytes.size()) + ", the layout puts it at " +
                                   std::to_string(offset));
    }
};

// One catalogue record, each field at its offset in the record.
void writeRecord(ImageWriter& w, const LineRecordRow& rec) {
    // The layout gives record offsets from the start of a record, so they are added to where this
    // one begins.
    const std::size_t base = w.bytes.size();
    w.expectAt(base + img::kRecordEnergyOffset, "record energy");
    w.int32(rec.energy);
    w.expectAt(base + img::kRecordIntensityOffset, "record intensity");
    w.int32(rec.intensity);
    w.expectAt(base + img::kRecordShellLetterOffset, "record shell letter");
    // The two letters are taken from the name and not read from the table: "Ka1" gives "K" and
    // "a". A name of one character leaves the second field zero.
    w.text(rec.name.substr(0, 1), img::kRecordLetterWidth);
    w.expectAt(base + img::kRecordLineLetterOffset, "record line letter");
    w.text(rec.name.size() > 1 ? rec.name.substr(1, 1) : std::string(), img::kRecordLetterWidth);
    w.expectAt(base + img::kRecordFillerOffset, "record filler");
    for (std::size_t i = 0; i < img::kRecordFillerWidth; ++i) w.bytes.push_back(img::kFillerByte);
    w.expectAt(base + img::kRecordSubLineOffset, "record sub-line number");
    w.int32(rec.subLine);
    w.expectAt(base + img::kRecordNameOffset, "record name");
    w.text(rec.name, img::kRecordNameWidth);
    w.expectAt(base + img::kRecordLineCodeOffset, "record line code");
    w.int32(rec.code);
    w.expectAt(base + img::kRecordSize, "next record");
}

// Sections follow each other without padding, in the order the layout sets. The check before each
// section also proves the length of the one before it; the last check does so for the edges.
std::vector<unsigned char> buildImage(const Tables& t) {
    ImageWriter w;
    w.expectAt(img::kLineNamesOffset, "line names");
    for (int code = 0; code < img::kNames; ++code) w.text(t.names.at(code), img::kNameWidth);
    w.expectAt(img::kLineNamesExtOffset, "extended line names");
    for (int code = img::kFirstExtCode; code <= img::kLastLineCode; ++code) w.text(t.names.at(code), img::kNameWidth);
    w.expectAt(img::kAtomicWeightsOffset, "atomic weights");
    for (double v : t.weights) w.float64(v);
    w.expectAt(img::kSymbolsOffset, "element symbols");
    // A symbol of one letter is filled with a space, not a zero: "H" is stored as "H ".
    for (const std::string& s : t.symbols) w.text(s.size() == 1 ? s + " " : s, img::kSymbolWidth);
    w.expectAt(img::kLineStartOffset, "catalogue starts");
    // Running number of records before each element. Lists of 0, 2 and 3 records give starts 0, 0
    // and 2, so an element without lines shares its start with the next.
    std::int32_t start = 0;
    for (const auto& element : t.lines) {
        w.int32(start);
        start += static_cast<std::int32_t>(element.size());
    }
    w.expectAt(img::kLineCountOffset, "catalogue counts");
    for (const auto& element : t.lines) w.int32(static_cast<std::int32_t>(element.size()));
    w.expectAt(img::kLinesOffset, "line catalogue");
    for (const auto& element : t.lines)
        for (const LineRecordRow& rec : element) writeRecord(w, rec);
    // After the loop the running start is the total number of records, on which the offsets of the
    // remaining sections depend.
    const std::size_t n = static_cast<std::size_t>(start);
    w.expectAt(img::principalOffset(n), "principal lines");
    for (double v : t.principal) w.float64(v);
    w.expectAt(img::edgeOffset(n), "edges");
    for (double v : t.edges) w.float64(v);
    w.expectAt(img::imageSize(n), "end of the image");
    return w.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR OUT_FILE\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string outFile = argv[2];
    try {
        Tables t;
        // The order matters: names and symbols come first because the later tables are checked
        // against them.
        readNames(dir, t);
        readElements(dir, t);
        readValueRows(dir, "principal_lines.csv", {"ka_keV", "la_keV", "ma_keV"}, false, t.principal, t);
        readValueRows(dir, "edges.csv", {"k", "l1", "l2", "l3", "m1", "m2", "m3", "m4", "m5"}, true, t.edges, t);
        readLines(dir, t);
        // The image is complete in memory before the output file is opened, so a faulty table
        // cannot leave a half-written one.
        const std::vector<unsigned char> image = buildImage(t);
        std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // This also catches a file that could not be opened, since writing to such a stream sets
        // its failure state.
        if (!out) {
            std::fprintf(stderr, "%s: cannot write\n", outFile.c_str());
            return 1;
        }
        return 0;
    } catch (const TableError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // Removes an image left by an earlier run, so that later build steps cannot pick up an
        // outdated one. Where there is none, remove fails and that is ignored.
        std::remove(outFile.c_str());
        return 1;
    }
}
