// delivered_tables_test.cpp - the committed CSV tables of data/ are the
// reference: every row of every table comes back through CVelmarin, the line
// records through the lookups and through line selection. Expectations are
// read from the tables, so a changed value in a table must show up here.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Velmarin.h"
#include "core/image_format.h"
#include "catalogue_model.h"
#include "core/internals.h"
#include "csv_table.h"

namespace {

namespace img = velmarin::image;
using velmarin::test::CatalogueModel;
using velmarin::test::CsvTable;

const CVelmarin& velmarin() { return *CVelmarin::Instance(); }

const char* const kEdgeColumns[img::kEdgesPerElement] = {"k", "l1", "l2", "l3", "m1", "m2", "m3", "m4", "m5"};
const char* const kPrincipalColumns[img::kPrincipalPerElement] = {"ka_keV", "la_keV", "ma_keV"};

// One row of lines.csv.
struct LineRow {
    int lineNumber;
    int z, code, energy, intensity, subLine;
    std::string name;
};

// lines.csv by element, in file order, which is catalogue order.
std::map<int, std::vector<LineRow>> linesByElement(const CsvTable& t) {
    std::map<int, std::vector<LineRow>> out;
    for (const auto& row : t.rows()) {
        const LineRow r{row.lineNumber,           t.integer(row, "z"),         t.integer(row, "code"),
                        t.integer(row, "energy_eV"), t.integer(row, "intensity"), t.integer(row, "subline"),
                        t.text(row, "name")};
        out[r.z].push_back(r);
    }
    return out;
}

// The catalogue model of lines.csv: the rules of selection applied to the
// table's records, not to the object's.
CatalogueModel modelOf(const CsvTable& t) {
    std::vector<CatalogueModel::Slice> slices(img::kElements);
    for (const auto& [z, rows] : linesByElement(t))
        for (const LineRow& r : rows)
            slices.at(static_cast<std::size_t>(z - 1))
                .push_back(CatalogueModel::record(r.name, r.code, r.energy, r.intensity, r.subLine));
    return CatalogueModel(std::move(slices));
}

int shellOf(const std::string& name) { return static_cast<signed char>(name[0]) - 'K'; }

// The symbol column of a per-element table agrees with the object's symbol;
// one-letter symbols keep a blank in the two-character field.
void expectSymbol(const CsvTable& t, const CsvTable::Row& row, int z) {
    const std::string symbol = t.text(row, "symbol");
    EXPECT_EQ(velmarin().getElementName(z), symbol.size() == 1 ? symbol + " " : symbol) << "symbol of Z = " << z;
}

// Runs check(row, z) on every row of a table of one row per element, Z = 1..
// elements, under the row's place in the file; first the symbol column.
template <class Check>
void forEachElementRow(const CsvTable& t, int elements, Check check) {
    ASSERT_EQ(t.rows().size(), static_cast<std::size_t>(elements));
    for (const auto& row : t.rows()) {
        const int z = t.integer(row, "z");
        SCOPED_TRACE(t.where(row.lineNumber));
        expectSymbol(t, row, z);
        check(row, z);
    }
}

TEST(DeliveredTables, ElementsCsvSymbolsAndWeights) {
    const CsvTable t("elements.csv");
    forEachElementRow(t, img::kElements, [&](const CsvTable::Row& row, int z) {
        EXPECT_EQ(velmarin().getZ(t.text(row, "symbol").c_str()), z);
        if (z <= img::kTabulatedElements)
            EXPECT_EQ(velmarin().getAtomicWeight(z), t.number(row, "atomic_weight"));
        else
            EXPECT_EQ(velmarin().getAtomicWeight(z), -1.0) << "no weight above Z = " << img::kTabulatedElements;
    });
}

TEST(DeliveredTables, PrincipalLinesCsv) {
    const CsvTable t("principal_lines.csv");
    forEachElementRow(t, img::kTabulatedElements, [&](const CsvTable::Row& row, int z) {
        for (int kind = 0; kind < img::kPrincipalPerElement; ++kind) {
            const double value = t.number(row, kPrincipalColumns[kind]);
            // A zero in the table is a missing line, answered as -1.
            EXPECT_EQ(velmarin().getPrincipleLinekeV(z, kind), value == 0.0 ? -1.0 : value) << kPrincipalColumns[kind];
        }
    });
}

TEST(DeliveredTables, EdgesCsvThroughEdgesAndShellEnergies) {
    const CsvTable t("edges.csv");
    forEachElementRow(t, img::kTabulatedElements, [&](const CsvTable::Row& row, int z) {
        const bool answered = z <= img::kSelectableElements;  // the last row is kept but never handed out
        double edges[img::kEdgesPerElement];
        std::memset(edges, 0xA5, sizeof edges);
        velmarin().getEdgeEnergieskeV(z, edges);
        for (int i = 0; i < img::kEdgesPerElement; ++i)
            EXPECT_EQ(edges[i], answered ? t.number(row, kEdgeColumns[i]) : 0.0) << kEdgeColumns[i];
        // K, L and M shells are excited at the K, L3 and M5 edges.
        const char* const shellEdges[] = {"k", "l3", "m5"};
        for (int shell = 0; shell < 3; ++shell)
            EXPECT_EQ(velmarin().getShellEnergykeV(z, shell), answered ? t.number(row, shellEdges[shell]) : 0.0)
                << "shell " << shell;
    });
}

TEST(DeliveredTables, LineNamesCsvThroughTheNameLookups) {
    const CsvTable t("line_names.csv");
    ASSERT_EQ(t.rows().size(), static_cast<std::size_t>(img::kNames + img::kNamesExt));
    std::map<int, std::string> names;
    for (const auto& row : t.rows()) {
        const int code = t.integer(row, "code");
        const std::string name = t.text(row, "name");
        SCOPED_TRACE(t.where(row.lineNumber));
        names[code] = name;
        EXPECT_EQ(velmarin().getLineName(code), name);
        EXPECT_EQ(velmarin().getLineShell(code), shellOf(name));
        const bool artefact = code >= img::kFirstArtefactCode && code <= img::kLastArtefactCode;
        EXPECT_EQ(velmarin().getLineCode(name.c_str()), artefact ? -1 : code) << "artefact names are never answered";
    }
    // The codes without an entry read the second table's first entries.
    for (int code = img::kNames; code < img::kFirstExtCode; ++code)
        EXPECT_EQ(velmarin().getLineName(code), names.at(code - img::kNames + img::kFirstExtCode)) << "code " << code;
}

// Every record of lines.csv is the object's record: the slices and each field.
TEST(DeliveredTables, LinesCsvIsTheCatalogue) {
    const CsvTable t("lines.csv");
    const auto byElement = linesByElement(t);
    const CVelmarin& v = velmarin();
    int total = 0;
    for (int z = 1; z <= img::kElements; ++z) {
        const auto found = byElement.find(z);
        const std::vector<LineRow> rows = found == byElement.end() ? std::vector<LineRow>{} : found->second;
        ASSERT_EQ(CVelmarinAccess::lineStart(v, z), total) << "Z = " << z;
        ASSERT_EQ(CVelmarinAccess::lineCount(v, z), static_cast<int>(rows.size())) << "Z = " << z;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const LineRow& r = rows[i];
            const LINE_RECORD& record = CVelmarinAccess::records(v)[total + static_cast<int>(i)];
            SCOPED_TRACE(t.where(r.lineNumber));
            EXPECT_EQ(record.energy, r.energy);
            EXPECT_EQ(record.intensity, r.intensity);
            EXPECT_EQ(record.lineCode, r.code);
            EXPECT_EQ(record.subLineNo, r.subLine);
            EXPECT_EQ(std::string(record.name), r.name);
            EXPECT_EQ(std::string(record.shellLetter), r.name.substr(0, 1));
            EXPECT_EQ(std::string(record.lineLetter), r.name.substr(1, 1));
            EXPECT_EQ(v.getLineName(r.code), r.name) << "the record's code names it";
        }
        total += static_cast<int>(rows.size());
    }
    EXPECT_EQ(CVelmarinAccess::recordsInUse(v), static_cast<int>(t.rows().size()));
}

