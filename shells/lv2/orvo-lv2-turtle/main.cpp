// Writes the bundle's Turtle files next to the plug-in's shared object at build time:
//   orvo-lv2-turtle BUNDLE_DIR BINARY_NAME URI NAME MAKER VERSION
#include "shells/lv2/Lv2Turtle.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

namespace
{
bool writeFile (const std::string& path, const std::string& text)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so an error that shows only then, such as a full disk, is still
    // caught by fail().
    file.close();
    return !file.fail();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 7)
    {
        std::fprintf (stderr, "usage: %s BUNDLE_DIR BINARY_NAME URI NAME MAKER VERSION\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    try
    {
        // Identity takes the URI before the binary name, the reverse of the command line, hence
        // argv[3] ahead of argv[2].
        const Lv2Turtle turtle ({argv[3], argv[2], argv[4], argv[5], argv[6]});
        // All four texts are built before the first file is opened, so an exception from Lv2Turtle
        // leaves the bundle untouched; a failed write keeps the files written before it.
        const std::pair<const char*, std::string> files[] = {
            {"manifest.ttl", turtle.manifest()},
            {Lv2Turtle::pluginFile, turtle.plugin()},
            {Lv2Turtle::presetsFile, turtle.presets()},
            {Lv2Turtle::uiFile, turtle.ui()},
        };
        for (const auto& [name, text] : files)
            if (!writeFile (dir + "/" + name, text))
            {
                std::fprintf (stderr, "%s: cannot write %s/%s\n", argv[0], dir.c_str(), name);
                return 1;
            }
    }
    catch (const std::exception& failure)
    {
        std::fprintf (stderr, "%s: %s\n", argv[0], failure.what());
        return 1;
    }
    return 0;
}
