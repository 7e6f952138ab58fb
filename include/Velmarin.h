// Velmarin.h - public interface of velmarin: X-ray reference data for an EDS host.
//
// The host obtains the one object with CVelmarin::Instance() and releases it
// with CVelmarin::ReleaseInstance(). Energies in line records and in window and
// beam arguments are int eV; principal lines, edges, shell and crossover
// energies are double keV (the members that return keV say so in their names).
#ifndef VELMARIN_H
#define VELMARIN_H

#include <cstddef>
#include <cstdint>

#if defined(VELMARIN_STATIC)
#  define VELMARIN_API
#elif defined(_WIN32)
#  if defined(VELMARIN_BUILDING)
#    define VELMARIN_API __declspec(dllexport)
#  else
#    define VELMARIN_API __declspec(dllimport)
#  endif
#else
#  define VELMARIN_API __attribute__((visibility("default")))
#endif

// One characteristic line as the host sees it: output of getLines and
// getPeakIDLines, input of the catalogue edits. An all-zero record is "no line".
struct ELEMENT_LINE {
    char name[10];       // name of lineCode from the line-name tables, zero-terminated
    std::int32_t energy;     // eV
    std::int32_t lineCode;
    std::int32_t shell;      // 0 K, 1 L, 2 M, 3 N, 4 O
    std::int32_t intensity;  // relative intensity within the shell family
};

// One record of the line catalogue, the same in the image and in memory.
struct LINE_RECORD {
    std::int32_t energy;     // eV
    std::int32_t intensity;
    char shellLetter[5];     // first character of the name, as a string
    char lineLetter[5];      // second character of the name, as a string
    char filler[2];          // no meaning
    std::int32_t subLineNo;  // digit that ends a family name, else 0
    char name[16];
    std::int32_t lineCode;   // 0..89 or 100..173
};

// Result of analyzeFormula.
struct stoichData {
    std::int32_t z1;
    std::int32_t count1;
    std::int32_t z2;
    std::int32_t count2;
    double weight;
};

// One pulse-pair table: values[column][row], transposed against the file.
struct PULSE_PAIR_TBL {
    double values[10][10];
};

// One pulse-pair set: crossover points in keV and up to seven tables.
struct PULSE_PAIR_SET {
    std::int32_t numCrossOverPoints;
    std::int32_t numTables;
    double crossOverPtsKeV[10];
    std::int32_t thresholds[7];
    PULSE_PAIR_TBL tables[7];
};

// Type of pulse-processing board. The library tells 1, 2 and every other
// value apart; any 32-bit value may be passed.
enum EDSBoardType : std::int32_t {
    EDS_BOARD_SINGLE_SET = 1,  // one file section; the second set copies the first
    EDS_BOARD_DUAL_SET = 2     // three file sections; two independent sets
};

class VELMARIN_API CVelmarin {
public:
    // Lifecycle
    static CVelmarin* Instance();
    static void ReleaseInstance();
    CVelmarin(const CVelmarin& other);
    CVelmarin& operator=(const CVelmarin& other);
    virtual ~CVelmarin();

    // Element, line-name and shell lookups
    const char* getElementName(int z) const;
    double getAtomicWeight(int z) const;
    const char* getLineName(int lineCode) const;
    int getLineCode(const char* name) const;
    int getLineShell(int lineCode) const;
    double getPrincipleLinekeV(int z, int kind) const;
    void getEdgeEnergieskeV(int z, double* edges) const;
    double getShellEnergykeV(int z, int shell) const;

    // Line selection
    int getLines(int z, int low, int high, int beam, bool klmOnly, ELEMENT_LINE* lines) const;
    void getPeakIDLines(int z, int low, int high, int beam, ELEMENT_LINE* lines) const;
    double getLineEnergy(int z, const char* name);
    double getLineEnergy(int z, int lineCode);

    // Catalogue editing
    void modifyVelmarin(int z, ELEMENT_LINE& line);
    void addVelmarinLine(int z, ELEMENT_LINE& line);
    void removeVelmarinLine(int z, ELEMENT_LINE& line);

    // Element symbols, formulas, and the element behind a line energy
    int getZ(const char* symbol) const;
    bool analyzeFormula(char* formula, stoichData* result);
    int getZ(int energy, int family) const;

    // Pulse-pair tables
    void getPulsePairFilePath(char* buffer, unsigned int size);
    bool readPulsePairDataFile(const char* path);
    bool setHardwareType(EDSBoardType type);
    int getNumCrossOverPoints(int set);
    double* getArrCrossOverPtsKeV(int set);
    PULSE_PAIR_TBL* getBestPulsePairTbl(double value, int set);

private:
    CVelmarin();
    int check1or2(char* letters, int* z1, int* z2);
    double evalPoly(double x, const double* coefficients, int degree) const;
    void copyTablesFrom(const CVelmarin& other);  // every member but the line array

    char m_lineNames[90][10];
    char m_lineNamesExt[74][10];
    double m_atomicWeights[96];
    char m_elementSymbols[99][5];
    std::int32_t m_lineStart[99];
    std::int32_t m_lineCount[99];
    LINE_RECORD* m_pLines;
    double m_principalLines[96][3];
    double m_edgeEnergies[96][9];
    PULSE_PAIR_SET m_pulsePair[2];
    EDSBoardType m_hardwareType;

    // Records the line array can hold. Grows when insertions fill it; copies
    // and assignments keep the source's capacity policy (room for one more).
    std::int32_t m_lineCapacity;
    // Whether the last read of the pulse-pair file opened the file.
    bool m_lastReadOk;

    static CVelmarin* m_spInstance;

    friend struct CVelmarinAccess;  // white-box access for the library's own tests
};

// The records cross a binary interface: their layout is fixed.
static_assert(sizeof(ELEMENT_LINE) == 28, "ELEMENT_LINE layout");
static_assert(offsetof(ELEMENT_LINE, energy) == 12 && offsetof(ELEMENT_LINE, lineCode) == 16 &&
                  offsetof(ELEMENT_LINE, shell) == 20 && offsetof(ELEMENT_LINE, intensity) == 24,
              "ELEMENT_LINE field offsets");
static_assert(sizeof(LINE_RECORD) == 44, "LINE_RECORD layout");
static_assert(offsetof(LINE_RECORD, intensity) == 4 && offsetof(LINE_RECORD, shellLetter) == 8 &&
                  offsetof(LINE_RECORD, lineLetter) == 13 && offsetof(LINE_RECORD, filler) == 18 &&
                  offsetof(LINE_RECORD, subLineNo) == 20 && offsetof(LINE_RECORD, name) == 24 &&
                  offsetof(LINE_RECORD, lineCode) == 40,
              "LINE_RECORD field offsets");
static_assert(sizeof(stoichData) == 24 && offsetof(stoichData, count1) == 4 &&
                  offsetof(stoichData, z2) == 8 && offsetof(stoichData, count2) == 12 &&
                  offsetof(stoichData, weight) == 16,
              "stoichData layout");
static_assert(sizeof(PULSE_PAIR_TBL) == 800, "PULSE_PAIR_TBL layout");
static_assert(offsetof(PULSE_PAIR_SET, crossOverPtsKeV) == 8 && offsetof(PULSE_PAIR_SET, thresholds) == 88 &&
                  offsetof(PULSE_PAIR_SET, tables) == 120 && sizeof(PULSE_PAIR_SET) == 5720,
              "PULSE_PAIR_SET layout");
static_assert(sizeof(EDSBoardType) == 4, "EDSBoardType is 32 bits");

#endif  // VELMARIN_H
