// Scrubbing of report texts: one table of texts and what must remain of them, under made-up
// names so the results do not depend on the machine the tests run on.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "reports/ErrorReports.h"
#include "reports/Scrub.h"
#include "reports/ScrubPaths.h"
#include "text/Regex.h"

namespace lumora {
namespace {

const ScrubNames& Names() {
    static const ScrubNames names{"anna", {"box.example.org", "box"}, "corp"};
    return names;
}

struct ScrubCase {
    const char* what;
    std::string text;
    std::string expected;
};

TEST(Scrub, Table) {
    const ScrubCase cases[] = {
        {"empty text", "", ""},
        {"nothing personal", "The file ended early.", "The file ended early."},
        {"opening message: quoted path, names, path at the end",
         "Could not open 'C:\\Users\\anna\\Pictures\\private holiday.jpg' for anna on BOX: "
         "C:\\Users\\anna\\Pictures\\private holiday.jpg",
         "Could not open '<path>' for <user> on <computer>: <path>"},
        {"Windows source frame keeps its part below src",
         "   at Lumora.Foo.Bar() in C:\\WORK\\lumora\\src\\Lumora\\App\\Foo.cpp:line 12",
         "   at Lumora.Foo.Bar() in src\\Lumora\\App\\Foo.cpp:line 12"},
        {"POSIX source frame keeps its part below src",
         "   at lumora::Program::Main() in /home/anna/lumora/src/Lumora/app/Program.cpp:line 7\n"
         "   at main in /home/anna/lumora/src/Lumora/app/Main.cpp:line 9",
         "   at lumora::Program::Main() in src/Lumora/app/Program.cpp:line 7\n"
         "   at main in src/Lumora/app/Main.cpp:line 9"},
        {"src may end a longer folder name", " in /w/mysrc/a/b.h:line 1", " in src/a/b.h:line 1"},
        {"a frame outside the sources loses its path", " in /usr/include/c++/12/x.h:line 3",
         " in <path>:line 3"},
        {"network path alone", "\\\\server\\share\\file.dds", "<path>"},
        {"drive path ending in a file keeps the colon and word after it",
         "C:\\a\\b c\\d.txt: denied", "<path>: denied"},
        {"drive path without a file, to white space", "see C:\\Temp\\cache now", "see <path> now"},
        {"quoted POSIX paths", "open '/home/anna/My Pictures/a b.png' or '~/x y/z' now",
         "open '<path>' or '<path>' now"},
        {"POSIX path ending in a file, blanks included", "[/home/a/b c.png]", "[<path>]"},
        {"home-relative path ending in a file", "wrote ~/Pictures/x.png: done",
         "wrote <path>: done"},
        {"other POSIX path, to white space", "folder /var/lib/lumora is full",
         "folder <path> is full"},
        {"URLs, fractions and relative paths stay",
         "see https://example.org/a/b.png, 3/4 done, ./x.png and a/b.png",
         "see https://example.org/a/b.png, 3/4 done, ./x.png and a/b.png"},
        {"a lone slash is no path", "either / or", "either / or"},
        {"file URL, its path percent-encoded",
         "Could not open file:///home/anna/Pictures/private%20holiday.png",
         "Could not open file://<path>"},
        {"file URL with localhost, a colon and word after it",
         "FILE://localhost/home/anna/a%2Eb.png: denied", "FILE://<path>: denied"},
        {"file URL naming another host", "see file://nas/share/Anna%27s/", "see file://<path>"},
        {"file URL in quotes, a folder with a blank", "'file:///home/anna/My%20Pictures/'",
         "'file://<path>'"},
        {"an encoded line break stays encoded", "file:///home/anna/a%0Ab.png", "file://<path>"},
        {"a form value, its path percent-encoded", "url=%2Froot%2Fsecret.png", "url=<path>"},
        {"a query string's path, the user's name inside it",
         "https://example.org/open?path=%2Fhome%2Fanna%2Fsecret.png",
         "https://example.org/open?path=<path>"},
        {"lower-case escapes after another value", "see http://h/x?n=2&p=%2fhome%2fanna%2fa.png",
         "see http://h/x?n=2&p=<path>"},
        {"an escaped Windows path", "file=C%3A%5CUsers%5Canna%5Cx.png", "file=<path>"},
        {"a nested URL whose escapes are escaped again",
         "next=https%3A%2F%2Fexample.org%2Fopen%3Fpath%3D%252Fhome%252Fanna%252Fa.png",
         "next=https://example.org/open?path=<path>"},
        {"an escaped separator before the user's name", "who=x%2Fanna", "who=x/<user>"},
        {"escapes are decoded, an escaped blank stays escaped", "q=50%25%20off&x=%41 and 100%",
         "q=50%%20off&x=A and 100%"},
        {"a name spelled in escapes", "who=%41nna", "who=<user>"},
        // Escapes written twice or more: every form below once carried the name into reports.
        {"a form value escaped twice", "url=%252Fhome%252Fanna%252Fsecret.png", "url=<path>"},
        {"a query's folder escaped twice", "q?path=%252Fhome%252Fanna%252Fpics", "q?path=<path>"},
        {"escaped three times", "p=%25252Fhome%25252Fanna%25252Fa.png", "p=<path>"},
        {"an escaped escape from three escapes", "p=%2%35%32Fhome%252Fanna", "p=<path>"},
        {"a drive path escaped twice", "C%3A%255CUsers%255Canna", "<path>"},
        {"a network path escaped twice", "%255C%255Cserver%255Cshare%255Canna", "<path>"},
        {"a form between other values",
         "name=photo&folder=%252Fhome%252Fanna%252Falbum&submit=Save", "name=photo&folder=<path>"},
        {"prose around a path escaped twice", "could not open %252Fhome%252Fanna%252Fpics today",
         "could not open <path> today"},
        {"a file URL whose slashes are escaped twice", "file:%252F%252F%252Fhome%252Fanna",
         "file://<path>"},
        {"a file URL naming a host, escaped twice", "file:%252F%252Fnas%252Fanna", "file://<path>"},
        {"an escaped blank stays escaped, the path still goes", "p=%2Fhome%2Fanna%2Fmy%20b.png",
         "p=<path>"},
        {"paths after a colon", "source:/home/anna/x.png, cache:/var/cache/anna C:/Users/x",
         "source:<path>, cache:<path> C:<path>"},
        {"other schemes stay", "profile://home/anna and x-file://a/b.png",
         "profile://home/<user> and x-file://a/b.png"},
        // An apostrophe inside a name is part of the path; only a quote ends it.
        {"a home folder with an apostrophe and blanks",
         "cannot write /home/anna/Summer's Photos/Holiday in Rome/r.txt: No such file",
         "cannot write <path>: No such file"},
        {"an apostrophe in a folder without an extension after it",
         "see /home/anna/Anna's/pics now", "see <path> now"},
        {"a quoted path holding an apostrophe", "open '/home/anna/Summer's Photos/x y' now",
         "open '<path>' now"},
        {"a double-quoted path holding an apostrophe",
         "open \"/home/anna/Summer's Photos/r.txt\" now", "open \"<path>\" now"},
        {"a Windows path holding an apostrophe", "C:\\Users\\anna\\Summer's Photos\\r.txt: denied",
         "<path>: denied"},
        {"a quoted Windows path holding an apostrophe", "'C:\\Users\\O'Brien\\x y' was",
         "'<path>' was"},
        {"a possessive after a file name stays", "the file /home/a/b.png's size",
         "the file <path>'s size"},
        // Backslash escapes, as programs write strings, decoded as percent escapes are.
        {"\\x escapes", "p=\\x2Fhome\\x2Fanna\\x2Fa.png", "p=<path>"},
        {"lower-case \\x escapes", "p=\\x2fhome\\x2fanna", "p=<path>"},
        {"\\u escapes", "p=\\u002Fhome\\u002Fanna", "p=<path>"},
        {"\\U escapes", "p=\\U0000002Fhome\\U0000002Fanna", "p=<path>"},
        {"octal escapes", "p=\\057home\\057anna", "p=<path>"},
        {"escapes of every form mixed", "\\x2Fhome\\u002F%61nna\\057x", "<path>"},
        {"escaped escapes", "p=\\x5Cx2Fhome\\x5Cu002Fanna%5C057x", "p=<path>"},
        {"escapes escaped twice", "p=\\x5Cx5Cx2Fhome\\x5Cx5Cx2Fanna", "p=<path>"},
        {"a name spelled in \\u escapes", "who=\\u0061nna", "who=<user>"},
        {"escaped blanks and quotes stay escaped", "a\\x20b and \\u0027", "a\\x20b and \\u0027"},
        {"an escaped line separator stays escaped, the path still goes",
         "/home/anna\\u2028secret/x", "<path>"},
        {"a drive root is not an escape", "C:\\x64\\bin\\anna.txt: denied", "<path>: denied"},
        {"a network root is not an escape", "at \\\\100server\\share", "at <path>"},
        // The name joined to other words.
        {"the name joined to digits and _", "anna_pics, 2024anna99 and _anna_",
         "<user>_pics, 2024<user>99 and _<user>_"},
        {"names in other case, next to punctuation", "ANNA and Anna's Box.example.ORG, CORP.",
         "<user> and <user>'s <computer>, <domain>."},
        {"names inside longer words stay", "annabel boxer corporate", "annabel boxer corporate"},
        {"bytes that are not UTF-8 become U+FFFD", "bad \xff byte", "bad \xEF\xBF\xBD byte"},
    };
    const Scrubber scrubber(Names());
    for (const ScrubCase& c : cases)
        EXPECT_EQ(c.expected, scrubber.Run(c.text)) << c.what;
}

// Blanks inside folder and file names that exist here belong to the path; the words after it
// stay. What does not exist cannot be told from words and ends at a blank, as the text says.
TEST(Scrub, APathRunsOverBlanksInNamesThisMachineHolds) {
    namespace fs = std::filesystem;
    std::string root = (fs::path(::testing::TempDir()) / "scrub-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(root.data()));
    fs::create_directories(root + "/Summer's Photos/Holiday in Rome");
    std::ofstream(root + "/Summer's Photos/a b") << "x";
    const struct {
        std::string text, expected;
    } cases[] = {
        {"cannot create " + root + "/Summer's Photos/Holiday in Rome: denied",
         "cannot create <path>: denied"},
        {"open " + root + "/Summer's Photos/Holiday in Rome/new one", "open <path> one"},
        {"see " + root + "/Summer's Photos/a b, then", "see <path>, then"},
        {"the folder " + root + "/Summer's Photos is full", "the folder <path> is full"},
        {"in '" + root + "/Summer's Photos' and\n" + root + "/Summer's Photos\nnext",
         "in '<path>' and\n<path>\nnext"},
    };
    const Scrubber scrubber(Names());
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, scrubber.Run(c.text)) << c.text;
    fs::remove_all(root);
}

TEST(Scrub, ShortNamesAreLeftAndThreeLetterNamesAreWholeWords) {
    const Scrubber two(ScrubNames{"al", {"pc"}, ""});
    EXPECT_EQ("al met pc. Al", two.Run("al met pc. Al"));

    const Scrubber three(ScrubNames{"bob", {}, ""});
    EXPECT_EQ("by <user>. bobcat <user>_2", three.Run("by bob. bobcat bob_2"));
}

// A name of 5 characters or more is personal wherever it stands, inside longer words too; one of
// 3 or 4 characters is too often part of another word for that (see the table's "annabel").
TEST(Scrub, LongNamesAreReplacedWhereverTheyStand) {
    const Scrubber scrubber(ScrubNames{"zorbuser", {"workstation"}, ""});
    EXPECT_EQ("<user>_pics 2024<user>99 <user>pics my<user> <computer>s",
              scrubber.Run("zorbuser_pics 2024zorbuser99 ZorbUserpics myzorbuser workstations"));
}

TEST(Scrub, NamesMatchAcrossCaseBeyondAscii) {
    const Scrubber scrubber(ScrubNames{"émile", {"ünïx"}, ""});
    EXPECT_EQ("<user> on <computer>", scrubber.Run("ÉMILE on ÜNÏX"));
    // As JSON and C strings write it.
    EXPECT_EQ("name=<user>", scrubber.Run("name=\\u00c9mile"));
    // Pattern characters in a name are taken literally.
    const Scrubber dotted(ScrubNames{"a.b+c", {}, ""});
    EXPECT_EQ("<user> axb+c", dotted.Run("a.b+c axb+c"));
}

TEST(Scrub, PathsAreScrubbedWhateverTheMatchLimit) {
    // Many dots that each might start the extension of a drive path: a pattern that looked
    // ahead for the extension gave up on this under a low match limit and withheld the text. The
    // path steps have no limit to reach (they are linear), so the text is checked and scrubbed
    // under any limit, which now caps only the name patterns.
    std::string text = "private holiday C:\\Users\\anna\\";
    for (int i = 0; i < 200; ++i)
        text += "a.b-";
    EXPECT_EQ("private holiday <path>", Scrubber(Names(), 50).Run(text));
    EXPECT_EQ("private holiday <path>", Scrubber(Names()).Run(text));
}

// The work of the path steps grows with the text's length, not with its square. One line holds
// many roots of every kind, none of which finds what it looks for before the end of the line
// (a closing quote, ":line" after a source name, an extension): a search that restarted at
// every root would look at the rest of the line each time.
TEST(Scrub, WorkOnAPathDenseLineGrowsWithItsLength) {
    const Scrubber scrubber(Names());
    auto workPerByte = [&scrubber](size_t length) {
        std::string line;
        while (line.size() < length)
            line += " /home/anna/a b ~/x in /w/src/y 'C:\\q's '/q's \\\\n\\s \\x2Fhome\\x2Fanna";
        line += " :line x.png";
        size_t work = 0;
        const std::string out = scrubber.Run(line, &work);
        EXPECT_EQ(std::string::npos, out.find("anna")) << length;
        return static_cast<double>(work) / static_cast<double>(line.size());
    };
    const double small = workPerByte(4 << 10), large = workPerByte(64 << 10);
    EXPECT_LT(large, small * 1.25)
        << "byte tests per byte at 4 KiB: " << small << ", at 64 KiB: " << large;
}

// The path steps against the regular expressions that state them, on random texts made of the
// pieces that matter to them (roots, separators, extensions, "src", ":line", "file://", white
// space beyond ASCII, letters that are word characters and punctuation that is not). Apostrophes
// are left out: the steps take one that a word character follows as part of a name, where the
// expressions end the path at every apostrophe.
TEST(Scrub, PathStepsAgreeWithTheirPatterns) {
    const struct {
        const char* pattern;
        const char* prefix;
        int group;
    } steps[] = {
        {R"( in (?:[A-Za-z]:\\|/)[^\r\n]*?(src[\\/][^\r\n:]+\.(?:cpp|h))(?=:line))", " in ", 1},
        {R"('(?:[A-Za-z]:\\|\\\\)[^'\r\n]*')", "'<path>'", -1},
        {R"((?<![\w<])[A-Za-z]:\\[^\r\n'"<>|:*?]*?\.[A-Za-z0-9]{1,8}(?=[\s'",;:)\]]|$))", "<path>",
         -1},
        {R"((?<![\w<])[A-Za-z]:\\[^\s'"<>|]*)", "<path>", -1},
        {R"((?<![\w<\\])\\\\[^\s'"<>|]+)", "<path>", -1},
        {R"('~?/[^'\r\n]*')", "'<path>'", -1},
        {R"((?:(?<![\w<>/:.~])|(?<=:)(?!//)|(?<=[Ff][Ii][Ll][Ee]://))~?/)"
         R"([^\r\n'"<>|:*?]*?\.[A-Za-z0-9]{1,8}(?=[\s'",;:)\]]|$))",
         "<path>", -1},
        {R"((?:(?<![\w<>/:.~])|(?<=:)(?!//)|(?<=[Ff][Ii][Ll][Ee]://))~?/[^\s'"<>|]+)", "<path>",
         -1},
    };
    std::vector<Regex> patterns;
    for (const auto& step : steps)
        patterns.emplace_back(step.pattern);
    const std::vector<std::string> pieces = {
        " ",        "/",        "~",     "\\",   ":",     "C",       "a",       ".",
        "png",      "src/",     "src\\", " in ", ":line", "file://", "FILE://", "\xC3\xA9",
        "\xC2\xAB", "\xC2\xA0", "\n",    "\r",   "\"",    "<",       ">",       ",",
        ";",        ")",        "]",     "|",    "*",     "?",       ".h",      ".cpp",
        "_",        "1",        "\t",    "//",   "C:\\",  "\\\\",    "~/"};
    std::mt19937 random(81);
    int differences = 0;
    for (int round = 0; round < 20000 && differences < 5; ++round) {
        std::string text;
        for (int k = static_cast<int>(random() % 14); k > 0; --k)
            text += pieces[random() % pieces.size()];
        std::string expected = text;
        for (size_t i = 0; i < patterns.size(); ++i)
            expected = patterns[i].Replace(expected, steps[i].prefix, steps[i].group);
        const std::string actual = ScrubPaths(text);
        EXPECT_EQ(expected, actual) << "[" << text << "]";
        differences += expected != actual;
    }
}

TEST(Scrub, StoreScrubTakesNoValueAsEmpty) {
    EXPECT_EQ("", ErrorReports::Scrub(std::nullopt));
    EXPECT_EQ("", ErrorReports::Scrub(std::string()));
    EXPECT_EQ("<path>", ErrorReports::Scrub(std::string("\\\\server\\share\\file.dds")));
}

}  // namespace
}  // namespace lumora
