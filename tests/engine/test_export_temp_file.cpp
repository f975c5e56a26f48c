// The export's temporary file in a shared folder: exclusive owner-only creation under a random
// name, reading back through its own descriptor, and removal of only its own file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "export/ExportTempFile.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = ::lumora::test::TempPath("lumora-exptmp-XXXXXX");
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
    size_t Count() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(path), {}));
    }
};

void WriteThroughPath(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

}  // namespace

TEST(ExportTempFile, NameModeAndRemoval) {
    TempDir dir;
    std::string path;
    {
        ExportTempFile a(dir.path), b(dir.path);
        path = a.Path();
        EXPECT_NE(a.Path(), b.Path());
        const std::string name = fs::path(path).filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex("lumora-export-[0-9a-f]{32}\\.tmp"))) << name;
        struct stat st;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        EXPECT_EQ(2u, dir.Count());
    }
    EXPECT_EQ(0u, dir.Count());
}

TEST(ExportTempFile, ReadsWhatTheWriterPutThere) {
    TempDir dir;
    ExportTempFile t(dir.path);
    EXPECT_TRUE(t.ReadAll().empty());
    WriteThroughPath(t.Path(), "PNG bytes");  // a writer that opens the path and truncates
    std::vector<uint8_t> bytes = t.ReadAll();
    EXPECT_EQ("PNG bytes", std::string(bytes.begin(), bytes.end()));

    // A writer that writes beside the file and renames over it is followed to its new file, and
    // that file is the one removed at the end.
    WriteThroughPath(t.Path() + ".new", "renamed in");
    ASSERT_EQ(0, ::rename((t.Path() + ".new").c_str(), t.Path().c_str()));
    bytes = t.ReadAll();
    EXPECT_EQ("renamed in", std::string(bytes.begin(), bytes.end()));
}

TEST(ExportTempFile, RenamedInFileIsRemovedToo) {
    TempDir dir;
    {
        ExportTempFile t(dir.path);
        WriteThroughPath(t.Path() + ".new", "x");
        ASSERT_EQ(0, ::rename((t.Path() + ".new").c_str(), t.Path().c_str()));
        t.ReadAll();
    }
    EXPECT_EQ(0u, dir.Count());
}

TEST(ExportTempFile, LinkPlantedAtTheNameIsNeverFollowedNorRemovedThrough) {
    TempDir dir;
    const std::string victim = dir.path + "/victim";
    WriteThroughPath(victim, "secret");
    {
        ExportTempFile t(dir.path);
        // Someone swaps the name for a link to another file: the export reads nothing of it...
        ASSERT_EQ(0, ::unlink(t.Path().c_str()));
        ASSERT_EQ(0, ::symlink(victim.c_str(), t.Path().c_str()));
        EXPECT_THROW(t.ReadAll(), std::system_error);
        // ...and at the end leaves the link and its target alone.
    }
    std::ifstream f(victim);
    std::string text;
    f >> text;
    EXPECT_EQ("secret", text);
    EXPECT_EQ(2u, dir.Count());
}

TEST(ExportTempFile, MissingFolderIsAnError) {
    EXPECT_THROW(ExportTempFile("/nonexistent-folder-of-lumora"), std::system_error);
}
