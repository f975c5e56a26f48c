// Entry points of every self-test suite, in the order of the runner's table.
#pragma once

namespace lumora {

#define LUMORA_SUITE(cls)  \
    struct cls {           \
        static void Run(); \
    };

LUMORA_SUITE(PngWriterTests)
LUMORA_SUITE(ViewStateTests)
LUMORA_SUITE(SessionTests)
LUMORA_SUITE(UiKitTests)
LUMORA_SUITE(CommandTests)
LUMORA_SUITE(SettingsTests)
LUMORA_SUITE(FileOpsTests)
LUMORA_SUITE(HistogramTests)
LUMORA_SUITE(ExportTests)
LUMORA_SUITE(BatchTests)
LUMORA_SUITE(ConvertCliTests)
LUMORA_SUITE(EditTests)
LUMORA_SUITE(TextureTests)
LUMORA_SUITE(UpdateTests)
LUMORA_SUITE(GridSelectionTests)
LUMORA_SUITE(ThumbnailStoreTests)
LUMORA_SUITE(MetadataTests)
LUMORA_SUITE(TextBoxTests)
LUMORA_SUITE(UpdateQuestionTests)

#undef LUMORA_SUITE

// WindowTests has helpers and check groups of its own: selftest/app/WindowTests.h;
// FileAssociationTests likewise: selftest/shell/FileAssociationTests.h; BrowseTests:
// selftest/browse/BrowseTests.h. So has ErrorReportTests, with its fake server:
// selftest/reports/ErrorReportTests.h. MenuTests exposes its source scan:
// selftest/commands/MenuTests.h.

}  // namespace lumora
