/*
 * Table-driven checks of the text formatting helpers: each row pairs an input with the exact text
 * expected. JSONString must give a quoted JSON literal, replacing bad UTF-8, while Quote keeps
 * such bytes visible as \x escapes. The float helpers must give the shortest digits that identify
 * the value.
 */
#include "infra/textfmt/textfmt.h"

#include <gtest/gtest.h>

namespace textfmt {
namespace {

TEST(TextFmt, JSONStringEscapes) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"plain", R"("plain")"},
        {"<nil> & >", R"("\u003cnil\u003e \u0026 \u003e")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\n\t\r", R"("line\n\t\r")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", R"("bad\ufffd")"},
        {"\xc3", R"("\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
    };
    for (const auto& r : rows) EXPECT_EQ(JSONString(r.in), r.out) << r.in;
}

TEST(TextFmt, FloatShortestForms) {
    struct Row {
        double in;
        std::string out;
    } rows[] = {
        {0, "0"},         {1, "1"},         {-2.5, "-2.5"},
        {0.1, "0.1"},     {41.8781, "41.8781"}, {-87.6298, "-87.6298"},
        {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1.5e300, "1.5e+300"},
        {0.000001, "0.000001"}, {1e-7, "1e-7"}, {1.25e-10, "1.25e-10"},
    };
    for (const auto& r : rows) EXPECT_EQ(FormatFloat(r.in), r.out) << r.in;
    EXPECT_EQ(FormatFloatPlain(1e21), "1000000000000000000000");
    // Widened to double, 0.1f would need 0.10000000149011612, so the digits must be chosen at
    // float precision.
    EXPECT_EQ(FormatFloat32(0.1f), "0.1");
}

TEST(TextFmt, Quote) {
    EXPECT_EQ(Quote("config.local"), "\"config.local\"");
    EXPECT_EQ(Quote("[/tmp/a b]"), "\"[/tmp/a b]\"");
    EXPECT_EQ(Quote("a\"b\\\n\x01"), "\"a\\\"b\\\\\\n\\x01\"");
    EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
    EXPECT_EQ(Quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

}  // namespace
}  // namespace textfmt
