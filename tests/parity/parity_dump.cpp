// parity_dump.cpp - asks the library a fixed, broad grid of questions through
// its public interface and writes every answer as text, doubles with 17
// significant digits. Built for Linux and for Windows from this one source:
// the two outputs must be equal byte for byte.
//
// usage: velmarin_parity_dump FIXTURE_DIR OUTPUT_FILE
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "core/image_format.h"

namespace {

using velmarin::image::kElements;
using velmarin::image::kLastLineCode;
using velmarin::image::kOutputRecords;

// emit needs this stream non-null. main opens it before the first dump and closes it after the
// last, so no dump function may run outside that span.
std::FILE* g_out = nullptr;

// fputs stops at a zero byte, so text must hold none; quoted keeps library strings to printable
// ASCII. The line end stays a single '\n' because main opens the stream in binary mode.
void emit(const std::string& text) {
    std::fputs(text.c_str(), g_out);
    std::fputc('\n', g_out);
}

// Infinities and NaNs are spelled here, since C runtimes spell them differently.
std::string num(double v) {
    // signbit reads the sign of a NaN, where v < 0 would be false, so two NaNs that differ only in
    // sign give different text.
    if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The longest finite result has 24 characters, as in -1.7976931348623157e+308, and fits with
    // its terminator.
    char buffer[40];
    // Seventeen significant digits tell any two different finite doubles apart: 0.1 becomes
    // 0.10000000000000001, and a change in its last bit changes the text.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::string num(int v) { return std::to_string(v); }

// A string as C would write it, bytes outside printable ASCII escaped.
std::string quoted(const char* s) {
    // Null comes out without quotes, so it differs both from an empty string, which gives two
    // quotes, and from a string that spells (null).
    if (s == nullptr) return "(null)";
    std::string text = "\"";
    // Where plain char is signed, a byte such as 0xff would be widened to a negative int and print
    // as ffffffff. As unsigned char it gives \xff on every platform.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
        // The quote and the backslash are escaped as \x22 and \x5c, so a closing quote or an
        // escape in the output can't be confused with a character of the string.
        if (*p >= 0x20 && *p < 0x7f && *p != '"' && *p != '\\') {
            text.push_back(static_cast<char>(*p));
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", *p);
            text += escape;
        }
    }
    return text + "\"";
}

std::string record(const ELEMENT_LINE& l) {
    // One byte more than the field, all zero: a name that fills l.name without a terminator still
    // ends here. Bytes behind an earlier terminator are not shown.
    char name[sizeof l.name + 1] = {};
    std::memcpy(name, l.name, sizeof l.name);
    return quoted(name) + " " + num(l.energy) + " " + num(l.lineCode) + " " + num(l.shell) + " " + num(l.intensity);
}

// The records of an 86-record output array that are not all zero, by index.
// The array is filled with a pattern first, so that clearing shows too.
std::vector<ELEMENT_LINE> patternedOutput() {
    std::vector<ELEMENT_LINE> lines(kOutputRecords);
    // memset also sets any padding bytes, so emitRecords can compare whole records with memcmp
    // against a second array made by this same function.
    std::memset(lines.data(), 0xA5, sizeof(ELEMENT_LINE) * lines.size());
    return lines;
}
// Sorts each record into one of three cases: still the pattern (counted), all zero (left out) or
// anything else (printed with its index). lines must hold kOutputRecords entries, as the loop
// reads that many whatever count the library call returned.
void emitRecords(const std::string& head, const std::vector<ELEMENT_LINE>& lines) {
    static const ELEMENT_LINE zero = {};
    const std::vector<ELEMENT_LINE> pattern = patternedOutput();
    int untouched = 0;
    emit(head);
    for (int i = 0; i < kOutputRecords; ++i) {
        if (std::memcmp(&lines[i], &pattern[i], sizeof zero) == 0) {
            ++untouched;
        } else if (std::memcmp(&lines[i], &zero, sizeof zero) != 0) {
            emit("  [" + num(i) + "] " + record(lines[i]));
        }
    }
    // Left out when every record was written or cleared, so an output without this line means that
    // the call touched the whole array.
    if (untouched > 0) emit("  " + num(untouched) + " records not written");
}

// Lookups by atomic number, one block per Z, including the Z just outside
// every table.
void dumpElements(const CVelmarin& v) {
    for (int z = -1; z <= kElements + 1; ++z) {
        std::string text = "Z " + num(z) + " name " + quoted(v.getElementName(z)) + " weight " +
                           num(v.getAtomicWeight(z));
        text += " principal";
        // Kinds run from -1 to 3, and each gives one value at a fixed position, so a difference
        // can be traced to its kind by counting columns.
        for (int kind = -1; kind <= 3; ++kind) text += " " + num(v.getPrincipleLinekeV(z, kind));
        double edges[9];
        // The array is set again for every Z, so an entry left alone prints -7.25 and not the
        // previous element's edge. The value is exact in binary and therefore prints in just these
        // digits.
        for (double& e : edges) e = -7.25;  // shows which entries are written
        v.getEdgeEnergieskeV(z, edges);
        text += " edges";
        for (double e : edges) text += " " + num(e);
        text += " shells";
        for (int shell = -1; shell <= 5; ++shell) text += " " + num(v.getShellEnergykeV(z, shell));
        emit(text);
    }
}

// Every line name the tables give, followed by names that no table holds.
std::vector<std::string> lineNames(const CVelmarin& v) {
    // The order is part of the output format: dumpLineEnergies prints its values by position
    // without the names, and dumpLineCodes lists the names in the same order, which gives the key
    // to those columns. Codes without a name are skipped.
    std::vector<std::string> names;
    for (int code = -1; code <= kLastLineCode + 2; ++code)
        if (const char* name = v.getLineName(code)) names.emplace_back(name);
    const char* malformed[] = {"", "ka", "KA", "Ka ", " Ka", "Ka1x", "K", "L", "Kb", "Kb1\t", "Lb22", "Ma1",
                               "Esc", "ESC", "Sum", "123456789", "1234567890", "Ka\xff", "\x7f", "Lg1Lg1Lg1Lg1"};
    for (const char* name : malformed) names.emplace_back(name);
    return names;
}

void dumpLineCodes(const CVelmarin& v) {
    // Goes one code below zero and two above kLastLineCode. A code without a name prints (null)
    // through quoted, and its shell is still asked for.
    for (int code = -1; code <= kLastLineCode + 2; ++code) {
        const char* name = v.getLineName(code);
        emit("code " + num(code) + " name " + quoted(name) + " shell " + num(v.getLineShell(code)));
    }
    for (const std::string& name : lineNames(v)) emit("name " + quoted(name.c_str()) + " code " + num(v.getLineCode(name.c_str())));
}

void dumpLineEnergies(CVelmarin& v) {
    const std::vector<std::string> names = lineNames(v);
    for (int z = -1; z <= kElements + 1; ++z) {
        std::string byName = "energy by name Z " + num(z) + ":";
        for (const std::string& name : names) byName += " " + num(v.getLineEnergy(z, name.c_str()));
        // The cast selects the overload that takes a name, so the null pointer tests the lookup by
        // name and not the one by code.
        byName += " null " + num(v.getLineEnergy(z, static_cast<const char*>(nullptr)));
        emit(byName);
        std::string byCode = "energy by code Z " + num(z) + ":";
        for (int code = -1; code <= kLastLineCode + 2; ++code) byCode += " " + num(v.getLineEnergy(z, code));
        emit(byCode);
    }
}

// The bounds are passed on as they stand: low may be greater than high, as in the pair 7000, 6000.
struct Window {
    int low;
    int high;
};
// The second and third windows share the bound 5000, so a line at exactly that energy shows
// whether each end is included.
const Window kWindows[] = {{0, 100000}, {500, 5000}, {5000, 20000}, {-100, 0}, {7000, 6000}, {INT_MIN, INT_MAX}};
const int kBeams[] = {0, 5000, 10000, 20000, 30000, 100000, INT_MAX};

// Each Z goes through 6 windows and 7 beams, 42 combinations with three calls each: getLines with
// and without klmOnly, and getPeakIDLines.
void dumpSelections(const CVelmarin& v) {
    for (int z = -1; z <= kElements + 1; ++z) {
        for (const Window& w : kWindows) {
            for (int beam : kBeams) {
                const std::string args = "Z " + num(z) + " window " + num(w.low) + ".." + num(w.high) + " beam " + num(beam);
                for (bool klmOnly : {false, true}) {
                    // A fresh pattern for each call; with a reused array, records left from the
                    // call before would look like output of this one.
                    std::vector<ELEMENT_LINE> lines = patternedOutput();
                    const int n = v.getLines(z, w.low, w.high, beam, klmOnly, lines.data());
                    emitRecords("getLines " + args + (klmOnly ? " klm" : " all") + " -> " + num(n), lines);
                }
                std::vector<ELEMENT_LINE> slots = patternedOutput();
                v.getPeakIDLines(z, w.low, w.high, beam, slots.data());
                emitRecords("getPeakIDLines " + args, slots);
            }
        }
    }
}

// Upper and lower case variants tell apart symbols such as Co and CO. '@' and '[' are the ASCII
// neighbours of 'A' and 'Z', and 0xc6 is 'F' with the top bit set. The literal "\xc6" "e" is split
// because a hex escape would take the e as another digit.
const char* const kSymbols[] = {"", "H", "h", "H ", " H", "C", "c", "Co", "CO", "co", "cO", "Fe", "fe", "FE", "Es",
                                "es", "Bk", "Xx", "Fe2", "Fee", ("\xc6" "e"), "E", "J", "Q", "@A", "[a"};

// Formulas, from textbook ones to hostile ones: over-long text, huge counts,
// bytes above 127, characters that count as letters in formulas.
std::vector<std::string> formulas() {
    // 2147483647 is the largest 32-bit int and 2147483648 the first value past it. "\x80" "Fe" is
    // split because F would otherwise be read as part of the hex escape.
    std::vector<std::string> list = {
        "", "Fe2O3", "Al2O3", "AL2O3", "al2o3", "H2O", "SiO2", "CO2", "Co2", "co2", "Fe2", "O2", "Cu2", "CaCO3",
        "NaCl", "CO", "Co", "HCN", "FeX", "NaCl2O", "2", "Fe0O3", "Bk", "Es3", "Cf2Bk", " Fe2O3", "(Fe)", "[Fe]",
        "Fe.2", "Fe2O3 (s)", "Fe2O3\x80", "\x80" "Fe", "Fe\x7f", "~", "_Fe", "Fe99999999999", "99999999999",
        "Fe2147483647", "Fe2147483648O2147483648", "Fe007O003", "NaXx", "NaXx2", "SiO", "KCl", "FE", "CU", "No",
        "No2", "Uuu", "ZzZz", "\t", "Fe\tO",
    };
    // The six built strings are 45, 45, 41, 41, 40 and 202 characters long. They place blanks,
    // letters, digits or a second element at and beyond the fortieth character.
    list.push_back("Fe2O3" + std::string(40, ' '));
    list.push_back(std::string(45, 'A'));
    list.push_back("Fe" + std::string(39, '9'));
    list.push_back("Fe" + std::string(37, '1') + "O3");
    list.push_back(std::string(38, ' ') + "Fe");
    list.push_back(std::string(200, 'F') + "e2");
    return list;
}

void dumpFormulas(CVelmarin& v) {
    for (const char* symbol : kSymbols) emit("getZ " + quoted(symbol) + " -> " + num(v.getZ(symbol)));
    for (int z = 1; z <= kElements; ++z) {
        const char* symbol = v.getElementName(z);
        // The way back for each name the library gives: the Z printed here can be compared with
        // the Z whose block in dumpElements holds that name.
        if (symbol != nullptr) emit("getZ " + quoted(symbol) + " -> " + num(v.getZ(symbol)));
    }
    for (const std::string& formula : formulas()) {
        // analyzeFormula gets a writable, terminated copy. The original stays in formula, so the
        // comparison below can report a call that changed its input.
        std::vector<char> text(formula.begin(), formula.end());
        text.push_back('\0');
        stoichData result;
        // An int field that the call leaves alone prints as -1515870811, which is 0xA5A5A5A5, so
        // unwritten fields can be told from zeros.
        std::memset(&result, 0xA5, sizeof result);
        const bool ok = v.analyzeFormula(text.data(), &result);
        // The fields are printed for a refused formula too, so what a failed call leaves in the
        // result is compared as well.
        emit("formula " + quoted(formula.c_str()) + " -> " + (ok ? "true" : "false") + " " + num(result.z1) + " " +
             num(result.count1) + " " + num(result.z2) + " " + num(result.count2) + " " + num(result.weight) +
             (formula == text.data() ? "" : " (text changed)"));
    }
}

void dumpEstimates(const CVelmarin& v) {
    for (int family = -1; family <= 4; ++family) {
        std::string text = "getZ family " + num(family) + ":";
        // From -100 in steps of 37 this gives 3246 energies, the last one 119965.
        for (int energy = -100; energy <= 120000; energy += 37) text += " " + num(v.getZ(energy, family));
        // The step of 37 hits none of these energies, so the limits of int and the neighbours of
        // 0, 110 and 25000 are asked for separately.
        for (int energy : {INT_MIN, -1, 0, 1, 109, 110, 111, 25000, 25001, INT_MAX}) text += " " + num(v.getZ(energy, family));
        emit(text);
    }
}

// shell stays 0, as the record starts zeroed and there is no parameter for it. snprintf cuts a
// name that is too long and still terminates it.
ELEMENT_LINE lineOf(const char* name, int energy, int lineCode, int intensity) {
    ELEMENT_LINE l = {};
    std::snprintf(l.name, sizeof l.name, "%s", name);
    l.energy = energy;
    l.lineCode = lineCode;
    l.intensity = intensity;
    return l;
}

void emitCatalogue(const CVelmarin& v, int z) {
    std::vector<ELEMENT_LINE> lines = patternedOutput();
    // The widest window and beam with klmOnly off, so that the energy arguments hold back as
    // little as possible and an edited record can show.
    const int n = v.getLines(z, INT_MIN, INT_MAX, INT_MAX, false, lines.data());
    emitRecords("  catalogue Z " + num(z) + " -> " + num(n), lines);
}

// A scripted sequence of edits on a copy of the instance: ordinary ones,
// edits at both ends of the catalogue, and edits that must be refused.
void dumpEdits(const CVelmarin& instance) {
    // The edits go to this copy. The codes in the script are looked up on it before the first edit
    // runs.
    CVelmarin v(instance);
    struct Edit {
        char kind;  // m modify, a add, r remove
        int z;
        ELEMENT_LINE line;
    };
    // The order matters, as each step works on what the earlier ones left. Counting from 0, step 3
    // removes the code that step 2 adds, step 8 repeats the removal of step 7 before step 9 adds
    // the line again, and step 17 takes back step 5.
    const Edit script[] = {
        {'m', 26, lineOf("Ka1", 6404, v.getLineCode("Ka1"), 777)},
        {'m', 26, lineOf("", 1, 12345, 1)},
        {'a', 26, lineOf("Kb5", 7100, v.getLineCode("Kb5"), 3)},
        {'r', 26, lineOf("", 0, v.getLineCode("Kb5"), 0)},
        {'a', 1, lineOf("Ka", 1, v.getLineCode("Ka"), 100)},
        {'a', 99, lineOf("Ll", 5000, v.getLineCode("Ll"), 4)},
        {'a', 3, lineOf("Lb1", 60, v.getLineCode("Lb1"), 5)},
        {'r', 29, lineOf("", 0, v.getLineCode("Ka1"), 0)},
        {'r', 29, lineOf("", 0, v.getLineCode("Ka1"), 0)},
        {'a', 29, lineOf("Ka1", 8048, v.getLineCode("Ka1"), 150)},
        {'a', 0, lineOf("Ka", 1000, 0, 10)},
        {'a', 100, lineOf("Ka", 1000, 0, 10)},
        {'m', -1, lineOf("Ka", 1000, 0, 10)},
        {'r', 100, lineOf("Ka", 1000, 0, 10)},
        {'a', 26, lineOf("Zz9", 100, 200, 1)},
        {'a', 26, lineOf("Ka1Ka1Ka1", -5, -1, -1)},
        {'r', 3, lineOf("", 0, 0, 0)},
        {'r', 99, lineOf("", 0, v.getLineCode("Ll"), 0)},
    };
    int step = 0;
    for (Edit edit : script) {
        emit("edit " + num(step++) + " " + edit.kind + " Z " + num(edit.z) + " " + record(edit.line));
        if (edit.kind == 'm') v.modifyVelmarin(edit.z, edit.line);
        if (edit.kind == 'a') v.addVelmarinLine(edit.z, edit.line);
        if (edit.kind == 'r') v.removeVelmarinLine(edit.z, edit.line);
        // The neighbours are listed too, so an edit that shifts or damages the records of the Z
        // before or after it shows at once.
        for (int z : {edit.z - 1, edit.z, edit.z + 1}) emitCatalogue(v, z);
        // Looks up a line of the first and of the last element after every step, whichever Z was
        // edited.
        emit("  Z 99 Ll " + num(v.getLineEnergy(99, "Ll")) + " Z 1 Ka " + num(v.getLineEnergy(1, "Ka")));
    }
    emitCatalogue(instance, 26);  // the instance never saw the copy's edits
}

// The table index of a best-table pointer within its set, from the layout
// the header fixes; -1 for null.
int tableIndex(const double* points, const PULSE_PAIR_TBL* table) {
    // points must come from the same set as table. Stepping back by the offset of crossOverPtsKeV
    // gives the start of the set, and adding the offset of tables gives table 0; a pointer two
    // table sizes further on gives 2. -2 means a table without a points array.
    if (table == nullptr) return -1;
    if (points == nullptr) return -2;
    const char* tables = reinterpret_cast<const char*>(points) - offsetof(PULSE_PAIR_SET, crossOverPtsKeV) +
                         offsetof(PULSE_PAIR_SET, tables);
    // The size is cast to a signed type so that a table in front of the array gives a negative
    // index; dividing by an unsigned size could turn it into a huge number.
    return static_cast<int>((reinterpret_cast<const char*>(table) - tables) / static_cast<long>(sizeof(PULSE_PAIR_TBL)));
}

void emitSets(CVelmarin& v) {
    const double values[] = {-1.0, 0.0, 0.5, 49999.0, 50000.0, 60000.0, 1e9, NAN, INFINITY, -INFINITY};
    for (int set : {0, 1, 7}) {
        const double* points = v.getArrCrossOverPtsKeV(set);
        std::string text = "  set " + num(set) + " crossovers " + num(v.getNumCrossOverPoints(set)) + ":";
        if (points == nullptr) text += " (null)";
        // All ten entries are printed whatever the crossover count says, so values left behind the
        // counted ones are compared too.
        for (int j = 0; points != nullptr && j < 10; ++j) text += " " + num(points[j]);
        emit(text);
        for (double value : values) {
            const PULSE_PAIR_TBL* table = v.getBestPulsePairTbl(value, set);
            text = "    best " + num(value) + " -> table " + num(tableIndex(points, table));
            // The first index is the column and the second the row, so each table is written
            // column by column, 100 values in all.
            for (int c = 0; table != nullptr && c < 10; ++c)
                for (int r = 0; r < 10; ++r) text += " " + num(table->values[c][r]);
            emit(text);
        }
    }
}

void dumpPulsePairs(CVelmarin& v, const std::string& fixtureDir) {
    char path[260] = {};
    v.getPulsePairFilePath(path, sizeof path);
    // Without a separator in the path, tail stays at its start and the whole text is printed.
    const char* tail = path;  // the directory differs between platforms; the file name does not
    for (const char* p = path; *p != 0; ++p)
        if (*p == '/' || *p == '\\') tail = p + 1;
    emit("pulse-pair file beside the library: " + quoted(tail));
    emit("as created");
    emitSets(v);

    const char* files[] = {"single.csv", "three_sections.csv", "crlf_ctrlz.csv", "odd_values.csv", "missing.csv"};
    const int boards[] = {1, 2, 3, 0, -1};
    // v keeps its board type and both sets from one round to the next, so the output depends on
    // the order of files and boards. missing.csv comes last and shows what a read that finds no
    // file leaves behind.
    for (const char* file : files) {
        const std::string fixture = fixtureDir + "/" + file;
        for (int board : boards) {
            // The type is set before the read because it decides which sections of the fixture
            // fill which set.
            const bool changed = v.setHardwareType(static_cast<EDSBoardType>(board));
            const bool read = v.readPulsePairDataFile(fixture.c_str());
            emit(std::string("file ") + file + " board " + num(board) + " setHardwareType " + (changed ? "true" : "false") +
                 " read " + (read ? "true" : "false"));
            emitSets(v);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIXTURE_DIR OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    g_out = std::fopen(argv[2], "wb");  // binary: the same line ends on every platform
    if (g_out == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    // The reference is valid only until ReleaseInstance below. dumpEdits works on a copy, but
    // dumpPulsePairs changes the board type and the sets of this shared instance.
    CVelmarin& v = *CVelmarin::Instance();
    dumpElements(v);
    dumpLineCodes(v);
    dumpLineEnergies(v);
    dumpSelections(v);
    dumpFormulas(v);
    dumpEstimates(v);
    dumpEdits(v);
    dumpPulsePairs(v, argv[1]);
    CVelmarin::ReleaseInstance();
    // fclose writes out what is still buffered, so a failure here, such as a full disk, must end
    // in exit code 1 and not pass as a complete dump.
    return std::fclose(g_out) == 0 ? 0 : 1;
}
