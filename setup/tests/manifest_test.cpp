// The manifests as Windows reads them: from the built programs' own
// resources, each program's execution level and its per-monitor DPI awareness.
#include "core/wide_text_win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The text of the program's manifest resource; empty when it has none.
std::string manifest_of(const std::string& program)
{
    HMODULE module = LoadLibraryExW(to_wide(program).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr)
        return "";
    std::string text;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)))
        text.assign(static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}

// The value of attribute in the first element named element, or "(none)".
std::string attribute(const std::string& xml, const std::string& element, const std::string& name)
{
    const std::size_t start = xml.find("<" + element);
    if (start == std::string::npos)
        return "(none)";
    const std::size_t end = xml.find('>', start);
    const std::size_t at = xml.find(" " + name + "=\"", start);
    if (at == std::string::npos || at > end)
        return "(none)";
    const std::size_t value = at + name.size() + 3;
    return xml.substr(value, xml.find('"', value) - value);
}

std::string element_text(const std::string& xml, const std::string& element)
{
    const std::size_t start = xml.find("<" + element);
    if (start == std::string::npos)
        return "(none)";
    const std::size_t value = xml.find('>', start) + 1;
    return xml.substr(value, xml.find('<', value) - value);
}

TEST(Manifest, ExecutionLevelAndDpiAwarenessOfEveryProgram)
{
    struct Program {
        const char* path;
        const char* level;
    };
    // Setup and the uninstaller write below Program Files and into the
    // machine's registry; the program never asks for more than its user has.
    const Program programs[] = {
        {CORVANTA_SETUP_PROGRAM, "requireAdministrator"},
        {CORVANTA_UNINSTALL_PROGRAM, "requireAdministrator"},
#ifdef CORVANTA_MAIN_PROGRAM
        {CORVANTA_MAIN_PROGRAM, "asInvoker"},
#endif
    };
    for (const Program& program : programs) {
        const std::string manifest = manifest_of(program.path);
        ASSERT_FALSE(manifest.empty()) << program.path << " has no manifest";
        EXPECT_EQ(attribute(manifest, "requestedExecutionLevel", "level"), program.level) << program.path;
        EXPECT_EQ(attribute(manifest, "requestedExecutionLevel", "uiAccess"), "false") << program.path;
        EXPECT_EQ(element_text(manifest, "dpiAwareness"), "PerMonitorV2, PerMonitor") << program.path;
        EXPECT_EQ(element_text(manifest, "dpiAware"), "true/pm") << program.path;
    }
}

}  // namespace