// getLines over the widest window lists exactly the table's records whose
// shell the beam excites, in table order, each as the table gives it.
TEST(DeliveredTables, LinesCsvThroughGetLines) {
    const CsvTable t("lines.csv");
    const CatalogueModel model = modelOf(t);
    for (const int beam : {INT_MAX, 20000, 5000}) {
        for (const bool klmOnly : {false, true}) {
            for (int z = 1; z <= img::kElements; ++z) {
                ELEMENT_LINE want[img::kOutputRecords], got[img::kOutputRecords];
                const int wantCount = model.lines(velmarin(), z, 0, INT_MAX, beam, klmOnly, want);
                const int n = velmarin().getLines(z, 0, INT_MAX, beam, klmOnly, got);
                SCOPED_TRACE("Z = " + std::to_string(z) + ", beam " + std::to_string(beam) + (klmOnly ? ", K-L-M" : ""));
                ASSERT_EQ(n, wantCount);
                for (int i = 0; i < img::kOutputRecords; ++i)
                    EXPECT_EQ(std::memcmp(&got[i], &want[i], sizeof got[i]), 0)
                        << "line " << i << ": got '" << got[i].name << "' " << got[i].energy << " eV, intensity "
                        << got[i].intensity << "; the table: '" << want[i].name << "' " << want[i].energy
                        << " eV, intensity " << want[i].intensity;
            }
        }
    }
}

