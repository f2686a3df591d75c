// The runner's --port values on Windows: COM names are case-blind, and the device namespace's
// prefixes name the same port, so two values for one port are a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

TEST(OptionsWin, TwoNamesOfOneComPortAreOnePortGivenTwice) {
    const struct {
        std::string first;
        std::string second;
        bool same;
    } cases[] = {
        {"COM3", "com3", true},
        {"COM3", "Com3", true},
        {"COM3", R"(\\.\com3)", true},
        {R"(\\?\COM3)", "COM3", true},
        {R"(\\.\COM3)", R"(\\?\com3)", true},
        {"COM3", "COM4", false},
        {"COM1", "COM10", false},
        {"COM3", R"(\\.\COM33)", false},
    };
    for (const auto& c : cases) {
        const tolv::cli::Parsed parsed =
            tolv::cli::parseArgs({"--port", c.first, "--port", c.second});
        EXPECT_EQ(!parsed.options, c.same) << c.first << " " << c.second;
        if (c.same) {
            EXPECT_EQ(parsed.error, "--port is given twice for \"" + c.second + "\"")
                << c.first << " " << c.second;
        }
    }
}

}  // namespace
