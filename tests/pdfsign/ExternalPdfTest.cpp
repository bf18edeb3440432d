// Files written by other programs, with classic tables, cross-reference
// streams, object streams or linearized: each opens, and none makes the
// reader throw or crash. The files are made here
// from a small PostScript document by the tools the machine has.
#include "pdfsign/CPdfReader.h"

#include "PdfTestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

constexpr const char* kDocument = R"(%!PS
/Helvetica findfont 24 scalefont setfont
1 1 3 {
  /n exch def
  72 720 moveto (Page ) show n 10 string cvs show
  newpath 72 72 moveto 500 600 lineto stroke
  showpage
} for
)";

bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool RunQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct Producer {
    const char* name;
    const char* tool;
    // %in and %out stand for the input and output paths.
    const char* command;
    const char* input; // "ps", "pdf" (Ghostscript's result) or "png"
    std::size_t pages; // the kids of the page-tree root
};

std::string Expand(std::string command, const std::string& in, const std::string& out) {
    for (auto [key, value] :
         {std::pair{std::string("%in"), in}, std::pair{std::string("%out"), out}}) {
        std::size_t at;
        while ((at = command.find(key)) != std::string::npos)
            command.replace(at, key.size(), "'" + value + "'");
    }
    return command;
}

TEST(ExternalPdf, OtherProducersOpen) {
    TempHome home;
    const std::string ps = home.Tmp() + "/doc.ps";
    const std::string pdf = home.Tmp() + "/gs.pdf";
    const std::string png = home.Tmp() + "/page.png";
    WriteFileBytes(ps, kDocument);
    if (!HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript is not installed";
    ASSERT_TRUE(RunQuiet(Expand("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=png16m -r30 "
                                "-dLastPage=1 -sOutputFile=%out %in",
                                ps, png)));

    const Producer producers[] = {
        {"ghostscript-pdfwrite", "gs",
         "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile=%out %in", "ps", 3},
        {"ghostscript-pdfwrite-1.4", "gs",
         "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 "
         "-sOutputFile=%out %in",
         "ps", 3},
        {"qpdf-plain", "qpdf", "qpdf --object-streams=disable %in %out", "pdf", 3},
        {"qpdf-object-streams", "qpdf", "qpdf --object-streams=generate %in %out", "pdf", 3},
        {"qpdf-linearized-object-streams", "qpdf",
         "qpdf --linearize --object-streams=generate %in %out", "pdf", 3},
        {"qpdf-qdf", "qpdf", "qpdf --qdf %in %out", "pdf", 3},
        // A linearized file's sections each list a part of the objects; the
        // catalog is found through the chain.
        {"qpdf-linearized", "qpdf", "qpdf --linearize %in %out", "pdf", 3},
        {"pdftocairo", "pdftocairo", "pdftocairo -pdf %in %out", "pdf", 3},
        {"img2pdf", "img2pdf", "img2pdf -o %out %in", "png", 1},
        {"mutool-clean", "mutool", "mutool clean %in %out", "pdf", 3},
    };
    int tried = 0;
    for (const Producer& p : producers) {
        SCOPED_TRACE(p.name);
        if (!HaveTool(p.tool)) {
            std::cout << "[ SKIPPED  ] " << p.name << ": " << p.tool << " is not installed\n";
            continue;
        }
        std::string in = std::string(p.input) == "ps"    ? ps
                         : std::string(p.input) == "png" ? png
                                                         : pdf;
        std::string out = home.Tmp() + "/" + p.name + ".pdf";
        if (std::string(p.input) == "pdf" && !std::ifstream(pdf)) {
            ASSERT_TRUE(RunQuiet(Expand(producers[0].command, ps, pdf)));
        }
        ASSERT_TRUE(RunQuiet(Expand(p.command, in, out))) << Expand(p.command, in, out);
        ++tried;

        CPdfReader reader;
        BOOL opened = FALSE;
        try {
            opened = reader.Open(out.c_str(), FALSE);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "Open threw: " << e.what();
            continue;
        }
        ASSERT_TRUE(opened) << reader.GetError();
        EXPECT_EQ(reader.m_pages.size(), p.pages);
        ASSERT_FALSE(reader.m_pages.empty());
        PdfObject* first = reader.GetObject(*reader.m_pages[0]);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(reader.GetType(*first->value.Dictionary()), "PAGE");
    }
    EXPECT_GT(tried, 0);
}

} // namespace
