// The trash's information files: what Parse accepts, what it refuses, and that Format's output
// reads back the same for any bytes in a path.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "trash/TrashInfo.h"

namespace lumora::trash {
namespace {

TEST(TrashInfo, ParseAccepts) {
    struct Case {
        const char* what;
        std::string text;
        std::string path;
        LocalDateTime date;
    };
    const LocalDateTime d{2026, 12, 13, 18, 20, 1};
    const Case cases[] = {
        {"plain", "[Trash Info]\nPath=/home/a/b.png\nDeletionDate=2026-12-13T18:20:01\n",
         "/home/a/b.png", d},
        {"escapes", "[Trash Info]\nPath=/a/caf%C3%a9%20x%25.png\nDeletionDate=2026-12-13T18:20:01",
         "/a/caf\xC3\xA9 x%.png", d},
        {"relative, CR LF, comments, other keys and groups",
         "# made by hand\r\n\r\n[Trash Info]\r\nPath[de]=x\r\nPath = pics/b.png\r\nSize=3\r\n"
         "DeletionDate=2026-12-13T18:20:01\r\n[Other]\r\nPath=/elsewhere\r\n",
         "pics/b.png", d},
        {"leap day", "[Trash Info]\nPath=/x\nDeletionDate=2024-02-29T23:59:60\n", "/x",
         LocalDateTime{2024, 2, 29, 23, 59, 60}},
        {"raw bytes", "[Trash Info]\nPath=/a/\xFF b\nDeletionDate=2026-12-13T18:20:01\n",
         "/a/\xFF b", d},
    };
    for (const Case& c : cases) {
        const std::optional<TrashInfo> info = TrashInfo::Parse(c.text);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->Path, c.path) << c.what;
        EXPECT_EQ(info->Deleted, c.date) << c.what;
    }
}

TEST(TrashInfo, ParseRefuses) {
    const std::string date = "DeletionDate=2026-12-13T18:20:01\n";
    const std::string head = "[Trash Info]\n";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"no group", "Path=/a\n" + date},
        {"key before the group", "Path=/a\n" + head + date},
        {"other group only", "[Desktop Entry]\nPath=/a\n" + date},
        {"no path", head + date},
        {"no date", head + "Path=/a\n"},
        {"empty path", head + "Path=\n" + date},
        {"two paths", head + "Path=/a\nPath=/b\n" + date},
        {"second record", head + "Path=/a\n" + date + head},
        {"cut escape", head + "Path=/a%2\n" + date},
        {"bad escape", head + "Path=/a%zz\n" + date},
        {"escaped NUL", head + "Path=/a%00b\n" + date},
        {"parent segment", head + "Path=../etc/passwd\n" + date},
        {"inner parent segment", head + "Path=pics/../../x\n" + date},
        {"absolute parent segment", head + "Path=/a/../b\n" + date},
        {"dot segment", head + "Path=./a\n" + date},
        {"empty segment", head + "Path=/a//b\n" + date},
        {"trailing slash", head + "Path=/a/\n" + date},
        {"February 30", head + "Path=/a\nDeletionDate=2026-02-30T10:00:00\n"},
        {"February 29, common year", head + "Path=/a\nDeletionDate=2025-02-29T10:00:00\n"},
        {"month 13", head + "Path=/a\nDeletionDate=2026-13-01T10:00:00\n"},
        {"hour 24", head + "Path=/a\nDeletionDate=2026-12-13T24:00:00\n"},
        {"year 0", head + "Path=/a\nDeletionDate=0000-12-13T10:00:00\n"},
        {"zone", head + "Path=/a\nDeletionDate=2026-12-13T10:00:00Z\n"},
        {"signs", head + "Path=/a\nDeletionDate=2026-+2-13T10:00:00\n"},
        {"line without =", head + "Path=/a\n" + date + "garbage\n"},
        {"unclosed group", "[Trash Info\nPath=/a\n" + date},
    };
    for (const auto& [what, text] : cases)
        EXPECT_FALSE(TrashInfo::Parse(text)) << what;
}

TEST(TrashInfo, FormatReadsBack) {
    const LocalDateTime d{1999, 1, 2, 3, 4, 5};
    for (const std::string& path : {std::string("/a b/c%d.png"), std::string("rel/\n=[x]#.png"),
                                    std::string("/\xD0\x96/\xF0\x9F\x98\x80\t~-_.")}) {
        const std::string text = TrashInfo::Format(path, d);
        EXPECT_EQ(text.find('\n'), std::string("[Trash Info]").size());
        const std::optional<TrashInfo> back = TrashInfo::Parse(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->Path, path);
        EXPECT_EQ(back->Deleted, d);
    }
    EXPECT_EQ(TrashInfo::Format("/a b", d),
              "[Trash Info]\nPath=/a%20b\nDeletionDate=1999-01-02T03:04:05\n");
}

}  // namespace
}  // namespace lumora::trash
