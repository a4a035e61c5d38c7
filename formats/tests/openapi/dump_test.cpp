#include <gtest/gtest.h>
#include <iostream>
#include <cstdlib>
#include "core/record/record.hpp"
#include "formats/openapi/import.hpp"
#include "formats/tests/openapi/fixtures.hpp"

namespace tavrel::formats::openapi {
TEST(Dump, One) {
    const char* f = std::getenv("DUMP");
    if (!f) GTEST_SKIP();
    auto text = testing::read_file(testing::examples_dir() / f);
    auto c = import_api_document(text);
    if (!c) { std::cout << "ERR " << c.error() << "\n"; return; }
    std::cout << c->name << "\n";
    for (auto& w : c->warnings) std::cout << "W: " << w << "\n";
    for (auto& v : c->variables) std::cout << "V: " << v.key << "=" << v.value << (v.secret ? " (secret)" : "") << "\n";
    std::cout << "auth " << c->auth.to_value().dump() << "\n";
    for (auto& i : c->items) {
        if (i.kind == workspace::ImportedItem::Kind::folder) {
            std::cout << "F " << i.folder.name << "\n";
            for (auto& r : i.children) std::cout << "  " << rec::to_value(r.request).dump() << "\n";
        } else std::cout << "R " << rec::to_value(i.request).dump() << "\n";
    }
}
}
