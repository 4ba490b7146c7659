// The library's whole binary surface is one function: anything else that
// leaks out of the .so could clash with the host's own symbols or with
// another plug-in loaded into the same process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DynamicSymbol {
    std::string type;
    std::string name;
};

// The defined dynamic symbols as nm lists them ("address type name").
std::vector<DynamicSymbol> definedDynamicSymbols(const std::string& library, std::string& error)
{
    std::vector<DynamicSymbol> symbols;
    const std::string command = "nm -D --defined-only '" + library + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot run nm";
        return symbols;
    }
    std::string output;
    char chunk[512];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    if (pclose(pipe) != 0) {
        error = "nm failed: " + output;
        return symbols;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address;
        DynamicSymbol symbol;
        if (fields >> address >> symbol.type >> symbol.name)
            symbols.push_back(symbol);
        else if (!line.empty())
            error += "unexpected nm line: " + line + "\n";
    }
    return symbols;
}

} // namespace

TEST(Exports, OnlyTheFactoryFunctionIsExported)
{
    std::string error;
    const auto symbols = definedDynamicSymbols(OSTRA_PLUGIN_PATH, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(symbols.size(), 1u) << [&] {
        std::string names;
        for (const auto& s : symbols)
            names += s.type + " " + s.name + "\n";
        return names;
    }();
    EXPECT_EQ(symbols[0].name, "MP_GetFactory");
    EXPECT_EQ(symbols[0].type, "T"); // a function in the text section
}

TEST(Exports, PluginListLiesBesideTheLibrary)
{
    // The host finds the list by the library's own name.
    std::filesystem::path list(OSTRA_PLUGIN_PATH);
    list.replace_extension(".xml");
    EXPECT_TRUE(std::filesystem::is_regular_file(list)) << list;
}
