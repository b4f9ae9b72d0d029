/*
 * Runs one parameterized test over a table of file names and checks whether a preview is allowed
 * for each, covering letter case, double extensions, dots in folder names and names without an
 * extension.
 */
#include "platform/FilePreviewSupport.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct PreviewCase {
    const char* name;
    bool allowed;
    // GoogleTest finds this by argument-dependent lookup and uses it to show the parameter;
    // otherwise it would print the raw bytes of the struct, pointer included.
    friend void PrintTo(const PreviewCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }
};

class FilePreviewSupportTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(FilePreviewSupportTest, JudgesByTheLastExtensionOfTheLastComponent)
{
    EXPECT_EQ(FilePreviewSupport::allows(QString::fromUtf8(GetParam().name)), GetParam().allowed)
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, FilePreviewSupportTest,
    ::testing::Values(PreviewCase{"report.pdf", true}, PreviewCase{"REPORT.PDF", true},
                      PreviewCase{"notes.Md", true}, PreviewCase{"clip.mov", true},
                      PreviewCase{"song.flac", true}, PreviewCase{"/home/ana/Pictures/IMG_0001.HEIC", true},
                      PreviewCase{"archive.tar.gz", false}, PreviewCase{"Makefile", false},
                      PreviewCase{"report.pdf.exe", false}, PreviewCase{"movie.mkv", false},
                      PreviewCase{"/home/ana/folder.pdf/readme", false}, PreviewCase{"trailing.", false},
                      PreviewCase{"", false}));

} // namespace
} // namespace quorvel
