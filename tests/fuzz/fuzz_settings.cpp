// libFuzzer target of the settings reader, fed what a start may find in settings.json: any bytes,
// any encoding, any nesting. The start catches SettingsFormatError alone, so anything else the
// reader throws would end the program: libFuzzer reports it as a crash. Beyond that: a record it
// accepts, once normalised, is written, read back equal, and written again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/SettingsJson.h"
#include "base/UserSettings.h"
#include "fuzz_broken.h"

using lumora::fuzz::Broken;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using lumora::SettingsJson;
    lumora::UserSettings record;
    try {
        record = SettingsJson::Read(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const lumora::SettingsFormatError&) {
        return 0;  // damaged: the start takes the defaults
    }
    record.Normalize();
    std::string written;
    try {
        written = SettingsJson::Write(record);
    } catch (const std::out_of_range&) {
        Broken("an accepted record cannot be written");
    }
    lumora::UserSettings back;
    try {
        back = SettingsJson::Read(written);
    } catch (const lumora::SettingsFormatError&) {
        Broken("a written record does not read back");
    }
    if (!(back == record)) Broken("a record changed on its way through the file");
    if (SettingsJson::Write(back) != written) Broken("writing the record again changed its bytes");
    return 0;
}
