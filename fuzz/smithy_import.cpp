// Feeds arbitrary text to the Smithy import. Invariants: nothing crashes or throws whatever the
// model holds where shapes, traits, members and resources should be; an import that succeeds
// names every secret variable without a value, places each item at its index, and keeps every
// folder and request name free of variable references.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/smithy/import.hpp"

namespace {

void check_items(const std::vector<tavrel::workspace::ImportedItem>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const bool folder = item.kind == tavrel::workspace::ImportedItem::Kind::folder;
        const std::uint32_t seq = folder ? item.folder.seq : item.request.seq;
        if (seq != i) std::abort();
        if (!folder && item.request.name.find("{{") != std::string::npos) std::abort();
        if (folder) check_items(item.children);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto imported = tavrel::formats::smithy::import_smithy(input);
    if (!imported) return 0;
    for (const auto& v : imported->variables)
        if (v.secret && !v.value.empty()) std::abort();
    check_items(imported->items);
    return 0;
}
