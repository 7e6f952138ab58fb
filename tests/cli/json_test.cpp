// json_test.cpp - the JSON writer's escaping and its handling of non-finite numbers.
#include "json.h"

#include <gtest/gtest.h>

#include <cmath>

using velmarin_app::Json;

// Pins the JSON writer's exact output, first for single quoted strings and then for a whole
// document with nested and empty arrays.
TEST(Json, StringsAreEscaped) {
    struct Case {
        std::string text, quoted;
    };
    const Case cases[] = {
        {"Ka", "\"Ka\""},
        {"Lg4`", "\"Lg4`\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\path", "\"C:\\\\path\""},
        {"tab\there", "\"tab\\u0009here\""},
        {"\xb5", "\"\\u00b5\""},  // a lone 8-bit byte is not valid UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(velmarin_app::jsonQuoted(c.text), c.quoted);
}

TEST(Json, NumbersAndNesting) {
    Json doc = Json::object();
    doc.set("weight", 159.6922).set("none", std::nan("")).set("inf", HUGE_VAL).set("z", 26);
    doc.set("list", Json::array().push(true).push(Json())).set("empty", Json::array());
    // Comparing the whole text also fixes the order of the keys, the two-space indent and the
    // empty array on one line. A default Json and both non-finite numbers come out as null.
    EXPECT_EQ(doc.dump(),
              "{\n  \"weight\": 159.6922,\n  \"none\": null,\n  \"inf\": null,\n  \"z\": 26,\n"
              "  \"list\": [\n    true,\n    null\n  ],\n  \"empty\": []\n}");
}
