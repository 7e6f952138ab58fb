// spectrum_test.cpp - the readers of EMSA/MSA and two-column text spectra:
// what they accept, and one error naming the line for each malformed file.
#include "velmarin/spectrum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace velmarin::analysis;

namespace {

std::string emsa(const std::string& header, const std::string& data) {
    return "#FORMAT      : EMSA/MAS Spectral Data File\n#VERSION     : 1.0\n#TITLE      : test\n" + header +
           "#SPECTRUM    :\n" + data + "#ENDOFDATA   :\n";
}

const std::string kHeader =
    "#NPOINTS : 4\n#NCOLUMNS : 1\n#XUNITS : eV\n#YUNITS : counts\n#DATATYPE : Y\n#XPERCHAN : 10.0\n#OFFSET : -20\n";

}  // namespace

// Each text goes through parseSpectrum in memory, and only counts and calibration are compared.
TEST(SpectrumReader, AcceptsTheFormsFilesComeIn) {
    struct Case {
        const char* why;
        std::string text;
        std::vector<double> counts;
        // In eV whatever unit the text uses: 0.01 keV a channel with an offset of 0.1 keV is
        // expected as 10 and 100.
        double offsetEv, evPerChannel;
    };
    // Where no unit is named, the step between energies has to tell it: 0.01 is read as keV and
    // gives 10 eV, while 5 stays 5 eV. XY data without #XPERCHAN take both numbers from the energy
    // column, so 100, 110, 120 give an offset of 100 and a width of 10.
    const Case cases[] = {
        {"Y data, one value a line, trailing commas", emsa(kHeader, "1,\n2,\n3,\n4,\n"), {1, 2, 3, 4}, -20, 10},
        {"CR LF line ends", "#FORMAT : EMSA\r\n#VERSION : 1.0\r\n#NPOINTS : 2\r\n#NCOLUMNS : 2\r\n#XPERCHAN : 5\r\n"
                             "#OFFSET : 0\r\n#SPECTRUM :\r\n7, 8\r\n#ENDOFDATA :\r\n",
         {7, 8}, 0, 5},
        {"keV units scale the calibration",
         emsa("#NPOINTS : 3\n#NCOLUMNS : 3\n#XUNITS : keV\n#XPERCHAN : 0.01\n#OFFSET : 0.1\n", "1 2 3\n"), {1, 2, 3},
         100, 10},
        {"non-integer and negative counts are kept", emsa(kHeader, "0.5\n-1.25\n2.5e1\n+4\n"), {0.5, -1.25, 25, 4}, -20, 10},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + emsa(kHeader, "1\n2\n3\n4\n"), {1, 2, 3, 4}, -20, 10},
        {"CR-only line ends", "#FORMAT : EMSA\r#VERSION : 1.0\r#NPOINTS : 2\r#NCOLUMNS : 1\r#XPERCHAN : 5\r"
                              "#OFFSET : 0\r#SPECTRUM :\r7\r8\r#ENDOFDATA :\r",
         {7, 8}, 0, 5},
        {"XY data, keV energies; keywords in any case",
         "#format : EMSA\n#version : 1.0\n#npoints : 3\n#ncolumns : 1\n#xunits : keV\n#datatype : XY\n"
         "#XPERCHAN : 0.01\n#OFFSET : 0.0\n#SPECTRUM :\n0.00, 5\n0.01, 6\n0.02, 7\n#ENDOFDATA :\n",
         {5, 6, 7}, 0, 10},
        {"XY data without XPERCHAN: calibration from the energies",
         "#FORMAT : EMSA\n#VERSION : 1.0\n#NPOINTS : 3\n#NCOLUMNS : 1\n#DATATYPE : XY\n#SPECTRUM :\n"
         "100 5\n110 6\n120 7\n",
         {5, 6, 7}, 100, 10},
        {"keyword with a unit suffix; #ENDOFDATA missing", "#FORMAT : EMSA\n#VERSION : 1.0\n#NPOINTS : 2\n"
                                                            "#NCOLUMNS : 1\n#XPERCHAN -eV : 20\n#OFFSET -eV: 0\n"
                                                            "#SPECTRUM :\n1\n2\n",
         {1, 2}, 0, 20},
        {"two-column text, keV by the channel width", "0.00 1\n0.01 2\n0.02 3\n", {1, 2, 3}, 0, 10},
        {"two-column text with a header naming eV", "energy (eV), counts\n100, 1\n110, 2\n", {1, 2}, 100, 10},
        {"two-column text, eV by the channel width; comments", "# exported\n100\t4\n105\t5\n", {4, 5}, 100, 5},
    };
    for (const Case& c : cases) {
        const Spectrum s = parseSpectrum(c.text, "t");
        // Exact comparison: counts are neither scaled nor rounded, and a negative one is not
        // raised to 0.
        EXPECT_EQ(s.counts, c.counts) << c.why;
        // The calibration gets a tolerance because the conversion from keV and the differences of
        // decimal energies can round.
        EXPECT_NEAR(s.offsetEv, c.offsetEv, 1e-9) << c.why;
        EXPECT_NEAR(s.evPerChannel, c.evPerChannel, 1e-9) << c.why;
    }
}

