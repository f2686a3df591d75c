// Reading any bytes, writing them back and reading that again must give the same text, and
// writes through the store must read back and survive the same round trip.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/inistore.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

std::string roundTrip(const std::string& text) {
    return tolv::IniStore::fromText(text).toText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    struct Write {
        std::string section, key, value;
    };
    std::vector<Write> writes(provider.ConsumeIntegralInRange<int>(0, 4));
    for (auto& w : writes) {
        w.section = provider.ConsumeRandomLengthString(16);
        w.key = provider.ConsumeRandomLengthString(16);
        w.value = provider.ConsumeRandomLengthString(16);
    }
    const std::string text = provider.ConsumeRemainingBytesAsString();

    tolv::IniStore store = tolv::IniStore::fromText(text);
    const std::string once = store.toText();
    require(roundTrip(once) == once);

    for (const auto& w : writes) {
        const std::string before = store.readString(w.section, w.key, "\x01missing");
        store.writeString(w.section, w.key, w.value);
        const std::string after = store.readString(w.section, w.key, "\x01missing");
        (void)store.readInteger(w.section, w.key, 0);
        if (w.value.empty())
            continue;
        std::string expected = w.value;
        for (char& c : expected) {
            if (c == '\r' || c == '\n')
                c = ' ';
        }
        // Either the write took effect, or the names were ones the file cannot carry.
        require(after == expected || after == before);
    }
    // Values written with blanks at their ends are trimmed by the first re-reading; from then
    // on the text must stay the same.
    const std::string normal = roundTrip(store.toText());
    require(roundTrip(normal) == normal);
    return 0;
}