// A window of one record's energy holds that record; one that begins just
// above it or ends just below it leaves it out.
TEST(DeliveredTables, LinesCsvEachRecordAtItsOwnEnergy) {
    const CsvTable t("lines.csv");
    const CatalogueModel model = modelOf(t);
    for (const auto& [z, rows] : linesByElement(t)) {
        for (const LineRow& r : rows) {
            SCOPED_TRACE(t.where(r.lineNumber));
            const bool selectable = !model.accepted(velmarin(), z, r.energy, r.energy, INT_MAX, 5).empty();
            ELEMENT_LINE got[img::kOutputRecords];
            auto holds = [&](int n) {
                for (int i = 0; i < n; ++i)
                    if (got[i].lineCode == r.code) return got[i].energy == r.energy && got[i].intensity == r.intensity;
                return false;
            };
            EXPECT_EQ(holds(velmarin().getLines(z, r.energy, r.energy, INT_MAX, false, got)), selectable);
            EXPECT_FALSE(holds(velmarin().getLines(z, r.energy + 1, INT_MAX, INT_MAX, false, got)));
            EXPECT_FALSE(holds(velmarin().getLines(z, INT_MIN, r.energy - 1, INT_MAX, false, got)));
        }
    }
}

// getPeakIDLines puts each selected record into the slot of its code (first
// members 100..106 into their families' slots); N lines are asked for, O not.
TEST(DeliveredTables, LinesCsvThroughGetPeakIDLines) {
    const CsvTable t("lines.csv");
    const CatalogueModel model = modelOf(t);
    for (const int beam : {INT_MAX, 10000}) {
        for (int z = 1; z <= img::kElements; ++z) {
            ELEMENT_LINE want[img::kOutputRecords], got[img::kOutputRecords];
            model.peakIdLines(velmarin(), z, 0, INT_MAX, beam, want);
            std::memset(got, 0xA5, sizeof got);
            velmarin().getPeakIDLines(z, 0, INT_MAX, beam, got);
            for (int slot = 0; slot < img::kOutputRecords; ++slot)
                EXPECT_EQ(std::memcmp(&got[slot], &want[slot], sizeof got[slot]), 0)
                    << "Z = " << z << ", beam " << beam << ", slot " << slot << ": got '" << got[slot].name << "' "
                    << got[slot].energy << " eV, the table: '" << want[slot].name << "' " << want[slot].energy;
        }
    }
}

// getLineEnergy of each record's name and of its code.
TEST(DeliveredTables, LinesCsvThroughGetLineEnergy) {
    const CsvTable t("lines.csv");
    const CatalogueModel model = modelOf(t);
    CVelmarin& v = *CVelmarin::Instance();
    int found = 0;
    for (const auto& [z, rows] : linesByElement(t)) {
        for (const LineRow& r : rows) {
            SCOPED_TRACE(t.where(r.lineNumber));
            const double want = model.lineEnergy(v, z, r.name);
            EXPECT_EQ(v.getLineEnergy(z, r.name.c_str()), want) << r.name;
            EXPECT_EQ(v.getLineEnergy(z, r.code), want) << "code " << r.code;
            found += want != 0.0;
        }
    }
    EXPECT_GT(found, 0) << "no line energy found at all: the comparison above would prove nothing";
}

}  // namespace