TEST(SpectrumReader, KeepsTheOptionalKeywords) {
    const Spectrum s = parseSpectrum(emsa(kHeader + "#BEAMKV : 15\n#LIVETIME : 60.5\n#REALTIME : 70\n#EDSDET : SDBEW\n"
                                                    "#ELEVANGLE : 35\n#TDEADLYR : 1e-6\n#TACTLYR : 0.045\n"
                                                    "#TALWIND : 0.003\n#CHOFFSET : 2\n#SIGNALTYPE : EDS\n",
                                           "1\n2\n3\n4\n"));
    EXPECT_EQ(s.format, "EMSA");
    EXPECT_EQ(s.title, "test");
    // Fatal on purpose: the lines below dereference these optionals, which is undefined behaviour
    // when one is empty.
    ASSERT_TRUE(s.beamEv && s.liveTimeS && s.realTimeS && s.elevationDeg && s.deadLayerCm && s.activeLayerCm &&
                s.windowCm && s.channelOffset);
    // #BEAMKV is in keV and the field in eV, hence 15 becomes 15000.
    EXPECT_DOUBLE_EQ(*s.beamEv, 15000.0);
    EXPECT_DOUBLE_EQ(*s.liveTimeS, 60.5);
    EXPECT_EQ(s.detectorType, "SDBEW");
    EXPECT_EQ(s.signalType, "EDS");
    // Channel 3 lies at -20 + 3 * 10 = 10 eV although the file says #CHOFFSET 2: the channel
    // offset is kept as a value but does not shift the energy axis.
    EXPECT_DOUBLE_EQ(s.energyEv(3), -20 + 30.0);
}

