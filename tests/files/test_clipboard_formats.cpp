// The clipboard's text formats without a display: file URIs and the two file-list texts (with
// hostile lines), the CF_HDROP block, and a clipboard that cannot open without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "files/ClipboardOps.h"
#include "support/ScopedEnv.h"
#include "x11clip/UriList.h"

namespace lumora {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(UriList, LocalPathTable) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"file:///home/a/b.png", "/home/a/b.png"},
        {"file://localhost/home/a.png", "/home/a.png"},
        {"FILE:///x", "/x"},
        {"file:///a%20b/caf%C3%A9.png", "/a b/caf\xC3\xA9.png"},
        {"file:///bad%FF", "/bad\xFF"},  // not UTF-8, still a Linux name
        {"file://host/a.png", std::nullopt},
        {"http://example.com/a.png", std::nullopt},
        {"file:relative.png", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a%", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a%00b", std::nullopt},
        {"file:///a b", std::nullopt},
        {"file:///a.png#frag", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [uri, expected] : cases)
        EXPECT_EQ(x11clip::LocalPath(uri), expected) << uri;
}

TEST(UriList, FormatsEscapeAndReadBack) {
    const std::vector<std::string> paths = {"/tmp/a b/caf\xC3\xA9.png", "/x/100%.jpg",
                                            "/q/'\"$(x)\n.png"};
    const std::string list = x11clip::FormatUriList(paths);
    EXPECT_EQ(list.substr(0, 34), "file:///tmp/a%20b/caf%C3%A9.png\r\nf");
    EXPECT_EQ(x11clip::ReadUriList(list), paths);
    EXPECT_EQ(x11clip::ReadGnomeCopiedFiles(x11clip::FormatGnomeCopiedFiles(paths)), paths);
}

TEST(UriList, ReadersSkipWhatIsNotALocalFile) {
    EXPECT_EQ(x11clip::ReadUriList("# comment\r\nhttp://a/b\r\nfile:///one\nfile:///two"),
              (std::vector<std::string>{"/one", "/two"}));
    EXPECT_TRUE(x11clip::ReadUriList("").empty());
    EXPECT_TRUE(x11clip::ReadUriList("\r\n\r\n").empty());
    EXPECT_EQ(x11clip::ReadGnomeCopiedFiles("cut\nfile:///a\n"), (std::vector<std::string>{"/a"}));
    // Without its first line the text is not GNOME's list.
    EXPECT_TRUE(x11clip::ReadGnomeCopiedFiles("file:///a\nfile:///b").empty());
}

TEST(FileListBlock, LayoutAndReadBack) {
    const Bytes empty = ClipboardOps::FileListBlock({});
    ASSERT_EQ(empty.size(), 22u);
    EXPECT_EQ(empty[0], 20);
    EXPECT_EQ(empty[16], 1);
    const auto none = ClipboardOps::ReadFileListBlock(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    const std::vector<std::string> paths = {"/a/b.png", "/caf\xC3\xA9/\xF0\x9F\x98\x80.jpg"};
    const Bytes block = ClipboardOps::FileListBlock(paths);
    EXPECT_EQ(block.size(), 20u + (8 + 1) * 2 + (12 + 1) * 2 + 2);
    EXPECT_EQ(ClipboardOps::ReadFileListBlock(block), paths);

    Bytes narrow = block;
    narrow[16] = 0;
    EXPECT_FALSE(ClipboardOps::ReadFileListBlock(narrow));
    Bytes pastEnd = block;
    pastEnd[0] = static_cast<uint8_t>(block.size());
    EXPECT_FALSE(ClipboardOps::ReadFileListBlock(pastEnd));
    EXPECT_FALSE(ClipboardOps::ReadFileListBlock(Bytes(20, 0)));
}

TEST(ClipboardOps, WithoutADisplayNothingOpens) {
    const test::ScopedEnv display("DISPLAY", nullptr);
    EXPECT_FALSE(ClipboardOps::Open(0));
    EXPECT_FALSE(ClipboardOps::Put(ClipboardOps::PngFormat(), Bytes{1, 2}));
    EXPECT_FALSE(ClipboardOps::GetPasted(0).Found);
    EXPECT_FALSE(ClipboardOps::SetText(0, "x"));
}

}  // namespace
}  // namespace lumora
