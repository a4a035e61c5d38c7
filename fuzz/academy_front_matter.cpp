// Feeds arbitrary bytes to the lesson-file readers: the front-matter splitter, the YAML value of
// the block, the lesson and unit readers and the secret-name scan.
// Invariants: nothing crashes; the front matter and the body lie inside the text, in order.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "academy/catalogue.hpp"
#include "workspace/yaml/read.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto split = academy::split_front_matter(text)) {
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        if (split->yaml.data() < begin || split->yaml.data() + split->yaml.size() > end) std::abort();
        if (split->body.data() < split->yaml.data() + split->yaml.size() ||
            split->body.data() + split->body.size() != end)
            std::abort();
        if (auto value = workspace::yaml::from_yaml_text<Json>(split->yaml))
            (void)academy::LessonMeta::from_value(*value);
        (void)academy::collect_secret_names(split->yaml);
    }
    if (auto value = workspace::yaml::from_yaml_text<Json>(text)) {
        (void)academy::UnitMeta::from_value(*value);
        (void)academy::LabCheck::from_value(*value);
    }
    return 0;
}