TEST(SpectrumReader, KeepsWhatQuantificationNeeds) {
    // Keywords as NIST's files write them, with unit suffixes and user (##) keywords.
    const Spectrum s = parseSpectrum(emsa(kHeader + "#PROBECUR    : 1.11355\n#TBEWIND  -cm: 0.000000\n#TAUWIND : 2e-6\n"
                                                    "#TALWIND : 0.003\n#XTILTSTGE -dg: 10\n#YTILTSTGE : -5\n"
                                                    "#AZIMANGLE : 90\n##SPECIMEN : Fe std\n"
                                                    "##D2STDCMP   : K412,(O:42.758),(Mg:11.6567),(Fe:7.742),3.5\n"
                                                    "##CONDCOATING: 10.000 nm of Pure Carbon,(C:100.0),1.9\n",
                                           "1\n2\n3\n4\n"));
    ASSERT_TRUE(s.probeCurrentNa && s.berylliumWindowCm && s.goldLayerCm && s.windowCm && s.xTiltDeg && s.yTiltDeg &&
                s.azimuthDeg);
    EXPECT_DOUBLE_EQ(*s.probeCurrentNa, 1.11355);
    // A window written as 0 is a value given, not a missing one, so the optional must be set and
    // hold 0. The keyword also carries a unit suffix, which must not keep it from being
    // recognised.
    EXPECT_DOUBLE_EQ(*s.berylliumWindowCm, 0.0);
    EXPECT_DOUBLE_EQ(*s.goldLayerCm, 2e-6);
    EXPECT_DOUBLE_EQ(*s.xTiltDeg, 10.0);
    EXPECT_DOUBLE_EQ(*s.yTiltDeg, -5.0);
    ASSERT_TRUE(s.composition && s.coating);
    EXPECT_EQ(s.composition->name, "K412");
    // The trailing 3.5 is the density and must not count as a fourth element. Fatal, since the
    // next lines index the third one.
    ASSERT_EQ(s.composition->elements.size(), 3u);
    EXPECT_EQ(s.composition->elements[2].symbol, "Fe");
    // Per cent become fractions without normalising: the three elements listed add up to only
    // 62.16 %, yet Fe stays 7.742 / 100 and is not raised to 0.1246. Elements keep the order in
    // which they are written.
    EXPECT_DOUBLE_EQ(s.composition->elements[2].massFraction, 0.07742);
    EXPECT_DOUBLE_EQ(s.composition->densityGPerCm3.value_or(0.0), 3.5);
    EXPECT_FALSE(s.composition->thicknessNm);
    // The thickness comes out of the name, "10.000 nm of Pure Carbon". K412's name holds no
    // length, so its thickness stays empty.
    EXPECT_DOUBLE_EQ(s.coating->thicknessNm.value_or(0.0), 10.0);
    ASSERT_EQ(s.coating->elements.size(), 1u);
    EXPECT_EQ(s.coating->elements[0].symbol, "C");
    EXPECT_DOUBLE_EQ(s.coating->elements[0].massFraction, 1.0);
}

