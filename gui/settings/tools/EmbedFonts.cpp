// Build step: writes a C++ source that holds font files as constant data, compressed in the
// form Dear ImGui's compressed-TTF loader reads.
//   pellora_embed_fonts <output.cpp> <Symbol>=<font file>...
// Each symbol becomes a GUI::EmbeddedFonts::Font of that name.

#include "gui/settings/tools/FontCompression.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Usage errors exit with 2 and I/O errors with 1. At least one font argument is required.
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s <output.cpp> <Symbol>=<font file>...\n", argv[0]);
        return 2;
    }
    std::ostringstream out;
    // The whole source is built in memory first, so an error while reading fonts returns before
    // the output file is touched.
    out << "// Generated at build time from the packages' font files.\n"
        << "#include \"gui/settings/EmbeddedFonts.h\"\n\nnamespace GUI::EmbeddedFonts\n{\n";
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        // An empty symbol is rejected here. The symbol is pasted into identifiers as it stands, so
        // it must be usable in a C++ name and must differ from the other symbols, or the generated
        // file will not compile.
        if (eq == std::string::npos || eq == 0)
        {
            std::fprintf(stderr, "expected <Symbol>=<font file>, got '%s'\n", arg.c_str());
            return 2;
        }
        const std::string symbol = arg.substr(0, eq);
        const std::string path = arg.substr(eq + 1);
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A file that fails to open leaves the stream failed but not at end of file, which is
        // reported here.
        if (!file.good() && !file.eof())
        {
            std::fprintf(stderr, "cannot read '%s'\n", path.c_str());
            return 1;
        }
        if (bytes.empty())
        {
            std::fprintf(stderr, "'%s' is missing or empty\n", path.c_str());
            return 1;
        }
        const std::vector<unsigned char> packed = GUI::FontCompression::compress(bytes.data(), bytes.size());
        out << "    // " << path << ": " << bytes.size() << " bytes, " << packed.size() << " compressed\n";
        out << "    namespace\n    {\n        alignas(4) const unsigned char k" << symbol << "Data[] = {";
        // Decimal byte values, each followed by a comma, 24 to a line.
        for (std::size_t b = 0; b < packed.size(); ++b)
        {
            if (b % 24 == 0)
                out << "\n            ";
            out << static_cast<unsigned>(packed[b]) << ',';
        }
        // The data array sits in an anonymous namespace, so only the Font, built from the array's
        // address and size, is visible to other files.
        out << "\n        };\n    }\n    const Font " << symbol << "{k" << symbol << "Data, sizeof(k" << symbol
            << "Data)};\n\n";
    }
    out << "}\n";

    const std::string text = out.str();
    // Rewritten only when changed, so an unchanged font does not recompile the library.
    {
        // A missing output file reads as an empty string. That never equals the generated text, so
        // the first run always writes.
        std::ifstream old(argv[1], std::ios::binary);
        const std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (previous == text)
            return 0;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    // A failed write or close leaves the stream in a failed state, which is checked here.
    if (!file)
    {
        std::fprintf(stderr, "cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
