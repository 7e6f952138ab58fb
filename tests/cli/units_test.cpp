// units_test.cpp - energy arguments with and without unit suffixes.
#include "units.h"

#include <gtest/gtest.h>

#include <cmath>

using velmarin_app::EnergyKind;
using velmarin_app::parseEnergyEv;
using velmarin_app::UsageError;

TEST(ParseEnergy, AcceptedForms) {
    struct Case {
        const char* text;
        EnergyKind kind;
        double ev;
    };
    const Case cases[] = {
        {"6.4keV", EnergyKind::LineEnergy, 6400},  // the analyst's unit
        {"6398eV", EnergyKind::LineEnergy, 6398},
        {"6.4", EnergyKind::LineEnergy, 6400},     // a bare number is keV
        {"6.4 KEV", EnergyKind::LineEnergy, 6400}, // blank and case do not matter
        {" 500ev ", EnergyKind::LineEnergy, 500},
        {"0", EnergyKind::LineEnergy, 0},
        {"20kV", EnergyKind::Beam, 20000},          // the microscope's unit
        {"20", EnergyKind::Beam, 20000},            // a bare beam number is kV
        {"15000V", EnergyKind::Beam, 15000},
        {"20keV", EnergyKind::Beam, 20000},
        {"2147483647eV", EnergyKind::LineEnergy, 2147483647},  // the largest int eV
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseEnergyEv(c.text, c.kind, "--x"), c.ev) << c.text;
}

TEST(ParseEnergy, RejectedForms) {
    struct Case {
        const char* text;
        EnergyKind kind;
        const char* messagePart;
    };
    const Case cases[] = {
        {"abc", EnergyKind::LineEnergy, "is not an energy"},
        {"", EnergyKind::LineEnergy, "is not an energy"},
        {"keV", EnergyKind::LineEnergy, "is not an energy"},
        {"nan", EnergyKind::LineEnergy, "is not an energy"},
        {"inf", EnergyKind::Beam, "is not an energy"},
        {"6.4kv", EnergyKind::LineEnergy, "unknown unit"},  // a voltage is no line energy
        {"6.4 MeV", EnergyKind::LineEnergy, "unknown unit"},
        {"6.4keVx", EnergyKind::LineEnergy, "unknown unit"},
        {"-1keV", EnergyKind::LineEnergy, "negative"},
        {"2147483648eV", EnergyKind::LineEnergy, "too large"},  // beyond the library's int eV
    };
    for (const Case& c : cases) {
        try {
            parseEnergyEv(c.text, c.kind, "--to");
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const UsageError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
            EXPECT_EQ(message.rfind("--to", 0), 0u) << "the message names the option: " << message;
        }
    }
}