// All forms go in through ##CONDCOATING, also those that describe a specimen, such as K412.
TEST(SpectrumReader, ReadsTheFormsOfAMaterial) {
    struct Case {
        const char* why;
        const char* value;
        // A part that cannot be read drops the whole composition, not just itself:
        // "X,(Fe:100),dense" yields no elements although its bracket is well formed.
        std::size_t elements;       // 0: not read as a composition
        // Lengths are expected in nm, so a coat of 200 A is 20.
        std::optional<double> density, thicknessNm;
    };
    const Case cases[] = {
        {"pure element with density", "Fe,(Fe:100.0),7.87", 1, 7.87, std::nullopt},
        {"no density", "K412,(O:42.758),(Mg:11.6567),(Al:4.9062),(Si:21.1982),(Ca:10.899),(Fe:7.742)", 6,
         std::nullopt, std::nullopt},
        {"blanks between the parts", "MgO, (O : 39.7), (Mg : 60.3), 3.58", 2, 3.58, std::nullopt},
        {"a coat in angstrom", "200 A carbon,(C:100)", 1, std::nullopt, 20.0},
        {"a coat with no composition", "20 nm gold", 0, std::nullopt, 20.0},
        {"a name alone", "glass", 0, std::nullopt, std::nullopt},
        {"not an element symbol", "X,(fe:100)", 0, std::nullopt, std::nullopt},
        {"a fraction that is no number", "X,(Fe:lots)", 0, std::nullopt, std::nullopt},
        {"an unclosed bracket", "X,(Fe:100", 0, std::nullopt, std::nullopt},
        {"a trailing word that is no density", "X,(Fe:100),dense", 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const Spectrum s = parseSpectrum(emsa(kHeader + "##CONDCOATING : " + c.value + "\n", "1\n2\n3\n4\n"));
        // A value that is no composition is not an error: the file still parses and the coating is
        // set, holding at least its text.
        ASSERT_TRUE(s.coating) << c.why;
        // The text is kept as written, blanks between the parts included; only the blank after the
        // keyword's colon is gone.
        EXPECT_EQ(s.coating->text, c.value) << c.why;
        EXPECT_EQ(s.coating->elements.size(), c.elements) << c.why;
        // Optionals are compared as a whole, so an expected nullopt also checks that no density
        // was made up.
        EXPECT_EQ(s.coating->densityGPerCm3, c.density) << c.why;
        EXPECT_EQ(s.coating->thicknessNm, c.thicknessNm) << c.why;
    }
}

TEST(SpectrumReader, MalformedFilesGiveOneErrorNamingTheLine) {
    struct Case {
        const char* why;
        std::string text;
        // Counted from 1 over the whole file, header included.
        std::size_t line;  // 0: not on one line
        const char* says;
    };
    const Case cases[] = {
        {"no #SPECTRUM", "#FORMAT : EMSA\n#VERSION : 1.0\n#NPOINTS : 2\n", 0, "no #SPECTRUM"},
        {"fewer values than #NPOINTS", emsa(kHeader, "1\n2\n3\n"), 15, "fewer values than #NPOINTS: 3 channels of 4"},
        {"more values than #NPOINTS", emsa(kHeader, "1\n2\n3\n4\n5\n"), 16, "more values than #NPOINTS"},
        {"more values on a line than #NCOLUMNS", emsa(kHeader, "1 2\n3\n4\n"), 12, "2 values on a line of #NCOLUMNS 1"},
        {"a keyword given twice", emsa(kHeader + "#XPERCHAN : 20\n", "1\n"), 11, "#XPERCHAN is given twice (first on line 9)"},
        {"hexadecimal counts", emsa(kHeader, "1\n0x10\n3\n4\n"), 13, "\"0x10\" is not a decimal number"},
        {"a count beyond the ceiling", emsa(kHeader, "1\n1e50\n3\n4\n"), 13, "beyond the 1e+12 per channel accepted"},
        {"UTF-16", std::string("\xFF\xFE#\0F\0", 6), 0, "UTF-16"},
        {"a non-number", emsa(kHeader, "1\n2\n1.5e\n4\n"), 14, "\"1.5e\" is not a number"},
        {"zero channel width", emsa("#NPOINTS : 1\n#NCOLUMNS : 1\n#XPERCHAN : 0\n#OFFSET : 0\n", "1\n"), 6,
         "#XPERCHAN must be above 0"},
        {"negative channel width", emsa("#NPOINTS : 1\n#NCOLUMNS : 1\n#XPERCHAN : -10\n#OFFSET : 0\n", "1\n"), 6,
         "#XPERCHAN must be above 0"},
        {"no energy calibration", emsa("#NPOINTS : 1\n#NCOLUMNS : 1\n#OFFSET : 0\n", "1\n"), 0,
         "no energy calibration: #XPERCHAN is missing"},
        {"no offset", emsa("#NPOINTS : 1\n#NCOLUMNS : 1\n#XPERCHAN : 10\n", "1\n"), 0,
         "no energy calibration: #OFFSET is missing"},
        {"#NPOINTS not a whole number", emsa("#NPOINTS : 2.5\n#NCOLUMNS : 1\n#XPERCHAN : 1\n#OFFSET : 0\n", "1\n"), 4,
         "#NPOINTS must be a whole number"},
        {"an energy unit that is none",
         emsa("#NPOINTS : 1\n#NCOLUMNS : 1\n#XUNITS : channel\n#XPERCHAN : 1\n#OFFSET : 0\n", "1\n"), 0,
         "not an energy unit"},
        {"a beam energy that is no number", emsa(kHeader + "#BEAMKV : high\n", "1\n2\n3\n4\n"), 11, "#BEAMKV"},
        {"keV taken for eV: a width of 10 keV",
         emsa("#NPOINTS : 1\n#NCOLUMNS : 1\n#XUNITS : keV\n#XPERCHAN : 10\n#OFFSET : 0\n", "1\n"), 7,
         "above the 200 eV accepted; #XUNITS says keV: are the values in eV?"},
        {"a beam in V", emsa(kHeader + "#BEAMKV : 20000\n", "1\n2\n3\n4\n"), 11, "was it given in V?"},
        {"an infinite beam", emsa(kHeader + "#BEAMKV : 1e306\n", "1\n2\n3\n4\n"), 11, "#BEAMKV: the beam energy inf"},
        {"text: energies from -1e308 to 1e308", "-1e308 1\n1e308 2\n", 1, "energies: the channel width inf eV"},
        {"a negative probe current", emsa(kHeader + "#PROBECUR : -1\n", "1\n2\n3\n4\n"), 11,
         "#PROBECUR must not be negative"},
        {"a negative layer", emsa(kHeader + "#TDEADLYR : -0.1\n", "1\n2\n3\n4\n"), 11, "#TDEADLYR must not be negative"},
        {"text: a line of three values", "0.00 1\n0.01 2 3\n", 2, "expected two values"},
        {"text: energies that do not step evenly", "0.00 1\n0.01 2\n0.05 3\n", 2, "not evenly spaced"},
        {"text: one energy gives no calibration", "0.00 1\n", 1, "no energy calibration"},
        {"text: energies that fall", "0.02 1\n0.01 2\n0.00 3\n", 2, "do not increase"},
        {"text: nothing but a header", "energy counts\n", 0, "no data"},
    };
    for (const Case& c : cases) {
        try {
            parseSpectrum(c.text, "bad.msa");
            // Reached only if parsing did not throw. It records a failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.why << ": no error";
        } catch (const SpectrumError& e) {
            // Malformed is for content; the kinds for a missing or unreadable file are tested
            // below.
            EXPECT_EQ(e.kind(), SpectrumErrorKind::Malformed) << c.why;
            EXPECT_EQ(e.line(), c.line) << c.why << ": " << e.what();
            const std::string what = e.what();
            EXPECT_NE(what.find(c.says), std::string::npos) << c.why << ": " << what;
            // rfind from position 0 matches only at the very start: the message must open with the
            // name handed to parseSpectrum, which is a label here and not a file on disk.
            EXPECT_EQ(what.rfind("bad.msa: ", 0), 0u) << what;
            // Errors that belong to no single line, such as a missing #SPECTRUM, carry 0 and need
            // not name one.
            if (c.line > 0) {
                EXPECT_NE(what.find("line " + std::to_string(c.line) + ": "), std::string::npos) << what;
            }
        }
    }
}

TEST(SpectrumReader, MissingFileIsToldFromAFileThatCannotBeRead) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velmarin_spectrum_test";
    // The directory has to exist for both failures: in the first only the file is missing, and in
    // the second the directory itself is the path given. One left by an earlier run is no error.
    std::filesystem::create_directories(dir);
    try {
        readSpectrumFile((dir / "absent.msa").string());
        ADD_FAILURE() << "no error";
    } catch (const SpectrumError& e) {
        EXPECT_EQ(e.kind(), SpectrumErrorKind::FileNotFound);
    }
    try {
        // A path that exists but is not a file must not be reported as not found.
        readSpectrumFile(dir.string());
        ADD_FAILURE() << "no error";
    } catch (const SpectrumError& e) {
        EXPECT_EQ(e.kind(), SpectrumErrorKind::Unreadable);
    }
    const std::filesystem::path file = dir / "ok.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(file) << "0.00 1\n0.01 2\n";
    // The parentheses around the vector keep the preprocessor from splitting the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(readSpectrumFile(file.string()).counts, (std::vector<double>{1, 2}));
    std::filesystem::remove_all(dir);
}
